// Where each code ends, what kind it is and what a cursor-forward moves over: the reader removes
// codes and the html format draws them by what this says.
#include "export/text/terminal_codes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace exporter;

namespace {

using namespace std::string_literals;

// One text and what must be read from it. Positions count from the start of the text, not of the
// code, and each end is one past the last byte: in "ab", ESC, "[2Jc" the code starts at 2, its
// parameters run from 4 to 5 and it ends at 6.
struct code_case {
    const char* name;
    std::string text;
    size_t at;
    code_kind kind;
    size_t end;
    // Stays 0 except for a cursor-forward whose parameters are digits alone or absent. No count
    // and a count of 0 both give 1, 007 gives 7, and anything above 255 gives 255, even where the
    // number would overflow.
    unsigned blanks = 0;
    char final = 0; // for a control sequence
    size_t parameters = 0;
    size_t parameters_end = 0;
    bool intermediates = false;
};

constexpr code_kind CSI = code_kind::control_sequence;
// Also the kind of a sequence that opens with ESC [ but never reaches a final byte. Such a code
// ends after those two bytes, so the digits behind it stay text: "a", ESC, "[12" read at 1 ends at
// 3.
constexpr code_kind OTHER_ESC = code_kind::escape;
constexpr code_kind CTRL = code_kind::ctrl_a;

TEST(TerminalCodes, EachCodeEndsWhereBothTheReaderAndTheRendererExpect) {
    // Some texts are split into two literals because a hex escape swallows every hex digit after
    // it: ESC followed by "7b" in one literal would be read as a single, too large escape.
    const std::vector<code_case> cases = {
        {"colours", "\x1b[1;31mred", 0, CSI, 7, 0, 'm', 2, 6},
        {"a code inside a line", "ab\x1b[2Jc", 2, CSI, 6, 0, 'J', 4, 5},
        {"no parameters", "\x1b[m", 0, CSI, 3, 0, 'm', 2, 2},
        {"private parameters", "\x1b[?25h", 0, CSI, 6, 0, 'h', 2, 5},
        {"intermediate bytes", "\x1b[1 q", 0, CSI, 5, 0, 'q', 2, 3, true},
        {"the last final byte", "\x1b[~", 0, CSI, 3, 0, '~', 2, 2},
        {"cursor-forward", "\x1b[5Cb", 0, CSI, 4, 5, 'C', 2, 3},
        {"cursor-forward without a count", "\x1b[C", 0, CSI, 3, 1, 'C', 2, 2},
        {"cursor-forward of 0", "\x1b[0C", 0, CSI, 4, 1, 'C', 2, 3},
        {"cursor-forward of leading zeros", "\x1b[007C", 0, CSI, 6, 7, 'C', 2, 5},
        {"cursor-forward of 255", "\x1b[255C", 0, CSI, 6, 255, 'C', 2, 5},
        {"cursor-forward past the cap", "\x1b[1000C", 0, CSI, 7, 255, 'C', 2, 6},
        {"cursor-forward that would overflow", "\x1b[99999999999999999999C", 0, CSI, 23, 255, 'C',
         2, 22},
        {"cursor-forward with more than digits", "\x1b[1;5C", 0, CSI, 6, 0, 'C', 2, 5},
        {"cursor-forward with a private parameter", "\x1b[?5C", 0, CSI, 5, 0, 'C', 2, 4},
        {"cursor-forward with an intermediate byte", "\x1b[5 C", 0, CSI, 5, 0, 'C', 2, 3, true},
        {"a sequence without a final byte", "a\x1b[12", 1, OTHER_ESC, 3},
        {"a sequence cut by a line end", "\x1b[1;3\nb", 0, OTHER_ESC, 2},
        {"a sequence cut by a byte that cannot end it", "\x1b[1\x7Fm", 0, OTHER_ESC, 2},
        {"a sequence cut by another ESC", "\x1b[\x1b[m", 0, OTHER_ESC, 2},
        {"another ESC takes one character",
         "\x1b"
         "7b",
         0, OTHER_ESC, 2},
        {"another ESC takes a whole multi-byte character", "\x1b\xE2\x96\x88z", 0, OTHER_ESC, 4},
        {"an ill-formed character goes by its maximal subpart", "\x1b\xE2\x96z", 0, OTHER_ESC, 3},
        {"ESC at the end", "a\x1b", 1, OTHER_ESC, 2},
        {"ESC before a line end", "\x1b\nx", 0, OTHER_ESC, 1},
        {"ESC before a CR takes it", "\x1b\rx", 0, OTHER_ESC, 2},
        {"Ctrl-A takes one character",
         "\x01"
         "Bblue",
         0, CTRL, 2},
        {"Ctrl-A takes a whole multi-byte character", "\x01\xC3\xA9x", 0, CTRL, 3},
        {"Ctrl-A takes a Ctrl-A",
         "\x01\x01"
         "d",
         0, CTRL, 2},
        {"Ctrl-A takes an ESC", "\x01\x1b[m", 0, CTRL, 2},
        {"Ctrl-A at the end", "x\x01", 1, CTRL, 2},
        {"Ctrl-A before a line end", "\x01\nx", 0, CTRL, 1},
    };
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal_code code = read_terminal_code(c.text, c.at);
        EXPECT_EQ(code.kind, c.kind);
        EXPECT_EQ(code.end, c.end);
        EXPECT_EQ(code.blanks, c.blanks);
        // The other kinds have no such parts, so their cases leave these fields at the defaults
        // and claim nothing about them.
        if (c.kind == CSI) {
            EXPECT_EQ(code.final, static_cast<unsigned char>(c.final));
            EXPECT_EQ(code.parameters, c.parameters);
            // Equal to the start when there are no parameters. It need not lie just before the
            // final byte: in ESC, "[1 q" the parameters end at 3, the space is at 3 and the final
            // byte at 4.
            EXPECT_EQ(code.parameters_end, c.parameters_end);
            EXPECT_EQ(code.intermediates, c.intermediates);
        }
    }
}

} // namespace
