#include "files.h"
#include "report/report_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

report_stream stream; // too large for the stack of a test

void write_text(const std::string& text) {
    unsigned char* out = report_reserve(&stream, 2 * text.size());
    report_commit(&stream, put_text(out, text.data(), text.size()));
}

// The rule as plainly as it can be said: every line feed and every `mark` becomes CR LF.
std::string with_crlf(const std::string& text, char mark) {
    std::string out;
    for (char c : text) {
        out += (c == '\n' || c == mark) ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

TEST(ReportStream, TurnsEveryLineFeedIntoCarriageReturnLineFeedAndNothingElse) {
    temp_dir dir;
    fs::path path = dir / "out.txt";
    open_report_stream(&stream, open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    std::string all_bytes;
    for (int c = 0; c < 256; ++c) {
        all_bytes += static_cast<char>(c);
    }
    // Pieces of every length up to 300, enough to cross the buffer's end several times.
    std::string written;
    for (size_t i = 0; written.size() < 3 * REPORT_BUFFER_SIZE; ++i) {
        std::string piece = (all_bytes + all_bytes).substr(i % 256, i % 301);
        write_text(piece);
        written += piece;
    }
    report_print(&stream, "%s|%d\n", "end", 7);
    ASSERT_EQ(close_report(&stream), 0);
    EXPECT_EQ(read_file(path), with_crlf(written, '\n') + "end|7\r\n");
}

TEST(ReportStream, MarkedLinesEndAtEveryMarkAndLineFeedWhereverTheyStand) {
    // Each special byte at every offset, in texts around the scan's word size.
    for (size_t length : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128}) {
        for (size_t at = 0; at < length; ++at) {
            for (char special : {'\xE3', '\n', '\r', '\0'}) {
                std::string text(length, 'a');
                text[at] = special;
                text[length - 1 - at] = '\xE3';
                padded_block block;
                std::memset(&block, '\n', sizeof block); // nothing past the text may count
                std::memcpy(block.text, text.data(), text.size());
                unsigned char out[3 * PADDED_BLOCK_SIZE];
                unsigned char* end = put_marked_lines(out, block, text.size(), 0xE3);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(end - out)),
                          with_crlf(text, '\xE3'))
                    << "length " << length << ", special byte at " << at;
            }
        }
    }
}

TEST(ReportStream, KeepsTheFirstWriteFailureUntilItIsClosed) {
    open_report_stream(&stream, open("/dev/full", O_WRONLY));
    for (int i = 0; i < 2000; ++i) {
        write_text(std::string(100, 'x'));
    }
    EXPECT_EQ(stream.error, ENOSPC);
    EXPECT_EQ(close_report(&stream), ENOSPC);

    // A failure in the last flush, at the close, is caught as well.
    open_report_stream(&stream, open("/dev/full", O_WRONLY));
    write_text("x");
    EXPECT_EQ(close_report(&stream), ENOSPC);
}

} // namespace
