// What standard error shows of a path or a packet's text: nothing a terminal would act on, and
// every byte still told apart from every other.
#include "export/program/reporter.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(VisibleText, ControlsAndIllFormedBytesAreEscapedAndTheRestStays) {
    struct shown {
        std::string text;
        std::string visible;
    };
    const shown cases[] = {
        {"plain/path.QWK", "plain/path.QWK"},
        // The title, the clipboard, a colour, a line of its own.
        {"a\x1b]0;title\x07", "a\\x1b]0;title\\x07"},
        {"\x1b]52;c;ZXZpbA==\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\\\"},
        {"\x1b[31mred\n\r\tx\x7F", "\\x1b[31mred\\x0a\\x0d\\x09x\\x7f"},
        // C1 controls as UTF-8 and as the lone bytes an 8-bit terminal reads them from.
        {"\xC2\x9B"
         "2J\xC2\x80\xC2\x9F",
         "\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f"},
        {"\x9B"
         "2J caf\xE9 \xE3\x81",
         "\\x9b2J caf\\xe9 \\xe3\\x81"},
        // Backslashes doubled: an escape in the name cannot pass for one made here.
        {"dir\\x1b.qwk", "dir\\\\x1b.qwk"},
        {"caf\xC3\xA9 \xC2\xA0 \xE3\x81\x82 \xF0\x9F\x93\xA6",
         "caf\xC3\xA9 \xC2\xA0 \xE3\x81\x82 \xF0\x9F\x93\xA6"},
    };
    for (const shown& c : cases) {
        EXPECT_EQ(exporter::visible(c.text), c.visible);
    }
}

} // namespace
