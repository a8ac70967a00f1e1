/*
 * Checks that read_text_block and read_header_record deliver full 128-byte blocks with result 0,
 * and give 1 when the stream ends or fails before that. Text goes to the caller's buffer, headers
 * to the shared header_buffer.
 */
#include "faulty_stream.h"
#include "packet/message_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

FILE* memory_file(const std::string& contents) {
    FILE* file = tmpfile();
    std::fwrite(contents.data(), 1, contents.size(), file);
    // Goes back to the start, and C requires such a step between writing and reading one stream.
    // The caller closes the file, which also deletes it.
    std::rewind(file);
    return file;
}

TEST(ReadTextBlock, ReadsWholeBlocksWhateverBytesTheyHold) {
    // 0x1A ends a control file, and 0xFF can be mistaken for EOF in a char; here both are plain
    // data.
    std::string blocks = std::string(128, '\x1A') + std::string(128, '\xFF');
    blocks[5] = '\0';
    blocks[6] = '\xE3';
    FILE* file = memory_file(blocks);
    unsigned char block[128];
    EXPECT_EQ(read_text_block(file, block), 0);
    EXPECT_EQ(std::memcmp(block, blocks.data(), 128), 0);
    EXPECT_EQ(read_text_block(file, block), 0);
    EXPECT_EQ(std::memcmp(block, blocks.data() + 128, 128), 0);
    EXPECT_EQ(read_text_block(file, block), 1);
    std::fclose(file);
}

TEST(ReadTextBlock, AShortBlockFailsAndKeepsWhatWasRead) {
    for (bool read_error : {false, true}) {
        faulty_source source{std::string(read_error ? 200 : 30, 't'), 30};
        FILE* file = read_error ? open_faulty_stream(&source) : memory_file(source.contents);
        unsigned char block[128];
        // A known filler shows which bytes were left alone: 30 are read and 98 stay untouched.
        std::memset(block, 'o', sizeof block);
        EXPECT_EQ(read_text_block(file, block), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 128),
                  std::string(30, 't') + std::string(98, 'o'));
        std::fclose(file);
    }
}

TEST(ReadHeaderRecord, FillsTheHeaderBufferOrFailsOnAShortRecord) {
    std::string header(128, 'h');
    header[0] = '+';
    FILE* file = memory_file(header + std::string(50, 'x'));
    EXPECT_EQ(read_header_record(file), 0);
    EXPECT_EQ(header_buffer.status, '+');
    EXPECT_EQ(std::memcmp(&header_buffer, header.data(), 128), 0);
    EXPECT_EQ(read_header_record(file), 1);
    std::fclose(file);

    // The 300 bytes would fill two records, so the second result comes from the error at byte 200.
    faulty_source source{std::string(300, 'h'), 200};
    FILE* failing = open_faulty_stream(&source);
    EXPECT_EQ(read_header_record(failing), 0);
    EXPECT_EQ(read_header_record(failing), 1); // fails 72 bytes into the second record
    std::fclose(failing);
}

} // namespace
