/*
 * Computes the SHA-256 of an input as lower-case hex, over a single file's bytes or over the
 * regular files directly inside a directory. A directory is listed and sorted first, then each
 * file adds its name, its size and its contents, so the listing order does not affect the result.
 * Failures leave as exceptions: system_error for file access, runtime_error for the hashing.
 */
#include "input_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace exporter {

namespace {

constexpr size_t READ_SIZE = 1 << 20;

struct digest_deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using digest_context = std::unique_ptr<EVP_MD_CTX, digest_deleter>;

// Closes its descriptor on every way out, exceptions included. It may hold the -1 of a failed
// open, which is then not closed.
struct descriptor {
    int fd;
    ~descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void add(EVP_MD_CTX* context, const void* bytes, size_t size) {
    if (EVP_DigestUpdate(context, bytes, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

// `buffer` must not be empty: a read of zero bytes returns 0, which is taken for the end of the
// file.
void add_file(EVP_MD_CTX* context, int directory, const std::string& name, int flags,
              std::string& buffer) {
    descriptor file{openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | flags)};
    if (file.fd < 0) {
        fail("cannot read " + name);
    }
    for (;;) {
        ssize_t got = read(file.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read " + name);
        }
        if (got == 0) {
            return;
        }
        add(context, buffer.data(), static_cast<size_t>(got));
    }
}

} // namespace

std::string input_digest(const input& in) {
    digest_context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    std::string buffer(READ_SIZE, '\0');
    if (in.what == input::kind::packet_directory) {
        descriptor directory{open(in.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        // closedir also closes the descriptor the listing was made from, so the listing gets a
        // duplicate and directory.fd stays open for openat below.
        int listing_fd = directory.fd < 0 ? -1 : dup(directory.fd);
        DIR* listing = listing_fd < 0 ? nullptr : fdopendir(listing_fd);
        if (listing == nullptr) {
            if (listing_fd >= 0) {
                // fdopendir takes over the descriptor only when it succeeds.
                close(listing_fd);
            }
            fail("cannot read the directory");
        }
        std::vector<std::pair<std::string, uint64_t>> files;
        while (const dirent* entry = readdir(listing)) {
            struct stat status;
            // Without following links, a link is not a regular file and is passed over, as are
            // subdirectories, "." and "..".
            if (fstatat(directory.fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(status.st_mode)) {
                files.emplace_back(entry->d_name, static_cast<uint64_t>(status.st_size));
            }
        }
        closedir(listing);
        std::sort(files.begin(), files.end());
        for (const auto& [name, size] : files) {
            // The extra byte is the terminating NUL, which no file name can contain, so it marks
            // where the name ends.
            add(context.get(), name.c_str(), name.size() + 1);
            unsigned char length[8];
            for (int i = 0; i < 8; ++i) {
                // Lowest byte first, in eight bytes on any platform: a size of 258 gives 02 01 and
                // six zeros.
                length[i] = static_cast<unsigned char>(size >> (8 * i));
            }
            add(context.get(), length, sizeof length);
            // Makes the open fail if the name has become a symbolic link since it was listed.
            add_file(context.get(), directory.fd, name, O_NOFOLLOW, buffer);
        }
    } else {
        add_file(context.get(), AT_FDCWD, in.path, 0, buffer); // a link the user named is followed
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    // High half first, so the byte 0x3F becomes "3f"; the 32 bytes of a SHA-256 give 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

} // namespace exporter
