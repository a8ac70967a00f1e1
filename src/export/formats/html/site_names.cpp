/*
 * Derives directory and page names from archive values. A value that already fits the narrow
 * alphabet is used nearly as it is, and other text is replaced by "x-" and the start of its
 * SHA-256, so the same input gives the same name on each run.
 */
#include "site_names.h"

#include "../decimal.h"

#include <openssl/evp.h>
#include <stdexcept>

namespace exporter {

namespace {

bool plain_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

// Checks the shape only, four digits, '-' and two digits, which is enough to make it fit for a
// file name.
bool is_month(std::string_view month) {
    if (month.size() != 7 || month[4] != '-') {
        return false;
    }
    for (size_t i = 0; i < month.size(); ++i) {
        if (i != 4 && (month[i] < '0' || month[i] > '9')) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string short_hash(std::string_view text, size_t digits) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length && hex.size() < digits; ++i) {
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 15]);
    }
    // Each byte adds two digits, so an odd count overshoots by one: 5 digits take three bytes, and
    // the sixth digit is cut here. Asking for more than 64 gives 64.
    hex.resize(std::min(hex.size(), digits));
    return hex;
}

std::string board_directory(std::string_view board_key) {
    std::string lower(board_key);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // A key that itself starts with "x-" is hashed too, so it cannot pose as another key's hashed
    // name.
    if (plain_name(lower) && !lower.starts_with("x-")) {
        return lower;
    }
    // Hashes the key as given, not in lower case: "ABC" and "abc" share a directory, but "A B" and
    // "a b" do not.
    return "x-" + short_hash(board_key);
}

std::string conference_directory(std::optional<int64_t> conference) {
    if (!conference) {
        return "none";
    }
    std::string name;
    append_decimal(name, *conference);
    return name;
}

std::string month_page(std::string_view month) {
    if (month.empty()) {
        return "undated.html";
    }
    // The store writes only real months; anything else still gets a name of ours.
    return (is_month(month) ? std::string(month) : "x-" + short_hash(month)) + ".html";
}

} // namespace exporter
