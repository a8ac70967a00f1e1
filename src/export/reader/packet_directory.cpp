#include "packet_directory.h"

#include "export/text/utf8.h"
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace exporter {

file_descriptor::~file_descriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

file_descriptor& file_descriptor::operator=(file_descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

namespace {

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(const std::string& a, const char* lower) {
    size_t n = std::strlen(lower);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (fold(a[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

bool is_reply_name(const std::string& name) {
    return name.size() > 4 && same_ignoring_case(name.substr(name.size() - 4), ".msg");
}

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
    throw read_error(what + " " + valid_utf8(name) + ": " + std::strerror(error));
}

// Opens `name` when it is a regular file. The lstat-like look first keeps a device from ever
// being opened; the open refuses a link put there since, and fstat checks what was opened.
packet_file open_regular(int directory_fd, const std::string& name) {
    packet_file file;
    struct stat status;
    if (fstatat(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return file;
        }
        fail("cannot look at", name, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return file;
    }
    int fd = openat(directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return file;
        }
        fail("cannot open", name, errno);
    }
    file_descriptor owned(fd);
    if (fstat(fd, &status) != 0) {
        fail("cannot look at", name, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return file;
    }
    file.fd = std::move(owned);
    file.size = static_cast<uint64_t>(status.st_size);
    file.name = name;
    return file;
}

packet_file open_first(int directory_fd, std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        packet_file file = open_regular(directory_fd, name);
        if (file) {
            return file;
        }
    }
    return packet_file{};
}

} // namespace

packet_files open_packet_files(int directory_fd) {
    // A descriptor of its own, so that the listing's position is not the caller's.
    int listing_fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) {
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(errno));
    }
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        int error = errno;
        close(listing_fd);
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(error));
    }
    std::vector<std::string> control;
    std::vector<std::string> messages;
    std::vector<std::string> headers;
    std::vector<std::string> replies;
    int error = 0;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        std::string name = entry->d_name;
        if (same_ignoring_case(name, "control.dat")) {
            control.push_back(name);
        } else if (same_ignoring_case(name, "messages.dat")) {
            messages.push_back(name);
        } else if (same_ignoring_case(name, "headers.dat")) {
            headers.push_back(name);
        } else if (is_reply_name(name)) {
            replies.push_back(name);
        }
    }
    closedir(listing);
    if (error != 0) {
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(error));
    }
    packet_files files;
    files.control = open_first(directory_fd, control);
    files.messages = open_first(directory_fd, messages);
    files.headers = open_first(directory_fd, headers);
    files.reply = open_first(directory_fd, replies);
    return files;
}

void read_file_at(const packet_file& file, uint64_t offset, void* destination, size_t size) {
    auto* out = static_cast<char*>(destination);
    while (size > 0) {
        ssize_t got = pread(file.fd.get(), out, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", file.name, errno);
        }
        if (got == 0) {
            throw read_error(valid_utf8(file.name) + " changed while it was read");
        }
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
}

} // namespace exporter
