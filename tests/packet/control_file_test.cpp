/*
 * Checks how read_control_file turns the lines of a CONTROL.DAT into a packet_info and a
 * conference_table. Each test hands text to the fixture's read, which writes the file into a
 * temporary current directory and parses it, and then compares info and the table, mostly through
 * names. One info and one table serve a whole test, so a later read must also clear what an
 * earlier one stored. A failure ends the process, so failing files are read in a child.
 */
#include "child_process.h"
#include "files.h"
#include "packet/control_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Lines 1 to 11 of a control file, each ended by `end`.
std::string head(const std::string& end = "\r\n") {
    std::string out;
    for (const char* line : {"SAMPLE BOARD", "Springfield", "555-0100", "SYSOP", "0,SAMPLE",
                             "06-15-1993,21:05:33", "SAMPLE USER", "", "0", "0", "2"}) {
        out += std::string(line) + end;
    }
    return out;
}

struct control_fixture : ::testing::Test {
    // Must stay before `inside`, which is built from its path. Members go away in reverse order,
    // so the directory scope ends before the temporary directory does.
    temp_dir dir;
    scoped_current_directory inside{dir.path};
    packet_info info{};
    conference_table table{};

    void read(const std::string& contents) {
        write_file("CONTROL.DAT", contents);
        read_control_file(info, table);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < table.used; ++i) {
            out.push_back(std::to_string(table.entries[i].number) + "/" + table.entries[i].name);
        }
        return out;
    }
};

using ControlFile = control_fixture;

TEST_F(ControlFile, ReadsTheLayoutAndTheConferencePairs) {
    read(head() + "0\r\nMAIN\r\n1\r\n   CHAT  \t\r\n");
    EXPECT_STREQ(info.bbs_name, "SAMPLE BOARD");
    EXPECT_STREQ(info.bbs_location, "Springfield");
    EXPECT_STREQ(info.bbs_phone, "555-0100");
    EXPECT_STREQ(info.packet_date, "06-15-1993");
    EXPECT_STREQ(info.packet_time, "21:05:33");
    EXPECT_STREQ(info.user_name, "SAMPLE USER");
    EXPECT_EQ(info.conference_count, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"0/MAIN", "1/CHAT"}));
    EXPECT_EQ(table.entries[0].message_count, 0);
    EXPECT_EQ(table.entries[1].message_count, 0);
}

TEST_F(ControlFile, LineFeedAndCarriageReturnLineFeedFilesReadTheSame) {
    read(head("\n") + "0\nMAIN\n1\nCHAT\n");
    packet_info lf = info;
    std::vector<std::string> lf_names = names();
    read(head("\r\n") + "0\r\nMAIN\r\n1\r\nCHAT\r\n");
    // Compares the bytes behind each terminator too, so no remains of other text may stay there.
    EXPECT_EQ(std::memcmp(&lf, &info, sizeof info), 0);
    EXPECT_EQ(lf_names, names());
}

TEST_F(ControlFile, CtrlZEndsTheFileWhereverItStands) {
    // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it.
    read(head() + "0\r\nMAIN\r\n\x1A"
                  "1\r\nCHAT\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"0/MAIN"});
    // A Ctrl-Z inside line 1 ends the file there: nothing after it is read.
    read("BOARD\x1AName\r\nSpringfield\r\n");
    EXPECT_STREQ(info.bbs_name, "BOARD");
    EXPECT_STREQ(info.bbs_location, "");
    EXPECT_EQ(table.used, 0);
}

TEST_F(ControlFile, ACarriageReturnNotBeforeALineFeedStaysInTheLine) {
    read("ONE\rTWO\r\nWHERE\r\r\n");
    EXPECT_STREQ(info.bbs_name, "ONE\rTWO");
    EXPECT_STREQ(info.bbs_location, "WHERE"); // trimmed as white space at the end
}

TEST_F(ControlFile, LongLinesComeIn128CharacterPiecesThatEachCountAsALine) {
    // 200 characters: a 128-character piece (cut to the name's 79) and a 72-character one.
    read(std::string(128, 'N') + std::string(72, 'L') + "\r\nPHONE\r\n");
    EXPECT_EQ(std::string(info.bbs_name), std::string(79, 'N'));
    EXPECT_EQ(std::string(info.bbs_location), std::string(72, 'L'));
    EXPECT_STREQ(info.bbs_phone, "PHONE");

    // Exactly 128 characters: the line feed alone is one more, empty line.
    read(std::string(128, 'N') + "\r\nPHONE\r\n");
    EXPECT_STREQ(info.bbs_location, "Not provided.");
    EXPECT_STREQ(info.bbs_phone, "PHONE");

    // Where a number line is expected, that empty piece ends the list.
    read(head() + "0\r\n" + std::string(128, 'M') + "\r\n1\r\nCHAT\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{"0/MMMMMMMMMMMMMMM"});
}

TEST_F(ControlFile, FieldsAndTheirSubstitutes) {
    struct {
        std::vector<std::string> lines;
        std::string name, location, date, time, user;
        int count;
    } cases[] = {
        {{"", " \t ", "", "", "", "03-14-2015,09:26:53", "", "", "", "", "  5"},
         "",
         "Not provided.",
         "03-14-2015",
         "09:26:53",
         "",
         5},
        {{"B", "", "P", "", "", "07-01-2026 02:44", "U", "", "", "", "many"},
         "B",
         "Not provided.",
         "07-01-2026",
         "02:44",
         "U",
         0},
        {{"B", "L", "P", "", "", "12-20", "U", "", "", "", "-3"}, "B", "L", "12-20", "", "U", -3},
        {{"B", "L", "P", "", "", "12-20-2026,", "U", "", "", "", "1"},
         "B",
         "L",
         "12-20-2026",
         "",
         "U",
         1},
        // The file ends before line 11: what is missing stays empty, the count is 0.
        {{"B"}, "B", "", "", "", "", 0},
        {{"B", "L", "P", "", "", "01-02-2003,04:05"}, "B", "L", "01-02-2003", "04:05", "", 0},
    };
    for (const auto& c : cases) {
        std::string contents;
        for (const std::string& line : c.lines) {
            contents += line + "\r\n";
        }
        read(contents);
        EXPECT_EQ(info.bbs_name, c.name) << contents;
        EXPECT_EQ(info.bbs_location, c.location) << contents;
        EXPECT_EQ(info.packet_date, c.date) << contents;
        EXPECT_EQ(info.packet_time, c.time) << contents;
        EXPECT_EQ(info.user_name, c.user) << contents;
        EXPECT_EQ(info.conference_count, c.count) << contents;
        EXPECT_EQ(table.used, 0) << contents;
    }
}

TEST_F(ControlFile, ContentLongerThanItsFieldIsCutToTheField) {
    // Each line here is shorter than 128 characters and comes in one piece, so the cuts are made
    // by the fields. Of the 60 D's the date keeps 10 and the time 8.
    read(std::string(100, 'N') + "\r\n" + std::string(100, 'L') + "\r\n" + std::string(40, 'P') +
         "\r\n\r\n\r\n" + std::string(60, 'D') + "\r\n" + std::string(40, 'U') +
         "\r\n\r\n\r\n\r\n1\r\n7\r\n" + std::string(30, 'C') + "\r\n");
    EXPECT_EQ(std::string(info.bbs_name), std::string(79, 'N'));
    EXPECT_EQ(std::string(info.bbs_location), std::string(79, 'L'));
    EXPECT_EQ(std::string(info.bbs_phone), std::string(25, 'P'));
    EXPECT_EQ(std::string(info.packet_date), std::string(10, 'D'));
    EXPECT_EQ(std::string(info.packet_time), std::string(8, 'D'));
    EXPECT_EQ(std::string(info.user_name), std::string(25, 'U'));
    EXPECT_EQ(names(), std::vector<std::string>{"7/" + std::string(15, 'C')});
}

TEST_F(ControlFile, NumberLinesFollowDecimalInputRules) {
    // Text after the digits is dropped, leading white space and a sign are accepted, and 70000
    // becomes 70000 - 65536 = 4464. An empty name line is a valid name, and a repeated number
    // makes a new entry.
    read(head() + "7 MAIN\r\nA\r\n\t+12\r\nB\r\n-1\r\nC\r\n70000\r\nD\r\n\x0B"
                  "5\r\n\r\n"
                  "5\r\nE\r\n5\r\nE\r\n");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"7/A", "12/B", "-1/C", "4464/D", "5/", "5/E", "5/E"}));
}

TEST_F(ControlFile, TheListEndsAtTheFirstLineThatIsNotANumber) {
    read(head() + "0\r\nMAIN\r\n"); // the end of the file
    EXPECT_EQ(names(), std::vector<std::string>{"0/MAIN"});
    // Each of these stands where a number is due. A plain conversion would make 0 of "MAIN" and
    // carry on, so the reader has to tell a line without digits from a real 0.
    for (const char* end : {"\r\n", "   \t\r\n", "MAIN\r\n", "-\r\n", "+ 4\r\n"}) {
        read(head() + "0\r\nMAIN\r\n" + end + "1\r\nCHAT\r\n");
        EXPECT_EQ(names(), std::vector<std::string>{"0/MAIN"}) << '"' << end << '"';
    }
}

TEST_F(ControlFile, TheListStopsAtTheTableCapacity) {
    std::string contents = head();
    // Pair i is named C followed by i, so C6549 in the last slot means a capacity of 6550, with
    // the last 450 pairs dropped.
    for (int i = 0; i < 7000; ++i) {
        contents += std::to_string(i) + "\r\nC" + std::to_string(i) + "\r\n";
    }
    read(contents);
    ASSERT_EQ(table.used, CONFERENCE_CAPACITY);
    EXPECT_STREQ(table.entries[CONFERENCE_CAPACITY - 1].name, "C6549");
}

TEST_F(ControlFile, FailuresEndTheRunWithTheirMessage) {
    // No file has been written yet. The child is needed because the reader ends its process, which
    // would stop the whole test run.
    child_result missing = run_in_child([&] { read_control_file(info, table); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.console, "\n\tRequired file CONTROL.DAT not found.");

    // The 1 has no name line after it, which is an error, whereas a file that ends before a number
    // line is complete.
    write_file("CONTROL.DAT", head() + "0\r\nMAIN\r\n1\r\n");
    child_result corrupted = run_in_child([&] { read_control_file(info, table); });
    EXPECT_EQ(corrupted.status, 1);
    EXPECT_EQ(corrupted.console, "\n\tCorrupted conference name in CONTROL.DAT.");

    // A number line ended by Ctrl-Z has no name line either.
    write_file("CONTROL.DAT", head() + "0\r\n\x1A"
                                       "MAIN\r\n");
    EXPECT_EQ(run_in_child([&] { read_control_file(info, table); }).status, 1);
}

} // namespace
