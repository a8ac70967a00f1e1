// Header fields folded as RFC 5322 asks: lines of at most 78 characters, and of at most 76 where
// a line holds an encoded word, as RFC 2047 asks. Folds go before blanks that the text already
// has, so that unfolding gives the text back.
#pragma once

#include "encoded_word.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

class header_folder {
  public:
    static constexpr size_t LINE_LIMIT = 78;
    static constexpr size_t ENCODED_LINE_LIMIT = 76;

    // Starts the field `name` (the colon is added) at the end of `out`, which must outlive it.
    header_folder(std::string& out, std::string_view name);

    // How long a first token may be to fit the field's first line after its name and a blank.
    size_t first_line_room() const { return LINE_LIMIT - name_length_ - 2; }

    // Appends `token` after `blanks` (one or more), folding first when the line would get too
    // long; the first token always stays on the first line, so a token too long for any line
    // stays whole.
    void add(std::string_view blanks, std::string_view token);

    // As add, for a token of `length` characters that the caller appends to the string this
    // returns, right away and before anything else is added.
    std::string& add_by_hand(std::string_view blanks, size_t length);

    // Appends `text` (well-formed UTF-8, not empty) as encoded words after one blank.
    void add_encoded(std::string_view text, word_split split = word_split::anywhere);

    // Ends the field with its line end.
    void end() { out_.push_back('\n'); }

  private:
    size_t line_length() const { return out_.size() - line_start_; }
    void fold();

    std::string& out_;
    size_t name_length_;
    size_t line_start_;
    bool empty_ = true; // nothing added after the name yet
    bool line_has_encoded_word_ = false;
};

} // namespace exporter
