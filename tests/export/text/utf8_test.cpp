/*
 * Checks that broken UTF-8 is repaired in the same way by appending to a string and by returning a
 * new one, and that the validity test agrees with both. A table covers the ill-formed shapes, then
 * a sweep puts every byte value at every place of an ASCII text. The last test goes the other way,
 * from code points to bytes.
 */
#include "export/text/utf8.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace exporter;

namespace {

const std::string FFFD(REPLACEMENT_CHARACTER);

// Bytes that could still begin a character are replaced together, so F0 9F 98 before an "x" gives
// one replacement. In E0 9F 80 the second byte cannot follow E0, so each of the three is replaced
// by itself.
TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct repair {
        const char* name;
        std::string bytes;
        std::string repaired;
    };
    const std::vector<repair> cases = {
        {"ASCII stays", "plain text", "plain text"},
        {"two, three and four bytes stay", "\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x98\xBA\xF0\x9F\x98\x80"},
        {"the lowest three-byte character stays", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"a cut four-byte sequence is one", "\xF0\x9F\x98x", FFFD + "x"},
        {"a sequence cut by the end is one", "a\xE1\x80", "a" + FFFD},
        {"an overlong two-byte form is two", "\xC0\xAF", FFFD + FFFD},
        {"an overlong three-byte form is three", "\xE0\x9F\x80", FFFD + FFFD + FFFD},
        {"a surrogate is three", "\xED\xA0\x80", FFFD + FFFD + FFFD},
        {"past U+10FFFF is four", "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
        {"stray continuation bytes are one each", "\x80\xBF", FFFD + FFFD},
        {"bytes that lead nothing are one each", "\xFE\xFF\xC1", FFFD + FFFD + FFFD},
    };
    for (const repair& c : cases) {
        SCOPED_TRACE(c.name);
        // Text already in the string must survive the append.
        std::string out = "before|";
        append_utf8_repaired(out, c.bytes);
        EXPECT_EQ(out, "before|" + c.repaired);
        EXPECT_EQ(valid_utf8(c.bytes), c.repaired);
        // Valid means that the repair changes nothing.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.repaired == c.bytes);
    }
}

// The repair passes over ASCII many bytes at a time: every byte value, at every place in a step
// and after it, must still be seen.
TEST(Utf8, RepairSeesEveryNonAsciiByteAtEveryPlace) {
    constexpr size_t LENGTH = 43;
    for (size_t place = 0; place < LENGTH; ++place) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            std::string text(LENGTH, 'a');
            text[place] = static_cast<char>(byte);
            std::string expected = text;
            // Between ASCII letters a byte from 0x80 up is never a whole character, whether it
            // leads or continues one, so it always becomes exactly one replacement.
            if (byte >= 0x80) {
                expected.replace(place, 1, FFFD);
            }
            std::string out = "before|";
            append_utf8_repaired(out, text);
            ASSERT_EQ(out, "before|" + expected) << "byte " << byte << " at " << place;
            ASSERT_EQ(is_valid_utf8(text), byte < 0x80) << "byte " << byte << " at " << place;
        }
    }
}

// Several values sit on the edge of a length: 0x7F is the last in one byte, 0x7FF the last in two.
TEST(Utf8, CodePointsAreWrittenInTheirShortestForm) {
    const std::vector<std::pair<char32_t, std::string>> cases = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x263A, "\xE2\x98\xBA"},
        {0xFFFD, FFFD},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [c, bytes] : cases) {
        std::string out = "x";
        append_code_point(out, c);
        EXPECT_EQ(out, "x" + bytes) << static_cast<uint32_t>(c);
    }
}

} // namespace
