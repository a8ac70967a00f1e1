/*
 * Checks the index over HEADERS.DAT and the sections read through it. Each test writes its
 * contents to a real file with headers_file, which opens it and builds a headers_dat from the
 * blocks that hold message headers and the number of messages. read_section() then looks up a
 * message's offset and fills a header_section, from which value() takes a single key. The later
 * tests vary the size of the reads and go past the limits on sections and on bytes.
 */
#include "export/reader/headers_dat.h"
#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using exporter::header_blocks;
using exporter::header_key;
using exporter::header_section;
using exporter::headers_dat;

// A header at every block below 64 KiB.
header_blocks every_block() {
    // Blocks are 128 bytes, so an offset divided by 128 is its index here: 0x80 is block 1, and
    // 512 blocks reach up to 65536.
    return header_blocks(512, true);
}

// HEADERS.DAT of `contents`, on disk as an unpacked packet holds it, and its index.
class headers_file {
  public:
    // The defaults accept any section at a multiple of 128 below 64 KiB, so a test that is not
    // about this choice can leave them out.
    explicit headers_file(const std::string& contents, const header_blocks& blocks = every_block(),
                          size_t messages = 512,
                          size_t read_size = headers_dat::DEFAULT_READ_SIZE) {
        // The contents must be on disk before the directory is opened and searched for them, and
        // the index is built last, from the descriptor kept in files_.
        write_file(dir_ / "HEADERS.DAT", contents);
        int fd = open(dir_.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        files_ = exporter::open_packet_files(fd);
        // The directory's descriptor is closed at once; later reads go through what files_ holds.
        close(fd);
        index_ = headers_dat(files_.headers, blocks, messages, read_size);
    }

    bool read_section(uint64_t offset, header_section& section) {
        return index_.read_section(offset, section);
    }
    const headers_dat& index() const { return index_; }

  private:
    // Members are destroyed in reverse order, so the index and the open files are gone before the
    // directory is removed.
    temp_dir dir_;
    exporter::packet_files files_;
    headers_dat index_;
};

// The value of `key` in the section of `offset`, "-" when it has none.
std::string value(headers_file& file, uint64_t offset, header_key key) {
    header_section section;
    // The result is ignored on purpose: a section that is not found leaves the new header_section
    // empty, and the key then reads as "-".
    file.read_section(offset, section);
    const std::string* found = section.get(key);
    return found == nullptr ? "-" : *found;
}

TEST(HeadersDat, SectionsAreFoundByTheirHexadecimalOffset) {
    // The names use both cases of the hex digits, and 1A80 comes before 1a00, so the sections need
    // not be sorted by offset.
    headers_file file("Subject: before any section\n"
                      "[80]\r\nSubject: at 128\r\n\r\n"
                      "[1A80]\nSubject: at 6784\n"
                      "[1a00]\nSubject: at 6656\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "at 128");
    EXPECT_EQ(value(file, 0x1A80, header_key::subject), "at 6784");
    EXPECT_EQ(value(file, 0x1A00, header_key::subject), "at 6656");
    header_section section;
    EXPECT_FALSE(file.read_section(0, section));
    EXPECT_FALSE(file.read_section(0x100, section));
}

TEST(HeadersDat, KeysEndAtTheFirstColonOrEqualsAndBothSidesAreTrimmed) {
    // The subject is split at its colon although an equals sign follows, and To at its equals sign
    // although a colon follows. References has no separator at all, so it sets nothing.
    headers_file file("[80]\n"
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
    // The line of three blanks ends the value, and the indented line after it has nothing left to
    // continue. Likewise the line under Unused-Key goes with that key and must not be added to the
    // subject above.
    headers_file file("[80]\n"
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
    // The first two lines differ from the known keys in case and are passed over, so they do not
    // count as the first of their key. A later Sender is dropped together with its continuation
    // line, which must not end up on the value already kept.
    headers_file file("[80]\n"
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
    // The parts are read as if one followed the other: the first Subject still wins, while To,
    // which only the second part has, is added.
    headers_file file("[80]\nSubject: first\n"
                      "[100]\nSubject: other\n"
                      "[80]\nSubject: second\nTo: from the second part\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "first");
    EXPECT_EQ(value(file, 0x80, header_key::to), "from the second part");
    EXPECT_EQ(value(file, 0x100, header_key::subject), "other");
}

TEST(HeadersDat, LinesUnderABadSectionNameBelongToNoMessage) {
    // Text after the bracket makes [80] trailing an ordinary line, and section 80 goes on. [zz],
    // [] and the 17 hex digits, which need more than 64 bits, are whole names without a usable
    // offset: they close the section before them and their lines are lost.
    headers_file file("[80]\nSubject: kept\n"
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
    headers_file file("[80]\nSubject: one\nTo: two\n[100]\nSubject: three\n");
    // One object serves all three reads, so each read has to clear what the last one left, and a
    // read that finds nothing must clear it as well.
    header_section section;
    ASSERT_TRUE(file.read_section(0x80, section));
    ASSERT_TRUE(file.read_section(0x100, section));
    EXPECT_EQ(section.get(header_key::to), nullptr);
    EXPECT_FALSE(file.read_section(0x180, section));
    EXPECT_EQ(section.get(header_key::subject), nullptr);
}

TEST(HeadersDat, TheSectionsAreTheSameWhateverPiecesTheFileIsReadIn) {
    // Blanks after [80] are allowed, but [100] ends in two CRs, of which one is dropped and the
    // other spoils the name, so its To line falls to 0x80. The name of 300 letters closes that
    // section. Twenty-two digits, mostly leading zeros, still give 0x180, and the last line has to
    // count without a line end.
    const std::string contents = "Subject: before any section\r\n"
                                 "[80] \t\r\nSubject: at 128\r\nReferences: <a@x>\r\n  <b@x>\r\n"
                                 "[100]\r\r\nTo: still 128, that was no name\r\n"
                                 "[" +
                                 std::string(300, 'x') +
                                 "]  \r\nTo: under a bad name\r\n"
                                 "[0000000000000000000180]\nSubject: at 384\n"
                                 "[200]\nSubject: at 512, no line end";
    const std::vector<uint64_t> offsets = {0x80, 0x100, 0x180, 0x200};
    const std::vector<header_key> keys = {header_key::subject, header_key::to,
                                          header_key::references};
    // The values come out offset by offset with the three keys inside each, twelve in all, in the
    // order of the expected list below.
    auto all_values = [&](headers_file& file) {
        std::vector<std::string> out;
        for (uint64_t offset : offsets) {
            for (header_key key : keys) {
                out.push_back(value(file, offset, key));
            }
        }
        return out;
    };
    headers_file whole(contents);
    std::vector<std::string> expected = all_values(whole);
    EXPECT_EQ(expected, (std::vector<std::string>{"at 128", "still 128, that was no name",
                                                  "<a@x> <b@x>", "-", "-", "-", "at 384", "-", "-",
                                                  "at 512, no line end", "-", "-"}));
    // Small reads cut through names, line ends and continuation lines, so nothing may depend on a
    // line arriving whole.
    for (size_t read_size : {1, 2, 3, 5, 16, 301, 302}) {
        headers_file pieces(contents, every_block(), 512, read_size);
        EXPECT_EQ(all_values(pieces), expected) << read_size;
    }
}

TEST(HeadersDat, OnlyTheSectionsOfMessagesAreNotedAndTwoForEachAndAFewThousandMore) {
    // Eight blocks cover the offsets up to 0x380, so 0x400 is past the end. 0x100 is a block
    // without a message, and 0x181 is not at the start of a block.
    header_blocks blocks(8, false);
    blocks[1] = blocks[3] = true; // messages at 0x80 and 0x180
    std::string named_again;
    // With the first two, 4100 sections: two for each message and 4096 more.
    for (int i = 0; i < 4098; ++i) {
        named_again += "[180]\n";
    }
    // Of the five different names, 0x80 and 0x180 are accepted. With the 4098 repeats that makes
    // 4100, which is 2 * 2 + 4096, so the second [80] is one too many for an index made for two
    // messages.
    const std::string contents = "[80]\nSubject: a\n"
                                 "[100]\nSubject: no message here\n"
                                 "[181]\nSubject: inside a block\n"
                                 "[180]\nSubject: c\n"
                                 "[400]\nSubject: past the messages\n" +
                                 named_again + "[80]\nTo: one section too many\n";
    headers_file file(contents, blocks, 2);
    EXPECT_EQ(value(file, 0x80, header_key::subject), "a");
    EXPECT_EQ(value(file, 0x80, header_key::to), "-");
    EXPECT_EQ(value(file, 0x100, header_key::subject), "-");
    EXPECT_EQ(value(file, 0x180, header_key::subject), "c");
    EXPECT_EQ(file.index().pieces(), 4100u);
    std::vector<uint64_t> noted;
    size_t at = 0;
    uint64_t offset = 0;
    // next_offset() moves the cursor forward itself and returns false at the end. Each offset is
    // given once, although 0x180 was noted thousands of times.
    while (file.index().next_offset(at, offset)) {
        noted.push_back(offset);
    }
    EXPECT_EQ(noted, (std::vector<uint64_t>{0x80, 0x180}));
    // Counting three messages raises the limit to 4102, and the same second [80] now fits.
    headers_file more(contents, blocks, 3);
    EXPECT_EQ(value(more, 0x80, header_key::to), "one section too many");
}

TEST(HeadersDat, OfAMessagesSectionsTheFirst64KiBAreRead) {
    // A filler line is 1011 bytes, so filler() returns whole lines that come to at most the size
    // asked for and fall short by less than one line.
    const std::string filler_line = "X-Filler: " + std::string(1000, 'f') + "\n";
    auto filler = [&](size_t bytes) {
        std::string out;
        while (out.size() + filler_line.size() <= bytes) {
            out += filler_line;
        }
        return out;
    };
    const size_t limit = exporter::SECTION_LIMIT;
    // For 0x80 the filler comes to 65 lines or 65715 bytes, past the limit of 65536, so the To
    // after it is not reached. The two parts of 0x180 share one limit: the first takes about half,
    // To still fits, and the second filler pushes Organization out.
    headers_file file("[80]\nSubject: early\n" + filler(limit + 1000) + "To: too late\n" +
                      "[100]\nSubject: " + std::string(limit + 100, 's') + "\n" + "[180]\n" +
                      filler(limit / 2) + "[200]\nSubject: between\n" +
                      "[180]\nTo: in the second part\n" + filler(limit / 2 + 1000) +
                      "Organization: past the limit\n" +
                      // A name line of any length still closes the section before it.
                      "[200]\nSubject: x\n[" + std::string(2 * limit, 'x') +
                      "]\nOrganization: under the bad name\n");
    EXPECT_EQ(value(file, 0x80, header_key::subject), "early");
    EXPECT_EQ(value(file, 0x80, header_key::to), "-");
    // A value that crosses the limit is cut and not dropped: the key and its separator use up a
    // few bytes, so slightly less than the limit remains.
    EXPECT_LT(value(file, 0x100, header_key::subject).size(), limit);
    EXPECT_GT(value(file, 0x100, header_key::subject).size(), limit - 100);
    EXPECT_EQ(value(file, 0x180, header_key::to), "in the second part");
    EXPECT_EQ(value(file, 0x180, header_key::organization), "-");
    EXPECT_EQ(value(file, 0x200, header_key::subject), "between");
    // The bad name is twice as long as the limit and still has to be recognised as a name, or its
    // Organization line would be given to 0x200.
    EXPECT_EQ(value(file, 0x200, header_key::organization), "-");
}

} // namespace
