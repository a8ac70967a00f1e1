#include "json_string.h"

#include "../utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace exporter {

namespace {

// What each byte needs: PLAIN goes out as it is, NON_ASCII is checked as UTF-8, UNICODE gets
// \u00xx, and any other value is the letter of its short escape.
constexpr uint8_t PLAIN = 0;
constexpr uint8_t NON_ASCII = 1;
constexpr uint8_t UNICODE = 'u';

constexpr std::array<uint8_t, 256> make_byte_kinds() {
    std::array<uint8_t, 256> table{};
    for (size_t c = 0; c < 0x20; ++c) {
        table[c] = UNICODE;
    }
    for (size_t c = 0x80; c < 0x100; ++c) {
        table[c] = NON_ASCII;
    }
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}

constexpr std::array<uint8_t, 256> BYTE_KINDS = make_byte_kinds();

constexpr char HEX_DIGITS[] = "0123456789abcdef";

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

// The bytes of an eight-byte word (loaded in memory order) that are not PLAIN: below 0x20, a
// quote, a backslash or above 0x7F, each marked by its high bit. A test can also mark bytes after
// a true hit, never one before it, so the lowest mark is always a true one.
uint64_t marks(uint64_t word) {
    uint64_t control = (word - ONES * 0x20) & ~word;
    uint64_t quote = word ^ (ONES * '"');
    quote = (quote - ONES) & ~quote;
    uint64_t backslash = word ^ (ONES * '\\');
    backslash = (backslash - ONES) & ~backslash;
    return (control | quote | backslash | word) & HIGH_BITS;
}

// The end of the run of PLAIN bytes that starts at `at`.
const unsigned char* skip_plain(const unsigned char* at, const unsigned char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if (uint64_t found = marks(word); found != 0) {
                return at + std::countr_zero(found) / 8;
            }
            at += 8;
        }
    }
    while (at < end && BYTE_KINDS[*at] == PLAIN) {
        ++at;
    }
    return at;
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    // Plain bytes and well-formed UTF-8 accumulate into one run, appended when something else
    // comes or the text ends.
    const unsigned char* run = at;
    out.push_back('"');
    while (true) {
        at = skip_plain(at, end);
        if (at == end) {
            break;
        }
        uint8_t kind = BYTE_KINDS[*at];
        if (kind == NON_ASCII) {
            utf8_sequence sequence = next_utf8_sequence(at, end);
            if (sequence.well_formed) {
                at += sequence.length;
                continue;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
            out.append(REPLACEMENT_CHARACTER);
            at += sequence.length;
            run = at;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
        if (kind == UNICODE) {
            const char escape[] = {
                '\\', 'u', '0', '0', HEX_DIGITS[*at >> 4], HEX_DIGITS[*at & 0xF]};
            out.append(escape, sizeof escape);
        } else {
            const char escape[] = {'\\', static_cast<char>(kind)};
            out.append(escape, sizeof escape);
        }
        ++at;
        run = at;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
    out.push_back('"');
}

} // namespace exporter
