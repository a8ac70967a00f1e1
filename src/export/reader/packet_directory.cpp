/*
 * Finds a packet's files by name and reads them at given offsets, from a directory or from memory.
 * open_packet_files sorts the source's names into four groups, and open_first opens the first
 * usable file of each. The packet_file it yields owns a file_bytes, whose read_at hides where the
 * bytes lie, and read_file_at turns its partial reads into all or an exception. An absent file is
 * a closed packet_file, while a failing system call becomes a read_error.
 */
#include "packet_directory.h"

#include "export/text/utf8.h"
#include "read_error.h"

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

// The old descriptor is closed before the new one is taken over. Without the self test, moving an
// object onto itself would close the descriptor it goes on holding.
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

// Folds only a, and only A to Z, so lower must be given in lower case.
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

// The name must be longer than the ending, so a file called just ".msg" is no reply.
bool is_reply_name(const std::string& name) {
    return name.size() > 4 && same_ignoring_case(name.substr(name.size() - 4), ".msg");
}

[[noreturn]] void fail(const std::string& what, const std::string& name, int error) {
    throw read_error(what + " " + valid_utf8(name) + ": " + std::strerror(error));
}

// Owns the descriptor, so it closes with the packet_file. pread takes its offset as an argument
// and leaves the file position alone, so reads do not disturb each other.
class descriptor_bytes final : public file_bytes {
  public:
    explicit descriptor_bytes(file_descriptor fd) : fd_(std::move(fd)) {}
    ssize_t read_at(uint64_t offset, void* destination, size_t size) const override {
        return pread(fd_.get(), destination, size, static_cast<off_t>(offset));
    }

  private:
    file_descriptor fd_;
};

class memory_bytes final : public file_bytes {
  public:
    explicit memory_bytes(std::string_view bytes) : bytes_(bytes) {}
    ssize_t read_at(uint64_t offset, void* destination, size_t size) const override {
        // An offset at or past the end reads as end of file, as with pread, and the subtraction
        // below cannot wrap.
        if (offset >= bytes_.size()) {
            return 0;
        }
        size_t count = std::min<size_t>(size, bytes_.size() - static_cast<size_t>(offset));
        std::memcpy(destination, bytes_.data() + offset, count);
        return static_cast<ssize_t>(count);
    }

  private:
    std::string_view bytes_;
};

// Sorting by bytes puts CONTROL.DAT before control.dat, whatever order the source lists them in. A
// name that opens as nothing, such as a directory, gives way to the next, but a read_error from
// open ends the search.
packet_file open_first(const packet_source& source, std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        packet_file file = source.open(name);
        if (file) {
            return file;
        }
    }
    return packet_file{};
}

} // namespace

std::vector<std::string> directory_source::names() const {
    // A descriptor of its own, so that the listing's position is not the caller's.
    int listing_fd = openat(directory_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) {
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(errno));
    }
    // On success the listing owns the descriptor and closedir closes it; on failure it is still
    // ours to close, with errno saved first because close may change it.
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        int error = errno;
        close(listing_fd);
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(error));
    }
    std::vector<std::string> names;
    int error = 0;
    while (true) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        names.emplace_back(entry->d_name);
    }
    closedir(listing);
    if (error != 0) {
        throw read_error(std::string("cannot list the packet directory: ") + std::strerror(error));
    }
    return names;
}

// The lstat-like look first keeps a device from ever being opened; the open refuses a link put
// there since, and fstat checks what was opened.
packet_file directory_source::open(const std::string& name) const {
    packet_file file;
    struct stat status;
    if (fstatat(directory_fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return file;
        }
        fail("cannot look at", name, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return file;
    }
    // O_NONBLOCK keeps the open from waiting for a writer should a FIFO have taken the name's
    // place since the first look.
    int fd = openat(directory_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is how O_NOFOLLOW reports a link; like a file that has gone, it counts as absent.
        if (errno == ENOENT || errno == ELOOP) {
            return file;
        }
        fail("cannot open", name, errno);
    }
    // From here on each way out, by return or exception, closes the descriptor unless it has been
    // moved into the file.
    file_descriptor owned(fd);
    if (fstat(fd, &status) != 0) {
        fail("cannot look at", name, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        return file;
    }
    file.bytes = std::make_unique<descriptor_bytes>(std::move(owned));
    file.size = static_cast<uint64_t>(status.st_size);
    file.name = name;
    return file;
}

std::vector<std::string> memory_source::names() const {
    std::vector<std::string> names;
    names.reserve(files_.size());
    for (const auto& [name, bytes] : files_) {
        names.push_back(name);
    }
    return names;
}

// Names match exactly here, case included; if one was added twice, the first is opened.
packet_file memory_source::open(const std::string& name) const {
    packet_file file;
    for (const auto& [file_name, bytes] : files_) {
        if (file_name == name) {
            file.bytes = std::make_unique<memory_bytes>(bytes);
            file.size = bytes.size();
            file.name = name;
            break;
        }
    }
    return file;
}

// A name goes into one group at most, and names that fit none are ignored.
packet_files open_packet_files(const packet_source& source) {
    std::vector<std::string> control;
    std::vector<std::string> messages;
    std::vector<std::string> headers;
    std::vector<std::string> replies;
    for (std::string& name : source.names()) {
        if (same_ignoring_case(name, "control.dat")) {
            control.push_back(std::move(name));
        } else if (same_ignoring_case(name, "messages.dat")) {
            messages.push_back(std::move(name));
        } else if (same_ignoring_case(name, "headers.dat")) {
            headers.push_back(std::move(name));
        } else if (is_reply_name(name)) {
            replies.push_back(std::move(name));
        }
    }
    packet_files files;
    files.control = open_first(source, control);
    files.messages = open_first(source, messages);
    files.headers = open_first(source, headers);
    files.reply = open_first(source, replies);
    return files;
}

packet_files open_packet_files(int directory_fd) {
    return open_packet_files(directory_source(directory_fd));
}

// A read may give fewer bytes than asked for, so it is repeated from where it stopped: 100 bytes
// wanted and 60 read leaves 40 at offset + 60. On an exception the destination may be partly
// filled.
void read_file_at(const packet_file& file, uint64_t offset, void* destination, size_t size) {
    if (!file) {
        fail("cannot read", file.name, EBADF);
    }
    auto* out = static_cast<char*>(destination);
    while (size > 0) {
        ssize_t got = file.bytes->read_at(offset, out, size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot read", file.name, errno);
        }
        // The end of the file before size bytes have come is an error, never a short result.
        if (got == 0) {
            throw read_error(valid_utf8(file.name) + " changed while it was read");
        }
        out += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
}

} // namespace exporter
