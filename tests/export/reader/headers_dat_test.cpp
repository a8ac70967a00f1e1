#include "export/reader/headers_dat.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using exporter::header_key;
using exporter::header_section;
using exporter::headers_dat;

// The value of `key` in the section of `offset`, "-" when it has none.
std::string value(const headers_dat& file, uint64_t offset, header_key key) {
    header_section section;
    file.read_section(offset, section);
    const std::string* found = section.get(key);
    return found == nullptr ? "-" : *found;
}

TEST(HeadersDat, SectionsAreFoundByTheirHexadecimalOffset) {
    headers_dat file("Subject: before any section\n"
                     "[80]\r\nSubject: at 128\r\n\r\n"
                     "[1A0]\nSubject: at 416\n"
                     "[1a00]\nSubject: at 6656\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "at 128");
    EXPECT_EQ(value(file, 0x1A0, header_key::subject), "at 416");
    EXPECT_EQ(value(file, 0x1A00, header_key::subject), "at 6656");
    header_section section;
    EXPECT_FALSE(file.read_section(0, section));
    EXPECT_FALSE(file.read_section(0x100, section));
}

TEST(HeadersDat, KeysEndAtTheFirstColonOrEqualsAndBothSidesAreTrimmed) {
    headers_dat file("[80]\n"
                     "Utf8 = true\n"
                     "Subject: a = b: c  \n"
                     "To  \t=\t x: y \n"
                     "Organization:\n"
                     "References\n"
                     "  Message-ID: <indented@x>\n");
    EXPECT_EQ(value(file, 0x80, header_key::utf8), "true");
    EXPECT_EQ(value(file, 0x80, header_key::to), "x: y");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "a = b: c");
    // An empty value counts as none.
    EXPECT_EQ(value(file, 0x80, header_key::organization), "-");
    // An indented line never starts a key of its own.
    EXPECT_EQ(value(file, 0x80, header_key::references), "-");
    EXPECT_EQ(value(file, 0x80, header_key::message_id), "-");
}

TEST(HeadersDat, ContinuationLinesJoinWithOneBlankUntilABlankLine) {
    headers_dat file("[80]\n"
                     "References: <a@x>\n"
                     "  <b@x>\n"
                     "\t<c@x>  \n"
                     "   \n"
                     "  <lost@x>\n"
                     "Subject: s\n"
                     "Unused-Key: u\n"
                     "  not the subject's\n");
    EXPECT_EQ(value(file, 0x80, header_key::references), "<a@x> <b@x> <c@x>");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "s");
}

TEST(HeadersDat, TheFirstOfAKeyCountsAndKeysMatchWithTheirExactCase) {
    headers_dat file("[80]\n"
                     "sender: lower case\n"
                     "SUBJECT: upper case\n"
                     "Sender: the board's\n"
                     "Subject: the board's\n"
                     "Sender: an imported mail's\n"
                     "  continued\n"
                     "Subject: an imported mail's\n");
    EXPECT_EQ(value(file, 0x80, header_key::sender), "the board's");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "the board's");
}

TEST(HeadersDat, ASectionNamedTwiceIsMergedInFileOrder) {
    headers_dat file("[80]\nSubject: first\n"
                     "[100]\nSubject: other\n"
                     "[80]\nSubject: second\nTo: from the second part\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "first");
    EXPECT_EQ(value(file, 0x80, header_key::to), "from the second part");
    EXPECT_EQ(value(file, 0x100, header_key::subject), "other");
}

TEST(HeadersDat, LinesUnderABadSectionNameBelongToNoMessage) {
    headers_dat file("[80]\nSubject: kept\n"
                     "[80] trailing\nOrganization: still the section of 80\n"
                     "[zz]\nTo: lost\n"
                     "[]\nTo: lost too\n"
                     "[123456789abcdef01]\nTo: too big\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "kept");
    EXPECT_EQ(value(file, 0x80, header_key::to), "-");
    // A line that is not a whole section name is an ordinary line of the section it is in.
    EXPECT_EQ(value(file, 0x80, header_key::organization), "still the section of 80");
}

TEST(HeadersDat, ASectionReadLeavesNothingOfTheOneBefore) {
    headers_dat file("[80]\nSubject: one\nTo: two\n[100]\nSubject: three\n");
    header_section section;
    ASSERT_TRUE(file.read_section(0x80, section));
    ASSERT_TRUE(file.read_section(0x100, section));
    EXPECT_EQ(section.get(header_key::to), nullptr);
    EXPECT_FALSE(file.read_section(0x180, section));
    EXPECT_EQ(section.get(header_key::subject), nullptr);
}

} // namespace
