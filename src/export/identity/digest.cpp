/*
 * Collects tagged fields in one buffer and hashes it whole when a result is asked for. Asking
 * leaves the buffer as it is, so more fields may follow.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace exporter::identity {

void field_digest::add_tag(char tag, uint64_t size) {
    framed_.push_back(tag);
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first, whatever the machine's byte order: adding "ab" stores 's', 2, seven
        // zero bytes, then the text.
        framed_.push_back(static_cast<char>(size >> (8 * i)));
    }
}

field_digest& field_digest::add(std::string_view field) {
    add_tag('s', field.size());
    framed_.append(field);
    return *this;
}

field_digest& field_digest::add(int64_t number) {
    // The number itself takes the length's place, and no bytes follow it.
    add_tag('n', static_cast<uint64_t>(number));
    return *this;
}

field_digest& field_digest::add_absent() {
    add_tag('-', 0);
    return *this;
}

std::array<unsigned char, 32> field_digest::bytes() const {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(framed_.data(), framed_.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
            1 ||
        size != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

std::string field_digest::hex() const {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes()) {
        text += HEX[b >> 4];
        text += HEX[b & 0xF];
    }
    return text;
}

uint64_t field_digest::first_64_bits() const {
    std::array<unsigned char, 32> digest = bytes();
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // The first digest byte ends up highest, so the value matches the first 16 digits of
        // hex().
        value = value << 8 | digest[static_cast<size_t>(i)];
    }
    return value;
}

} // namespace exporter::identity
