/*
 * Checks the helpers that clean and convert raw text: trimming the end in place, skipping the
 * front by pointer, copying with a bound, and reading a 16-bit number. The cases pin down which
 * bytes count as white space and what becomes of empty, high and oversized input.
 */
#include "packet/text_fields.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string trimmed(std::string text) {
    trim_trailing_space(text.data());
    // The trim shortens the C string but not the size of `text`, so the result is taken up to the
    // first NUL.
    return std::string(text.c_str());
}

TEST(TrimTrailingSpace, RemovesExactlyTheSixWhiteSpaceBytesAtTheEnd) {
    struct {
        std::string text, expected;
    } cases[] = {
        {"word \t\r\n", "word"},
        {" \t \t", ""},
        {"", ""},
        {"two  words  ", "two  words"},
        // Neither the line mark, nor any byte from 0x80 up, nor another control byte is white.
        {"mark\xE3", "mark\xE3"},
        {"high\xA0", "high\xA0"},
        {"ctl\x01", "ctl\x01"},
        {"vt ff\x0B\x0C", "vt ff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.text), c.expected) << c.text;
    }
}

TEST(SkipLeadingSpace, StopsAtTheFirstByteThatIsNotWhiteSpace) {
    const char* word = "\t word";
    EXPECT_EQ(skip_leading_space(word), word + 2);
    const char* blanks = " \r\n\t";
    EXPECT_EQ(skip_leading_space(blanks), blanks + 4);
    const char* high = "\xE3 x";
    EXPECT_EQ(skip_leading_space(high), high);
}

TEST(CopyHeaderField, CopiesAtMostCountBytesAndAlwaysTerminates) {
    char destination[16];
    std::memset(destination, 'z', sizeof destination);
    // Seven bytes and a NUL are written, so a destination needs room for count + 1.
    copy_header_field(destination, "ABCDEFGHIJ", 7);
    EXPECT_EQ(std::memcmp(destination, "ABCDEFG\0", 8), 0);

    std::memset(destination, 'z', sizeof destination);
    // The NUL is copied and another is put behind it, where strncpy would have filled up to count.
    // The z at index 5 shows that the writing stops there.
    copy_header_field(destination, "ABC\0EFG", 7);
    EXPECT_EQ(std::memcmp(destination, "ABC\0\0z", 6), 0); // stops after the NUL

    copy_header_field(destination, "ABC", 0);
    EXPECT_EQ(destination[0], '\0');

    copy_header_field(destination, " \x01\xE3\xFF", 4);
    EXPECT_EQ(std::string(destination), " \x01\xE3\xFF");
}

TEST(ToInt16, ConvertsDecimalTextModulo65536) {
    // A line feed or carriage return is not passed over here, unlike in skip_leading_space.
    // 99999999999 leaves 59391 modulo 65536, and as a signed value that is 59391 - 65536 = -6145.
    struct {
        const char* text;
        int16_t expected;
    } cases[] = {
        {" 42", 42},
        {"\t-12abc", -12},
        {"+7", 7},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"- 5", 0},
        {"\n5", 0},
        {"\r5", 0},
        {"65535", -1},
        {"40000", -25536},
        {"70000", 4464},
        {"-32768", -32768},
        {"99999999999", -6145}, // wraps, no overflow
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_int16(c.text), c.expected) << '"' << c.text << '"';
    }
}

} // namespace
