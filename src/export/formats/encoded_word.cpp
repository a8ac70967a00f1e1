/*
 * Writes text as Q-encoded words of RFC 2047, one word per call. Each character is measured before
 * it is written, so a word ends between characters, never inside one. The position returned is
 * where the next word starts.
 */
#include "encoded_word.h"

#include "utf8.h"

namespace exporter {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_literal(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

} // namespace

// `text` must not be empty: its first byte is read unchecked. A two-byte é costs 6, as =C3=A9.
encoded_character next_encoded_character(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    if (*at < 0x80) {
        return {is_literal(*at) || *at == ' ' ? size_t{1} : size_t{3}, 1};
    }
    size_t bytes = next_utf8_sequence(at, at + text.size()).length;
    return {3 * bytes, bytes};
}

size_t append_encoded_word(std::string& out, std::string_view text, size_t at, size_t capacity) {
    out.append(ENCODED_WORD_START);
    // `capacity` must be at least the overhead, or this unsigned subtraction wraps.
    size_t room = capacity - ENCODED_WORD_OVERHEAD;
    while (at < text.size()) {
        encoded_character next = next_encoded_character(text.substr(at));
        // When not even the first character fits, `at` comes back unchanged.
        if (next.encoded_length > room) {
            break;
        }
        room -= next.encoded_length;
        for (size_t i = at; i < at + next.bytes; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (is_literal(c)) {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('_');
            } else {
                const char escape[] = {'=', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
        at += next.bytes;
    }
    out.append(ENCODED_WORD_END);
    return at;
}

} // namespace exporter
