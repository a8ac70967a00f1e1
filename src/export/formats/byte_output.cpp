#include "byte_output.h"

#include "error_text.h"
#include "temporary_name.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

// The mode a new file would get, or the one the file being replaced has.
mode_t mode_for(const struct stat* existing) {
    if (existing != nullptr) {
        return existing->st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

byte_output::byte_output(const std::string& path, cleanup_files& registry)
    : registry_(registry), name_(path.empty() ? "standard output" : path) {
    if (path.empty()) {
        fd_ = 1;
        return;
    }
    // A regular file, a new one or a user's link to a regular file is written beside and
    // renamed; /dev/stdout, /dev/fd/N, a FIFO or a device is written where it leads.
    struct stat named;
    if (lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT) {
            error_ = path + ": " + error_text(errno);
            return;
        }
        write_beside(path, nullptr);
        return;
    }
    if (S_ISREG(named.st_mode)) {
        write_beside(path, &named);
        return;
    }
    struct stat target = named;
    if (S_ISLNK(named.st_mode) && stat(path.c_str(), &target) != 0) {
        error_ = path + ": " + error_text(errno);
        return;
    }
    if (S_ISDIR(target.st_mode)) {
        error_ = path + ": " + error_text(EISDIR);
        return;
    }
    struct stat standard_output;
    if (fstat(1, &standard_output) == 0 && standard_output.st_dev == target.st_dev &&
        standard_output.st_ino == target.st_ino) {
        // A closed standard output stands in as a descriptor that cannot be written.
        if ((fcntl(1, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            error_ = path + ": standard output is not open for writing";
            return;
        }
        fd_ = 1; // opening it again would lose its position and its O_APPEND
        return;
    }
    if (S_ISLNK(named.st_mode) && S_ISREG(target.st_mode) && !path.starts_with("/dev/") &&
        !path.starts_with("/proc/")) {
        // A user's own link to a file: the file it leads to is replaced whole, as a file named
        // directly is. Links of the system's stand for open descriptors and are written through.
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) == nullptr) {
            error_ = path + ": " + error_text(errno);
            return;
        }
        write_beside(real, &target);
        return;
    }
    int flags = O_WRONLY | O_CLOEXEC | (S_ISREG(target.st_mode) ? O_TRUNC : 0);
    fd_ = open(path.c_str(), flags);
    owns_fd_ = fd_ >= 0;
    if (fd_ < 0) {
        error_ = path + ": " + error_text(errno);
    }
}

void byte_output::write_beside(const std::string& path, const struct stat* existing) {
    std::string pattern = temporary_beside(path);
    fd_ = registry_.create_file(pattern);
    if (fd_ < 0) {
        error_ = path + ": cannot create a temporary file beside it: " + error_text(errno);
        return;
    }
    owns_fd_ = true;
    temporary_ = pattern;
    destination_ = path;
    fchmod(fd_, mode_for(existing));
}

byte_output::~byte_output() {
    abandon();
}

int byte_output::write(std::string_view bytes) {
    const char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd_, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Standard output may come non-blocking from the shell: wait as a blocking
                // write would.
                pollfd ready{fd_, POLLOUT, 0};
                poll(&ready, 1, -1);
                continue;
            }
            return errno;
        }
        next += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

std::string byte_output::commit() {
    if (temporary_.empty()) {
        int failure = 0;
        if (owns_fd_ && close(fd_) != 0) {
            failure = errno;
        }
        owns_fd_ = false;
        fd_ = -1;
        return failure == 0 ? "" : name_ + ": " + error_text(failure);
    }
    int failure = fsync(fd_) != 0 ? errno : 0;
    if (close(fd_) != 0 && failure == 0) {
        failure = errno;
    }
    owns_fd_ = false;
    fd_ = -1;
    if (failure != 0) {
        abandon();
        return name_ + ": " + error_text(failure);
    }
    failure = registry_.rename_file(temporary_, destination_);
    temporary_.clear();
    return failure == 0
               ? ""
               : name_ + ": cannot rename the finished file into place: " + error_text(failure);
}

void byte_output::abandon() {
    if (owns_fd_) {
        close(fd_);
        owns_fd_ = false;
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        registry_.remove_file(temporary_);
        temporary_.clear();
    }
}

} // namespace exporter
