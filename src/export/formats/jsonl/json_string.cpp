#include "json_string.h"

#include "export/text/byte_scan.h"
#include "export/text/utf8.h"

#include <array>
#include <cstdint>

namespace exporter {

namespace {

// What each byte needs: PLAIN goes out as it is, NON_ASCII is checked as UTF-8, UNICODE gets
// \u00xx, and any other value is the letter of its short escape.
constexpr uint8_t PLAIN = 0;
constexpr uint8_t NON_ASCII = 1;
constexpr uint8_t UNICODE = 'u';

constexpr std::array<uint8_t, 256> make_byte_kinds() {
    std::array<uint8_t, 256> table{};
    table.fill(PLAIN);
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

// The bytes that are not PLAIN.
constexpr byte_class NOT_PLAIN =
    byte_class::range(0x00, 0x1F) | byte_class::of("\"\\") | byte_class::range(0x80, 0xFF);

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    // Plain bytes and well-formed UTF-8 accumulate into one run, appended when something else
    // comes or the text ends.
    const unsigned char* run = at;
    out.push_back('"');
    while (true) {
        at = find_first<NOT_PLAIN>(at, end);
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
