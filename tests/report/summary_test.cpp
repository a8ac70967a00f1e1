/*
 * Checks the section that describes a packet at the head of the report, byte for byte and for
 * awkward values. Each case fills a packet_info, lets a child process write the summary into a
 * temporary current directory, and reads messages.txt back. The child keeps a run that ends in an
 * error from ending the tests.
 */
#include "child_process.h"
#include "files.h"
#include "report/summary.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

packet_info sample_info(int16_t conferences) {
    // Zeroed first, so fields not set below are empty or 0.
    packet_info info{};
    std::strcpy(info.bbs_name, "SAMPLE BOARD");
    std::strcpy(info.bbs_location, "Springfield");
    std::strcpy(info.bbs_phone, "555-0100");
    std::strcpy(info.packet_date, "06-15-1993");
    std::strcpy(info.packet_time, "21:05:33");
    std::strcpy(info.user_name, "SAMPLE USER");
    info.conference_count = conferences;
    return info;
}

const std::string HYPHENS(70, '-');

report_stream report;

struct Summary : ::testing::Test {
    temp_dir dir;
    scoped_current_directory inside{dir.path};

    // Fails the test if the child did not end with status 0, and returns the whole report.
    // Repeated calls within one test replace the report of the call before.
    std::string summary_of(const packet_info& info) {
        child_result run = run_in_child([&] {
            write_packet_summary(info, &report);
            // The stream is buffered: without the close, the text could still be in memory when
            // the child ends.
            close_report(&report);
        });
        EXPECT_EQ(run.status, 0) << run.console;
        return read_file("messages.txt");
    }
};

TEST_F(Summary, WritesTheSectionWithDosLineEnds) {
    EXPECT_EQ(summary_of(sample_info(2)), "\r\n" + HYPHENS +
                                              "\r\n"
                                              "        BBS Name: SAMPLE BOARD\r\n"
                                              "    BBS Location: Springfield\r\n"
                                              "BBS Phone Number: 555-0100\r\n"
                                              "     Packet Date: 06-15-1993\r\n"
                                              "     Packet Time: 21:05:33\r\n"
                                              "       User Name: SAMPLE USER\r\n"
                                              "\r\n"
                                              "You have access to 2 conferences.\r\n"
                                              "\r\n" +
                                              HYPHENS + "\r\n");
}

// The count is signed here and printed with its sign, down to the 16-bit minimum. Only exactly 1
// drops the final "s".
TEST_F(Summary, OnlyACountOfOneTakesTheSingular) {
    struct {
        int16_t count;
        const char* line;
    } cases[] = {{1, "You have access to 1 conference.\r\n"},
                 {0, "You have access to 0 conferences.\r\n"},
                 {-1, "You have access to -1 conferences.\r\n"},
                 {-32768, "You have access to -32768 conferences.\r\n"}};
    for (const auto& c : cases) {
        EXPECT_NE(summary_of(sample_info(c.count)).find(c.line), std::string::npos) << c.count;
    }
}

TEST_F(Summary, ValuesAreWrittenAsTheyStand) {
    packet_info info = sample_info(2);
    info.bbs_phone[0] = '\0';
    // The name must pass through as data. Used as a format, its "%s" would ask for an argument,
    // and the lone carriage return must not gain a line feed.
    std::strcpy(info.bbs_name, "100% %s\rBOARD");
    std::string report = summary_of(info);
    EXPECT_NE(report.find("\r\nBBS Phone Number: \r\n"), std::string::npos);
    EXPECT_NE(report.find("        BBS Name: 100% %s\rBOARD\r\n"), std::string::npos);
}

// The link itself is replaced, not written through, so its target keeps its contents.
TEST_F(Summary, ReplacesAnEntryThatThePacketBroughtUnderTheReportName) {
    write_file(dir / "outside.txt", "keep me");
    fs::create_symlink(dir / "outside.txt", "messages.txt");
    summary_of(sample_info(2));
    EXPECT_FALSE(fs::is_symlink("messages.txt"));
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep me");

    // Far longer than a summary and made of a letter that the summary lacks: any remainder of the
    // old file would be found.
    write_file("messages.txt", std::string(10000, 'x'));
    EXPECT_EQ(summary_of(sample_info(2)).find('x'), std::string::npos);
}

TEST_F(Summary, AReportThatCannotBeCreatedEndsTheRun) {
    // A directory with an entry in it can be neither unlinked nor removed as empty, so the name
    // stays taken and the report cannot be created.
    fs::create_directory("messages.txt");
    fs::create_directory("messages.txt/inside");
    child_result run = run_in_child([] { write_packet_summary(sample_info(1), &report); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, "\n\tUnable to open MESSAGES.TXT for output.");
}

} // namespace
