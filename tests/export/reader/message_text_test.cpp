/*
 * Feeds raw message bytes to a text_builder and compares the UTF-8 text that comes out: line ends,
 * character sets, terminal codes, control characters and header lines within the body. Most tests
 * are tables handed to check(), which turns a row into text through text_of() and names the row's
 * fault when it fails. text_of() makes a new decoder and builder for a row, so no row leans on
 * what another left behind. The last three tests call build() themselves, since they need header
 * fields, the values found, or one builder used several times.
 */
#include "export/reader/charset.h"
#include "export/reader/message_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using exporter::qwke_fields;
using exporter::qwke_values;
using exporter::text_builder;
using exporter::text_decoder;

std::string text_of(const std::string& bytes, const std::string& charset = "CP437",
                    bool keep_codes = false) {
    text_decoder decoder(charset);
    text_builder builder;
    qwke_values found;
    std::string text;
    builder.build(bytes, decoder, keep_codes, qwke_fields{}, found, text);
    return text;
}

struct text_case {
    const char* fault; // what goes wrong when the case fails
    // A plain literal ends at its first NUL when it becomes a string. Rows with \0 inside
    // therefore carry the s suffix, or the bytes after the NUL would be missing from the test.
    std::string bytes;
    std::string expected;
    std::string charset = "CP437";
    bool keep_codes = false;
};

void check(const std::vector<text_case>& cases) {
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(text_of(c.bytes, c.charset, c.keep_codes), c.expected);
    }
}

const std::string FFFD = "\xEF\xBF\xBD";

// Order matters in the first row: with the NULs dropped first, CR and LF meet and make one line
// end instead of two. Literals are split after \xE3 when the next letter is a hex digit, because
// "\xE3b" would be read as one longer escape.
TEST(MessageText, LineEndsAndTheBytesAroundThemComeOutAsWritten) {
    check({
        {"NULs must go before the line ends are found", "a\r\0\nb\0c"s, "a\nbc"},
        {"trailing blanks and NULs must go", "abc  \0  "s, "abc"},
        {"0xE3 must end a line",
         "a\xE3"
         "b",
         "a\nb"},
        {"CR LF is one line end", "a\r\nb", "a\nb"},
        {"a CR before 0xE3 belongs to it",
         "a\r\xE3"
         "b",
         "a\nb"},
        {"a lone CR ends a line", "a\rb", "a\nb"},
        {"LF then CR are two line ends", "a\n\rb", "a\n\nb"},
        {"empty lines inside the text stay",
         "a\xE3\xE3"
         "b",
         "a\n\nb"},
        {"a leading empty line stays",
         "\xE3"
         "a",
         "\na"},
        {"blanks, tabs and line ends at the end must go", "a \t\xE3 \xE3\t\xE3", "a"},
        {"blanks ending an inner line stay",
         "a  \xE3"
         "b",
         "a  \nb"},
        {"leading blanks stay", "  a", "  a"},
        {"a CP437 0xE3 is a line end, never the character it stands for", "x\xE3y", "x\ny"},
        {"CP437 bytes must decode", "\x80\xB0\xDB\xE1\xFF", "Ç░█ß\xC2\xA0"},
    });
}

// The number of replacements follows how far the bytes could still have been a character. F0 9F 98
// is a good beginning that is cut, so it counts once. C0 can begin nothing, and ED A0 and F4 90
// fail at their second byte, so there each byte counts. In a E3 81 b the 0xE3 ends the line and
// the 81 left over is replaced.
TEST(MessageText, Utf8TextKeepsItsCharactersAndReplacesWhatIsIllFormed) {
    const std::string U = "UTF-8";
    check({
        {"an 0xE3 that begins a character is text", "\xE3\x81\x82!", "あ!", U},
        {"an 0xE3 without two continuation bytes ends the line",
         "a\xE3\x81"
         "b",
         "a\n" + FFFD + "b", U},
        {"a CR before an 0xE3 character ends a line of its own", "a\r\xE3\x81\x82", "a\nあ", U},
        {"a CR before a line-end 0xE3 belongs to it",
         "a\r\xE3"
         "b",
         "a\nb", U},
        {"a cut four-byte sequence is one replacement", "\xF0\x9F\x98x", FFFD + "x", U},
        {"an overlong form is two replacements", "\xC0\xAF", FFFD + FFFD, U},
        {"a surrogate is three replacements", "\xED\xA0\x80", FFFD + FFFD + FFFD, U},
        {"past U+10FFFF is four replacements", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, U},
        {"a cut three-byte sequence is one replacement", "\xE1\x80x", FFFD + "x", U},
        {"stray continuation bytes are one replacement each", "\x80\x80", FFFD + FFFD, U},
        {"four-byte characters stay", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", U},
        {"NULs must go before UTF-8 is judged", "\xE3\0\x81\x82"s, "あ", U},
    });
}

// Lines are split before codes are looked for, so an open ESC [ at a line's end loses only those
// two characters and 1mx stays on the next line. A count must be digits alone: 5 gives five
// blanks, none or 0 gives one, 1000 gives 255, and 1;5 gives none. The 0x82 after Ctrl-A decodes
// to é, two bytes in UTF-8, and both must go.
TEST(MessageText, CodesAreRemovedAndCursorForwardKeepsItsColumns) {
    check({
        {"colour codes must go", "\x1B[1;31mred\x1B[0m", "red"},
        {"cursor-forward must become its count of blanks", "a\x1B[5Cb", "a     b"},
        {"cursor-forward without a count is one blank", "a\x1B[Cb", "a b"},
        {"cursor-forward of 0 is one blank", "a\x1B[0Cb", "a b"},
        {"cursor-forward is capped at 255", "a\x1B[1000Cb", "a" + std::string(255, ' ') + "b"},
        {"a huge count must not overflow", "\x1B[99999999999999999999Cb",
         std::string(255, ' ') + "b"},
        {"cursor-forward with more than digits is removed", "a\x1B[1;5Cb", "ab"},
        {"private parameters and other finals are removed", "\x1B[?25hx", "x"},
        {"intermediate bytes belong to the sequence", "\x1B[1 qx", "x"},
        {"an unfinished sequence drops only ESC and [", "a\x1B[12", "a12"},
        {"another ESC drops itself and the next character",
         "a\x1B"
         "7b",
         "ab"},
        {"ESC at the end of a line drops itself alone",
         "a\x1B\xE3"
         "b",
         "a\nb"},
        {"Ctrl-A drops itself and the next character",
         "\x01"
         "Bblue\x01n",
         "blue"},
        {"Ctrl-A drops a whole multi-byte character", "\x01\x82x", "x"},
        {"Ctrl-A at the end of a line drops itself alone",
         "a\x01\xE3"
         "b",
         "a\nb"},
        {"a code left open must not reach into the next line",
         "\x1B[\xE3"
         "1mx",
         "\n1mx"},
    });
}

// ESC and Ctrl-A count as codes and stay only with keep_codes. The other control characters, tab
// apart, become glyphs in CP437 and are dropped elsewhere. The IBM437 row fails if the set is
// recognised by one spelling alone.
TEST(MessageText, ControlCharactersBecomeDosGlyphsInCp437AndGoElsewhere) {
    check({
        {"CP437 control bytes must show as DOS drew them", "\x02\x07\x0B\x0C\x1A\x1F\x7F",
         "☻•♂♀→▼⌂"},
        {"a tab stays a tab", "a\tb", "a\tb"},
        {"an alias of CP437 shows the glyphs too", "\x03", "♥", "IBM437"},
        {"other character sets drop control characters",
         "a\x02"
         "b\x7F"
         "c",
         "abc", "ISO-8859-1"},
        {"UTF-8 text drops control characters",
         "a\x02"
         "b",
         "ab", "UTF-8"},
        {"--keep-codes keeps ESC and Ctrl-A as they are, and still shows the glyphs",
         "\x1B[1m\x01"
         "Ax\x03",
         "\x1B[1m\x01"
         "Ax♥",
         "CP437", true},
        {"--keep-codes leaves cursor-forward alone", "a\x1B[5Cb", "a\x1B[5Cb", "CP437", true},
        {"--keep-codes in another set keeps ESC and drops the rest", "a\x1B[1mb\x02", "a\x1B[1mb",
         "ISO-8859-1", true},
    });
}

// 0x82 begins a two-byte character in Shift JIS. In the second row it stands right before the LF,
// which must still end the line and not be taken as the second byte.
TEST(MessageText, MultiByteSetsDecodeLineByLine) {
    check({
        {"a two-byte character must decode", "\x82\xA0\nx", "あ\nx", "SHIFT_JIS"},
        {"a lead byte cut by the line end is one replacement", "x\x82\ny", "x" + FFFD + "\ny",
         "SHIFT_JIS"},
        {"control characters are dropped after decoding",
         "a\x02"
         "b",
         "ab", "SHIFT_JIS"},
    });
}

// In UTF-7, +AAA- is sixteen zero bits, and +AAAAYQ- is U+0000 followed by U+0061, the letter a.
// No raw byte is zero in either, so dropping NULs from the input is not enough; the decoded
// characters must be checked as well.
TEST(MessageText, AU0000ThatASetDecodesGoesAsANulByteDoes) {
    check({
        {"UTF-7 encodes it without a NUL byte", "a+AAA-b\n+AAAAYQ-", "ab\na", "UTF-7"},
        {"a single-byte set may map another byte to it",
         "a\x80"
         "b",
         "ab", "ISIRI-3342"},
    });
}

struct qwke_case {
    const char* fault;
    std::string bytes;
    std::string text;
    std::string to;      // "-" when no To: line was taken
    std::string subject; // likewise
    std::string charset = "CP437";
};

// A line is taken when its value begins with what the header field holds and nothing but such
// lines came before it. "something else" does not begin with the field, and an empty line or
// "Body" in front ends the run, so those lines stay.
TEST(MessageText, QwkeHeaderLinesAreTakenOnlyWhereTheyContinueTheHeader) {
    const std::string long_subject = "A subject that is longer than its field";
    const std::string S = "Subject: " + long_subject + "\xE3";
    std::vector<qwke_case> cases = {
        {"a Subject: line that continues the field must go", S + "Body", "Body", "-", long_subject},
        {"a body that merely starts with Subject: stays",
         "Subject: something else\xE3"
         "Body",
         "Subject: something else\nBody", "-", "-"},
        {"To: and Subject: in a run both go", "To: SAMPLE USER\xE3" + S + "Body", "Body",
         "SAMPLE USER", long_subject},
        {"of two To: lines the first counts and both go",
         "To: SAMPLE USER\xE3To: SAMPLE USER TWO\xE3"
         "Body",
         "Body", "SAMPLE USER", "-"},
        {"an empty line ends the run and stays", "\xE3" + S + "Body",
         "\nSubject: " + long_subject + "\nBody", "-", "-"},
        {"header lines after the first text line stay", "Body\xE3" + S,
         "Body\nSubject: " + long_subject, "-", "-"},
        {"the blank after the colon is part of the key", "To:SAMPLE USER\xE3", "To:SAMPLE USER",
         "-", "-"},
        {"a value is trimmed",
         "To:   SAMPLE USER  \t\xE3"
         "x",
         "x", "SAMPLE USER", "-"},
        {"NULs are dropped before the lines are judged",
         "Sub\0ject: "s + long_subject +
             "\xE3"
             "x",
         "x", "-", long_subject},
    };
    // The subject is the first 25 bytes of long_subject, its last blank included. SAMPLE USER TWO
    // also begins with the To: field, so that second line goes although its value is not used.
    qwke_fields fields{"SAMPLE USER", "A SENDER", "A subject that is longer "};
    for (const qwke_case& c : cases) {
        SCOPED_TRACE(c.fault);
        text_decoder decoder(c.charset);
        text_builder builder;
        qwke_values found;
        std::string text;
        builder.build(c.bytes, decoder, false, fields, found, text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(found.has_to ? std::string(found.to) : "-", c.to);
        EXPECT_EQ(found.has_subject ? std::string(found.subject) : "-", c.subject);
        EXPECT_FALSE(found.has_from);
    }
}

// The comparison has to be made on raw bytes. Decoded first, the lone C3 at the end of the field
// would turn into a replacement character and the line would no longer begin with the field.
TEST(MessageText, AUtf8FieldCutInsideACharacterStillMatchesItsQwkeLine) {
    text_decoder decoder("UTF-8");
    text_builder builder;
    qwke_values found;
    std::string text;
    // The 25-byte field ends with the first byte of "é".
    builder.build("Subject: Caf\xC3\xA9 au lait\xE3"
                  "x",
                  decoder, false, qwke_fields{"", "", "Caf\xC3"}, found, text);
    EXPECT_EQ(text, "x");
    EXPECT_EQ(found.subject, "Caf\xC3\xA9 au lait");
}

// The text and the qwke_values are reused too. The second message sets has_subject, and the third,
// which has no header line, must put it back to false.
TEST(MessageText, ABuilderReusedForAnotherMessageKeepsNothingOfTheLast) {
    text_decoder decoder("CP437");
    text_builder builder;
    qwke_values found;
    std::string text;
    builder.build("first\x1B[5C\0long line"s, decoder, false, qwke_fields{"", "", "X"}, found,
                  text);
    builder.build("Subject: X\xE3"
                  "b",
                  decoder, false, qwke_fields{"", "", "X"}, found, text);
    EXPECT_EQ(text, "b");
    builder.build("c", decoder, false, qwke_fields{"", "", "X"}, found, text);
    EXPECT_EQ(text, "c");
    EXPECT_FALSE(found.has_subject);
}

} // namespace
