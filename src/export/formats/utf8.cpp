#include "utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace exporter {

namespace {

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
    for (int c = 0xC2; c <= 0xDF; ++c) {
        table[static_cast<size_t>(c)] = {1, 0x80, 0xBF};
    }
    for (int c = 0xE0; c <= 0xEF; ++c) {
        table[static_cast<size_t>(c)] = {2, 0x80, 0xBF};
    }
    table[0xE0].low = 0xA0;
    table[0xED].high = 0x9F;
    for (int c = 0xF0; c <= 0xF4; ++c) {
        table[static_cast<size_t>(c)] = {3, 0x80, 0xBF};
    }
    table[0xF0].low = 0x90;
    table[0xF4].high = 0x8F;
    return table;
}

constexpr std::array<lead_byte, 256> LEAD_BYTES = make_lead_bytes();

constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

} // namespace

utf8_sequence next_utf8_sequence(const unsigned char* at, const unsigned char* end) {
    if (*at < 0x80) {
        return {1, true};
    }
    const lead_byte& lead = LEAD_BYTES[*at];
    if (lead.continuations == 0) {
        return {1, false};
    }
    size_t left = static_cast<size_t>(end - at) - 1;
    if (left == 0 || at[1] < lead.low || at[1] > lead.high) {
        return {1, false};
    }
    for (size_t i = 2; i <= lead.continuations; ++i) {
        if (i > left || (at[i] & 0xC0) != 0x80) {
            return {i, false};
        }
    }
    return {size_t{lead.continuations} + 1, true};
}

void append_utf8_repaired(std::string& out, std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    const unsigned char* run = at;
    while (at < end) {
        // ASCII eight bytes at a time: most text is nothing else.
        while (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if ((word & HIGH_BITS) != 0) {
                break;
            }
            at += 8;
        }
        if (at == end) {
            break;
        }
        utf8_sequence sequence = next_utf8_sequence(at, end);
        if (!sequence.well_formed) {
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
            out.append(REPLACEMENT_CHARACTER);
            run = at + sequence.length;
        }
        at += sequence.length;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

} // namespace exporter
