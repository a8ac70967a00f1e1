// The codes in BBS text that a terminal acts on rather than prints: ANSI escape sequences
// (cursor-forward among them) and Ctrl-A codes. The reader removes them and the html format
// draws them; both find them here, so that both agree on where each code ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace exporter {

inline constexpr unsigned char ESC = 0x1B;
inline constexpr unsigned char CTRL_A = 0x01;

enum class code_kind {
    control_sequence, // ESC [, parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final
                      // byte 0x40-0x7E
    escape,           // any other ESC, with the one character after it
    ctrl_a,           // Ctrl-A, with the one character after it
};

struct terminal_code {
    code_kind kind;
    size_t end; // just past the code
    // A control sequence's parameter bytes, from `parameters` to `parameters_end`, whether
    // intermediate bytes follow them, and its final byte.
    size_t parameters = 0;
    size_t parameters_end = 0;
    bool intermediates = false;
    unsigned char final = 0;
    // What a cursor-forward, ESC [ n C with n digits or none, moves over: n blanks, at least 1
    // and at most 255. 0 for every other code.
    unsigned blanks = 0;
};

// The code at text[at], an ESC or a Ctrl-A. An ESC [ that no final byte ends is an ESC like the
// others, with the '[' as its character. The character after an ESC or a Ctrl-A is a UTF-8
// sequence (an ill-formed one by its maximal subpart); a line end is none, so a code cut by one
// is the ESC or Ctrl-A alone.
terminal_code read_terminal_code(std::string_view text, size_t at);

} // namespace exporter
