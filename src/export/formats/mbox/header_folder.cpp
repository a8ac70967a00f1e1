#include "header_folder.h"

#include <algorithm>

namespace exporter {

header_folder::header_folder(std::string& out, std::string_view name)
    : out_(out), name_length_(name.size()), line_start_(out.size()) {
    out_.append(name);
    out_.push_back(':');
}

void header_folder::fold() {
    out_.push_back('\n');
    line_start_ = out_.size();
    line_has_encoded_word_ = false;
}

std::string& header_folder::add_by_hand(std::string_view blanks, size_t length) {
    size_t limit = line_has_encoded_word_ ? ENCODED_LINE_LIMIT : LINE_LIMIT;
    if (!empty_ && line_length() + blanks.size() + length > limit) {
        fold();
    }
    empty_ = false;
    out_.append(blanks);
    return out_;
}

void header_folder::add(std::string_view blanks, std::string_view token) {
    add_by_hand(blanks, token.size()).append(token);
}

void header_folder::add_encoded(std::string_view text, word_split split) {
    size_t at = 0;
    while (at < text.size()) {
        size_t needed =
            ENCODED_WORD_OVERHEAD + next_encoded_character(text.substr(at)).encoded_length;
        if (split == word_split::after_blank) {
            // The text up to its next blank goes to a line where it fits whole, if any does;
            // no more is looked at than a word can hold, so a long text costs no more.
            std::string_view ahead = text.substr(at, MAX_ENCODED_WORD);
            size_t blank = ahead.find(' ');
            if (blank != std::string_view::npos) {
                ahead = ahead.substr(0, blank + 1);
            } else if (at + ahead.size() < text.size()) {
                ahead = {}; // longer than a word: it is split wherever a word ends
            }
            size_t whole = ENCODED_WORD_OVERHEAD + encoded_length(ahead);
            needed = whole <= MAX_ENCODED_WORD ? std::max(whole, needed) : needed;
        }
        if (line_length() + 1 + needed > ENCODED_LINE_LIMIT) {
            fold();
        }
        empty_ = false;
        out_.push_back(' ');
        size_t capacity = std::min(
            MAX_ENCODED_WORD, ENCODED_LINE_LIMIT - std::min(ENCODED_LINE_LIMIT, line_length()));
        at = append_encoded_word(out_, text, at, capacity, split);
        line_has_encoded_word_ = true;
    }
}

} // namespace exporter
