#include "input_digest.h"

#include "../reader/packet_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <system_error>
#include <unistd.h>

namespace exporter {

namespace {

constexpr size_t READ_SIZE = 1 << 20;

struct digest_deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using digest_context = std::unique_ptr<EVP_MD_CTX, digest_deleter>;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void add(EVP_MD_CTX* context, const void* bytes, size_t size) {
    if (EVP_DigestUpdate(context, bytes, size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
}

void add_whole_file(EVP_MD_CTX* context, const std::string& path, std::string& buffer) {
    file_descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC)); // a link named is followed
    if (!file) {
        fail("cannot read " + path);
    }
    for (;;) {
        ssize_t got = read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("cannot read " + path);
        }
        if (got == 0) {
            return;
        }
        add(context, buffer.data(), static_cast<size_t>(got));
    }
}

// The name, a NUL, the size in 8 bytes and that many bytes: no name holds a NUL and the size
// says where the bytes end, so no two different sets of files give the same stream.
void add_packet_file(EVP_MD_CTX* context, const std::string& name, const packet_file& file,
                     std::string& buffer) {
    add(context, name.c_str(), name.size() + 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<unsigned char>(file.size >> (8 * i));
    }
    add(context, length, sizeof length);
    for (uint64_t offset = 0; offset < file.size;) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size - offset));
        read_file_at(file, offset, buffer.data(), piece);
        add(context, buffer.data(), piece);
        offset += piece;
    }
}

// The files that the reader takes from the directory, found as it finds them, and nothing else
// there: an index, a bulletin or a stray file beside them changes no row of the database.
void add_packet_directory(EVP_MD_CTX* context, const std::string& path, std::string& buffer) {
    file_descriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        fail("cannot read the directory");
    }
    packet_files files = open_packet_files(directory.get());
    if (files.control) {
        // Upper-cased, as the reader finds them whatever their case; in byte order.
        add_packet_file(context, "CONTROL.DAT", files.control, buffer);
        if (files.headers) {
            add_packet_file(context, "HEADERS.DAT", files.headers, buffer);
        }
        add_packet_file(context, "MESSAGES.DAT", files.messages, buffer);
    } else if (files.reply) {
        // Its name as it stands: the name gives the packet's BBS id.
        add_packet_file(context, files.reply.name, files.reply, buffer);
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
        add_packet_directory(context.get(), in.path, buffer);
    } else {
        add_whole_file(context.get(), in.path, buffer);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 0xF];
    }
    return text;
}

} // namespace exporter
