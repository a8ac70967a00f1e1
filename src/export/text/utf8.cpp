/*
 * Checks, repairs and encodes UTF-8. Checking and repairing share one loop: find_first skips
 * ASCII, then next_utf8_sequence judges the sequence at the byte where it stopped.
 */
#include "utf8.h"

#include "byte_scan.h"

namespace exporter {

namespace {

constexpr byte_class NON_ASCII = byte_class::range(0x80, 0xFF);

} // namespace

void append_utf8_repaired(std::string& out, std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    // Well-formed bytes gather into one run, appended when a repair or the end comes.
    const unsigned char* run = at;
    while ((at = find_first<NON_ASCII>(at, end)) < end) {
        utf8_sequence sequence = next_utf8_sequence(at, end);
        if (!sequence.well_formed) {
            // Flushes the good bytes before the bad ones, then restarts the run after them: 'a' E2
            // 82 'b' becomes 'a', one U+FFFD, 'b'.
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
            out.append(REPLACEMENT_CHARACTER);
            run = at + sequence.length;
        }
        // The length is at least 1 even for an ill-formed sequence, so the loop always advances.
        at += sequence.length;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    // Only a first guess: one bad byte grows into the three bytes of U+FFFD, so the string may
    // still reallocate.
    out.reserve(text.size());
    append_utf8_repaired(out, text);
    return out;
}

bool is_valid_utf8(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    while ((at = find_first<NON_ASCII>(at, end)) < end) {
        utf8_sequence sequence = next_utf8_sequence(at, end);
        if (!sequence.well_formed) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

// The lead byte takes the top bits and each later byte six more: U+20AC gives E2 82 AC.
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace exporter
