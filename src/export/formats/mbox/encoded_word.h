// RFC 2047 encoded words, UTF-8 in the Q encoding: the text of these packets is mostly Latin with
// the odd accented letter or box line, which Q leaves legible where B would hide every letter.
// Only letters, digits and !*+-/ go as they are, the set allowed in every place a word may stand,
// display names included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

inline constexpr size_t MAX_ENCODED_WORD = 75;
inline constexpr std::string_view ENCODED_WORD_START = "=?UTF-8?Q?";
inline constexpr std::string_view ENCODED_WORD_END = "?=";
inline constexpr size_t ENCODED_WORD_OVERHEAD = ENCODED_WORD_START.size() + ENCODED_WORD_END.size();

// The length in an encoded word of the character that starts `text` (well-formed UTF-8, not
// empty), and that character's length in bytes.
struct encoded_character {
    size_t encoded_length;
    size_t bytes;
};
encoded_character next_encoded_character(std::string_view text);

// The length of `text` (well-formed UTF-8) in encoded words, their delimiters left out.
size_t encoded_length(std::string_view text);

// Where a text too long for one encoded word is split. In a display name, after a blank where
// one fits: Python's email package reads a blank into the gap between two encoded words of a
// display name, where RFC 2047 reads nothing.
enum class word_split { anywhere, after_blank };

// Appends one encoded word of at most `capacity` characters holding the whole characters of
// `text` from `at` that fit; returns where the next word starts. `capacity` must leave room for
// the first character.
size_t append_encoded_word(std::string& out, std::string_view text, size_t at, size_t capacity,
                           word_split split);

} // namespace exporter
