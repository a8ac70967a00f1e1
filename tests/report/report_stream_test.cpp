#include "files.h"
#include "report/report_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

report_stream stream; // too large for the stack of a test

TEST(ReportStream, TurnsEveryLineFeedIntoCarriageReturnLineFeedAndNothingElse) {
    temp_dir dir;
    fs::path path = dir / "out.txt";
    open_report_stream(&stream, open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) {
        all_bytes += static_cast<char>(c);
    }
    // Enough text to cross the buffer's end several times.
    for (int i = 0; i < 1000; ++i) {
        for (char c : all_bytes) {
            report_put(&stream, static_cast<unsigned char>(c));
        }
    }
    report_print(&stream, "%s|%d\n", "end", 7);
    ASSERT_EQ(close_report(&stream), 0);

    std::string expected_block = all_bytes;
    expected_block.replace(10, 1, "\r\n");
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        expected += expected_block;
    }
    expected += "end|7\r\n";
    EXPECT_EQ(read_file(path), expected);
}

TEST(ReportStream, KeepsTheFirstWriteFailureUntilItIsClosed) {
    open_report_stream(&stream, open("/dev/full", O_WRONLY));
    for (int i = 0; i < 200000; ++i) {
        report_put(&stream, 'x');
    }
    EXPECT_EQ(stream.error, ENOSPC);
    EXPECT_EQ(close_report(&stream), ENOSPC);

    // A failure in the last flush, at the close, is caught as well.
    open_report_stream(&stream, open("/dev/full", O_WRONLY));
    report_put(&stream, 'x');
    EXPECT_EQ(close_report(&stream), ENOSPC);
}

} // namespace
