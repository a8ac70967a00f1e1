// A message's text, from the bytes of its text blocks to the lines pakview-export writes:
// NULs and trailing blanks dropped, lines split at 0xE3, LF and CR, decoded, the QWKE header
// lines taken off its start, codes removed and control characters shown or dropped.
#pragma once

#include "charset.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace exporter {

// The most of a message's text that is kept: of its text blocks at most TEXT_LIMIT bytes are
// read, and the text made of them is at most TEXT_LIMIT bytes as it is drawn (a cursor-forward
// code counted as the blanks it stands for, where codes are kept).
inline constexpr size_t TEXT_LIMIT = size_t{1} << 20;

// The header's own To, From and Subject fields (raw bytes, trimmed), which the QWKE header lines
// at the start of the text must begin with.
struct qwke_fields {
    std::string_view to;
    std::string_view from;
    std::string_view subject;
};

// What the QWKE header lines gave (raw bytes, trimmed): the first of each that was there.
struct qwke_values {
    bool has_to = false;
    bool has_from = false;
    bool has_subject = false;
    std::string_view to;
    std::string_view from;
    std::string_view subject;
};

// Builds message texts, keeping its working buffers from one message to the next.
class text_builder {
  public:
    // Sets `text` to the message text of `blocks` (the text blocks' bytes), decoded by `decoder`;
    // codes are removed unless `keep_codes`. The QWKE values found point into `blocks` or into
    // this builder, valid until the next call.
    void build(std::string_view blocks, const text_decoder& decoder, bool keep_codes,
               const qwke_fields& fields, qwke_values& found, std::string& text);
    // As build, but of the longest start of `blocks` tried whose text as drawn stays within
    // `limit` bytes (all of `blocks` when its text does). Returns how many bytes of `blocks`
    // the text was made from.
    size_t build_within(std::string_view blocks, size_t limit, const text_decoder& decoder,
                        bool keep_codes, const qwke_fields& fields, qwke_values& found,
                        std::string& text);

  private:
    // Each returns false, leaving the text unfinished, when it meets a NUL.
    bool try_build(std::string_view bytes, const text_decoder& decoder, const qwke_fields& fields,
                   qwke_values& found, std::string& text);
    bool decode_table(std::string_view bytes, const byte_table& table, std::string& text);
    bool decode_utf8(std::string_view bytes, std::string& text);
    void decode_lines(std::string_view bytes, const text_decoder& decoder, std::string& text);
    // Cleans the line that ends the text when it holds a control character.
    void end_line(std::string& text);
    // What cleaning the line that starts at line_start_ may add before the text is past the
    // limit.
    size_t line_room() const;
    // Cleans the line from line_start_ to `end` of a text written through a pointer, whose size
    // runs past `end`, without shrinking it; returns where the cleaned line ends.
    size_t clean_line_before(std::string& text, size_t end);

    bool keep_codes_ = false;
    bool cp437_ = false;
    size_t limit_ = SIZE_MAX;
    bool past_limit_ = false; // a line was cleaned only in part: the text is past the limit
    size_t line_start_ = 0;
    bool line_has_control_ = false;
    std::string without_nuls_;
    std::string line_;
    std::string cleaned_;
};

// Removes the codes of one decoded line and shows or drops its control characters, appending
// the result to `out`: ANSI CSI sequences go (cursor-forward becomes blanks), as do any other
// ESC and Ctrl-A with the character after them, unless `keep_codes`; the control characters
// left become CP437's glyphs when `cp437`, else they are dropped (ESC and Ctrl-A stay when
// `keep_codes`). It stops, returning false, once it has appended more than `room` bytes.
bool clean_line(std::string_view line, bool keep_codes, bool cp437, std::string& out,
                size_t room = SIZE_MAX);

// The size of `text` as drawn: with `keep_codes`, a cursor-forward code counts as the blanks it
// stands for where they are more than its bytes.
uint64_t drawn_size(std::string_view text, bool keep_codes);

// The bytes of a text as a MIME parser reads them: NULs and trailing blanks dropped and the QWKE
// header lines taken off its start, as build takes them, then every line end made an LF; not
// decoded.
void raw_text_lines(std::string_view blocks, bool utf8, const qwke_fields& fields,
                    std::string& out);

// `value` up to its first line end, as the lines of a text end (0xE3, LF or CR; in UTF-8 a
// 0xE3 that begins a sequence is a character).
std::string_view up_to_line_end(std::string_view value, bool utf8);

} // namespace exporter
