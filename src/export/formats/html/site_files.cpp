/*
 * Creates the site's files through a buffered writer, and recognises or removes a site already on
 * disk. Writing goes through site_file: append to its buffer, call written() now and then, and
 * finish with close(), which flushes the rest and reports errors. Checking and removal share one
 * directory walk and one test, a site's file name on a regular file, so what find_foreign_entry
 * objects to is also what remove_site leaves in place.
 */
#include "site_files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace exporter {

namespace {

constexpr size_t WRITE_SIZE = size_t{1} << 20;
constexpr std::string_view MARK_CONTENTS = "pakview-export html site\n";

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_regular_file_at(int directory_fd, const char* name) {
    struct stat status;
    // Not following links makes a symbolic link count as foreign even when it points to a regular
    // file.
    return fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// Calls `visit` with each name in the directory but "." and ".."; false when it cannot be read.
template <class Visit> bool for_each_entry(int directory_fd, Visit visit) {
    // Archivers start in other threads at any time: no descriptor may leak into them.
    int copy = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The walk has its own descriptor: fdopendir takes it over and closedir closes it, while the
    // caller's stays open with its read position untouched.
    DIR* directory = copy < 0 ? nullptr : fdopendir(copy);
    if (directory == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        std::string_view name = entry->d_name;
        // A visitor that returns false ends the walk early, which still counts as success.
        if (name != "." && name != ".." && !visit(entry->d_name)) {
            break;
        }
    }
    closedir(directory);
    return true;
}

[[noreturn]] void fail(int error, const std::string& what, const std::string& name) {
    throw std::system_error(error, std::generic_category(), what + " " + name);
}

} // namespace

site_file::site_file(int directory_fd, std::string name) : name_(std::move(name)) {
    fd_ = openat(directory_fd, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0644);
    if (fd_ < 0) {
        fail(errno, "cannot create", name_);
    }
    // The spare quarter lets an append run past WRITE_SIZE by up to 256 KiB before the string has
    // to reallocate.
    buffer_.reserve(WRITE_SIZE + WRITE_SIZE / 4);
}

site_file::~site_file() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void site_file::write_out() {
    const char* at = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped, and a
        // call interrupted by a signal is repeated.
        ssize_t done = ::write(fd_, at, left);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "cannot write", name_);
        }
        at += done;
        left -= static_cast<size_t>(done);
    }
    buffer_.clear();
}

void site_file::written() {
    if (buffer_.size() >= WRITE_SIZE) {
        write_out();
    }
}

void site_file::close() {
    write_out();
    int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again if
    // fail() throws; by then another thread could have been given it.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        fail(errno, "cannot write", name_);
    }
}

void write_site_file(int directory_fd, const std::string& name, std::string_view contents) {
    site_file file(directory_fd, name);
    file.buffer().append(contents);
    file.close();
}

void write_html_site_mark(int directory_fd) {
    write_site_file(directory_fd, std::string(SITE_MARK), MARK_CONTENTS);
}

bool is_html_site(int directory_fd) {
    // O_NONBLOCK keeps the open from waiting forever if the name belongs to a FIFO; the S_ISREG
    // test then turns it down.
    int fd = openat(directory_fd, std::string(SITE_MARK).c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    // Larger than the 25 bytes of the mark, so a longer file reads as a different size and is
    // refused.
    char contents[64];
    ssize_t size = fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                       ? read(fd, contents, sizeof contents)
                       : -1;
    ::close(fd);
    return size == static_cast<ssize_t>(MARK_CONTENTS.size()) &&
           std::string_view(contents, MARK_CONTENTS.size()) == MARK_CONTENTS;
}

bool is_site_file_name(std::string_view name) {
    if (name == INDEX_PAGE || name == STYLESHEET || name == SITE_MARK) {
        return true;
    }
    // "p3-c4001.html", "p3-c-2.html", "p3-none.html"
    if (!name.starts_with('p') || !name.ends_with(".html")) {
        return false;
    }
    // "p3-c-2.html" becomes "3-c-2". The first dash splits it into "3" and "c-2", and dropping 'c'
    // and one minus sign leaves "2", all digits. "p3-c-.html" leaves nothing and is refused.
    name = name.substr(1, name.size() - 1 - std::string_view(".html").size());
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(0, dash))) {
        return false;
    }
    std::string_view conference = name.substr(dash + 1);
    if (conference == "none") {
        return true;
    }
    if (!conference.starts_with('c')) {
        return false;
    }
    conference.remove_prefix(1);
    if (conference.starts_with('-')) {
        conference.remove_prefix(1);
    }
    return all_digits(conference);
}

bool find_foreign_entry(int directory_fd, std::string& foreign) {
    foreign.clear();
    return for_each_entry(directory_fd, [&](const char* name) {
        if (is_site_file_name(name) && is_regular_file_at(directory_fd, name)) {
            return true;
        }
        // Only the first such entry is reported; the walk stops there.
        foreign = name;
        return false;
    });
}

bool remove_site(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A path that does not exist counts as removed. A symbolic link is not followed, so it
        // fails to open and gives false.
        return errno == ENOENT;
    }
    for_each_entry(fd, [&](const char* name) {
        if (is_site_file_name(name) && is_regular_file_at(fd, name)) {
            unlinkat(fd, name, 0);
        }
        return true;
    });
    ::close(fd);
    // rmdir refuses a directory that still holds anything, so entries skipped above make this
    // false and stay in place.
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace exporter
