#include "packet/message_file.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

FILE* memory_file(const std::string& contents) {
    FILE* file = tmpfile();
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::rewind(file);
    return file;
}

// A stream whose reads fail with EIO once `good_bytes` have been read.
struct failing_source {
    std::string contents;
    size_t position;
    size_t good_bytes;
};

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
    failing_source* source = static_cast<failing_source*>(cookie);
    if (source->position >= source->good_bytes) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min(size, source->good_bytes - source->position);
    std::memcpy(buffer, source->contents.data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

FILE* failing_file(failing_source* source) {
    return fopencookie(source, "rb",
                       cookie_io_functions_t{failing_read, nullptr, nullptr, nullptr});
}

TEST(ReadTextBlock, ReadsWholeBlocksWhateverBytesTheyHold) {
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
        failing_source source{std::string(30, 't'), 0, read_error ? 30u : 1000u};
        FILE* file = read_error ? failing_file(&source) : memory_file(source.contents);
        unsigned char block[128];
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

    failing_source source{std::string(300, 'h'), 0, 200};
    FILE* failing = failing_file(&source);
    EXPECT_EQ(read_header_record(failing), 0);
    EXPECT_EQ(read_header_record(failing), 1); // fails 72 bytes into the second record
    std::fclose(failing);
}

} // namespace
