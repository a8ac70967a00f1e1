/*
 * Writes UTF-8 text as Q encoded words, one per call, without splitting a character between two
 * words. next_encoded_character says what a character will take and append_encoded_word then
 * writes it; both rely on is_literal, so the measure and the output must change together. A caller
 * gets through a long text by passing each returned position back in as the next start.
 */
#include "encoded_word.h"

#include "export/text/utf8.h"

namespace exporter {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_literal(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
           c == '*' || c == '+' || c == '-' || c == '/';
}

} // namespace

encoded_character next_encoded_character(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    if (*at < 0x80) {
        // A blank is written as '_' and so takes one character; other ASCII outside the literal
        // set takes three, as =XX.
        return {is_literal(*at) || *at == ' ' ? size_t{1} : size_t{3}, 1};
    }
    size_t bytes = next_utf8_sequence(at, at + text.size()).length;
    // Every byte is escaped on its own, so a two-byte letter takes six characters.
    return {3 * bytes, bytes};
}

size_t encoded_length(std::string_view text) {
    size_t length = 0;
    for (size_t at = 0; at < text.size();) {
        encoded_character next = next_encoded_character(text.substr(at));
        length += next.encoded_length;
        at += next.bytes;
    }
    return length;
}

size_t append_encoded_word(std::string& out, std::string_view text, size_t at, size_t capacity,
                           word_split split) {
    out.append(ENCODED_WORD_START);
    // Unsigned, so a capacity below the overhead would wrap around to a huge room.
    size_t room = capacity - ENCODED_WORD_OVERHEAD;
    size_t after_blank = 0; // in `text`, and the size of `out` there; 0 when there is none
    size_t out_after_blank = 0;
    while (at < text.size()) {
        encoded_character next = next_encoded_character(text.substr(at));
        if (next.encoded_length > room) {
            if (split == word_split::after_blank && after_blank != 0) {
                // Takes back what was written after the last blank, so that the word begun there
                // starts the next encoded word whole.
                out.resize(out_after_blank);
                at = after_blank;
            }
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
        if (text[at - 1] == ' ') {
            after_blank = at;
            out_after_blank = out.size();
        }
    }
    out.append(ENCODED_WORD_END);
    return at;
}

} // namespace exporter
