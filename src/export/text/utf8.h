// UTF-8 as Unicode defines it: the well-formed sequences, and the repair of ill-formed input by
// U+FFFD, one for each maximal subpart (the practice Unicode recommends). The reader decodes with
// it and the formats repair with it, so both replace the same bytes the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace exporter {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The sequence starting at `at` (at < end): its length in bytes, and whether it is well formed;
// an ill-formed one's length is that of its maximal subpart, at least 1.
struct utf8_sequence {
    size_t length;
    bool well_formed;
};
inline utf8_sequence next_utf8_sequence(const unsigned char* at, const unsigned char* end);

// Appends `text` to `out` with each maximal ill-formed subpart replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view text);
// `text` repaired.
std::string valid_utf8(std::string_view text);
// True when `text` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view text);
// Appends the UTF-8 form of the code point `c` (a scalar value).
void append_code_point(std::string& out, char32_t c);

namespace utf8_detail {

// For each lead byte: how many continuation bytes follow, and the range the first of them must
// lie in (narrower than 80..BF where that rules out overlong forms, surrogates and code points
// past U+10FFFF). `continuations` is 0 for bytes that cannot begin a sequence of two or more.
struct lead_byte {
    uint8_t continuations;
    uint8_t low;
    uint8_t high;
};

constexpr std::array<lead_byte, 256> make_lead_bytes() {
    std::array<lead_byte, 256> table{};
    for (size_t c = 0xC2; c <= 0xDF; ++c) {
        table[c] = {1, 0x80, 0xBF};
    }
    for (size_t c = 0xE0; c <= 0xEF; ++c) {
        table[c] = {2, 0x80, 0xBF};
    }
    table[0xE0].low = 0xA0;
    table[0xED].high = 0x9F;
    for (size_t c = 0xF0; c <= 0xF4; ++c) {
        table[c] = {3, 0x80, 0xBF};
    }
    table[0xF0].low = 0x90;
    table[0xF4].high = 0x8F;
    return table;
}

inline constexpr std::array<lead_byte, 256> LEAD_BYTES = make_lead_bytes();

} // namespace utf8_detail

// Inline: the decoder and the escapers call it for every non-ASCII character.
inline utf8_sequence next_utf8_sequence(const unsigned char* at, const unsigned char* end) {
    if (*at < 0x80) {
        return {1, true};
    }
    const utf8_detail::lead_byte& lead = utf8_detail::LEAD_BYTES[*at];
    size_t left = static_cast<size_t>(end - at) - 1;
    if (lead.continuations == 0 || left == 0 || at[1] < lead.low || at[1] > lead.high) {
        return {1, false};
    }
    for (size_t i = 2; i <= lead.continuations; ++i) {
        if (i > left || (at[i] & 0xC0) != 0x80) {
            return {i, false};
        }
    }
    return {size_t{lead.continuations} + 1, true};
}

} // namespace exporter
