/*
 * Checks how the five-byte records of an index file are counted, and how index_conferences stores
 * the counts in a conference table. The counting prints to the console, so most tests run it in a
 * child and can compare that text as well as the numbers. A stream that fails on purpose goes
 * straight to count_index_stream, which takes an open file.
 */
#include "child_process.h"
#include "faulty_stream.h"
#include "files.h"
#include "packet/index_file.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct IndexFile : ::testing::Test {
    temp_dir dir;
    scoped_current_directory inside{dir.path};
};

TEST_F(IndexFile, CountsRecordsUpToFiveEndMarks) {
    const std::string Z(1, '\x1A');
    // Seven bytes are one record of five and a rest of two, hence 2. Counting stops at the first
    // record made of five 0x1A bytes, so the "ccccc" behind one is not counted.
    struct {
        std::string contents;
        int expected;
    } cases[] = {
        {"", 0},
        {std::string(7, 'x'), 2},      // a short last record counts
        {std::string(10, 'x') + Z, 2}, // a lone end mark adds nothing
        {"aaaaa" + std::string(5, '\x1A') + "ccccc", 1},
        {Z + Z + Z + Z + std::string(1, '\0'), 1}, // an end mark among data is data
        {std::string(5, '\xFF'), 1},
        {std::string(5 * 300, 'r'), 300},
    };
    for (const auto& c : cases) {
        write_file("000.ndx", c.contents);
        child_result counted = run_in_child([&] {
            EXPECT_EQ(count_index_records(0), c.expected) << c.contents.size() << " bytes";
        });
        EXPECT_EQ(counted.status, 0) << counted.console;
    }
}

TEST_F(IndexFile, TheCountWrapsAt65536Records) {
    // One record more than 65536, so the count comes round to 1.
    write_file("001.ndx", std::string(5 * 65537, 'r'));
    EXPECT_EQ(run_in_child([] { EXPECT_EQ(count_index_records(1), 1); }).status, 0);
}

TEST(IndexStream, AReadErrorMidwayEndsTheCountAsTheFileEndWould) {
    // Fails 12 bytes in: the third record is cut short, and counts as a short one does.
    faulty_source source{std::string(50, 'r'), 12};
    FILE* file = open_faulty_stream(&source);
    // The 12 bytes are 5 + 5 + 2, hence 3, although the source holds ten records.
    EXPECT_EQ(count_index_stream(file), 3);
    std::fclose(file);
}

TEST_F(IndexFile, NamesTheFileWithThreeDigitsAndFindsItInAnyLetterCase) {
    write_file("007.NDX", "12345");
    write_file("1234.ndx", "1234512345");
    write_file("-05.Ndx", "12345");
    child_result shown = run_in_child([] {
        EXPECT_EQ(count_index_records(7), 1);
        EXPECT_EQ(count_index_records(1234), 2);
        EXPECT_EQ(count_index_records(-5), 1);
        EXPECT_EQ(count_index_records(8), 0); // missing: nothing printed
    });
    EXPECT_EQ(shown.status, 0);
    // Three backspaces follow each number, whatever its width, so 1234 leaves its first digit in
    // front of the cursor.
    EXPECT_EQ(shown.console, "007\b\b\b1234\b\b\b-05\b\b\b");
}

TEST_F(IndexFile, AnEntryThatIsNotARegularFileCannotBeOpened) {
    fs::create_symlink("/dev/zero", "000.ndx");
    fs::create_directory("001.ndx");
    child_result shown = run_in_child([] {
        EXPECT_EQ(count_index_records(0), 0);
        EXPECT_EQ(count_index_records(1), 0);
    });
    EXPECT_EQ(shown.console, "");
}

TEST_F(IndexFile, ThePassSetsEveryCountAndBlanksItsLine) {
    write_file("000.ndx", std::string(15, 'r'));
    write_file("002.ndx", std::string(5, 'r'));
    conference_table table{};
    table.used = 4;
    table.entries[0].number = 0;
    table.entries[1].number = 1; // no index file
    table.entries[2].number = 2;
    table.entries[3].number = 0; // the same file twice
    child_result shown = run_in_child([&] {
        index_conferences(table);
        // Checked in the child, because its changes to the table do not come back to this process.
        EXPECT_EQ(table.entries[0].message_count, 3);
        EXPECT_EQ(table.entries[1].message_count, 0);
        EXPECT_EQ(table.entries[2].message_count, 1);
        EXPECT_EQ(table.entries[3].message_count, 3);
    });
    EXPECT_EQ(shown.status, 0);
    // Conference 1 has no file and leaves no trace here. Heading and number take 24 columns, so
    // the 30 blanks after the carriage return cover them.
    EXPECT_EQ(shown.console,
              "Indexing conference: 000\b\b\b002\b\b\b000\b\b\b\r" + std::string(30, ' '));

    table.used = 0;
    EXPECT_EQ(run_in_child([&] { index_conferences(table); }).console,
              "Indexing conference: \r" + std::string(30, ' '));
}

} // namespace
