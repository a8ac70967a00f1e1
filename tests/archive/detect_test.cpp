/*
 * Checks which archive kind detect_archive_kind reports for small files made byte by byte.
 * lharc_header builds a well-formed header, which the tests use as it is, damage or cut short;
 * each byte string is written to a file in a temporary directory and detected by its path. The
 * second test settles which kind wins when the bytes fit two.
 */
#include "archive/archive.h"
#include "files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// An LHarc member header of length `length` with method byte `method` and a right checksum.
std::string lharc_header(unsigned char method, int length = 22) {
    std::string header(static_cast<size_t>(length + 2), 'x');
    header[0] = static_cast<char>(length);
    // With length 4 the string has 6 bytes, and putting in these five characters from index 2
    // makes it 7; that is why the six-byte case cuts its header with substr.
    header.replace(2, 5, "-lh?-");
    header[5] = static_cast<char>(method);
    // The sum leaves out the length and checksum bytes and keeps its low 8 bits. For length 4 and
    // method '0' it is 0x2D + 0x6C + 0x68 + 0x30 = 0x131, stored as 0x31.
    unsigned sum = 0;
    for (int i = 2; i < length + 2; ++i) {
        sum += static_cast<unsigned char>(header[static_cast<size_t>(i)]);
    }
    header[1] = static_cast<char>(sum & 0xFF);
    return header;
}

TEST(DetectArchiveKind, TellsTheKindFromTheFirstBytes) {
    std::string bad_sum = lharc_header('5');
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    std::string too_long = lharc_header('5', 200); // L + 2 beyond the 127 bytes read
    struct {
        const char* what;
        std::string bytes;
        archive_kind expected;
    } cases[] = {
        {"empty", "", ARCHIVE_NOT_FOUND},
        {"one byte", "P", ARCHIVE_UNKNOWN},
        {"zip, two bytes", "PK", ARCHIVE_ZIP},
        {"zip, whatever follows", "PK\xFF\xFF garbage", ARCHIVE_ZIP},
        {"arj", "\x60\xEA", ARCHIVE_ARJ},
        {"zoo, three bytes", "ZOO", ARCHIVE_ZOO},
        {"zo", "ZO", ARCHIVE_UNKNOWN},
        {"arc, 25 bytes", "\x1A" + std::string(24, '\x08'), ARCHIVE_ARC},
        {"arc, 24 bytes", "\x1A" + std::string(23, '\x08'), ARCHIVE_UNKNOWN},
        {"-lh0-", lharc_header('0'), ARCHIVE_LHARC},
        {"-lh1-", lharc_header('1'), ARCHIVE_LHARC},
        {"-lh5-", lharc_header('5'), ARCHIVE_LHA},
        {"-lhd-", lharc_header('d'), ARCHIVE_LHA},
        {"method 0xE3 compares unsigned", lharc_header(0xE3), ARCHIVE_LHA},
        {"method blank", lharc_header(' '), ARCHIVE_LHARC},
        {"wrong checksum", bad_sum, ARCHIVE_UNKNOWN},
        {"header beyond the bytes read", too_long, ARCHIVE_UNKNOWN},
        {"six bytes are never lharc", lharc_header('0', 4).substr(0, 6), ARCHIVE_UNKNOWN},
        {"L = 0: the sum of no bytes is 0", std::string("\x00\x00-lh0-", 7), ARCHIVE_LHARC},
        {"text", "hello, world", ARCHIVE_UNKNOWN},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        write_file(dir / "packet", c.bytes);
        EXPECT_EQ(detect_archive_kind((dir / "packet").c_str()), c.expected) << c.what;
    }
    // A path that cannot be read as a file gives the same verdict as the empty file in the table.
    EXPECT_EQ(detect_archive_kind((dir / "missing").c_str()), ARCHIVE_NOT_FOUND);
    EXPECT_EQ(detect_archive_kind(dir.path.c_str()), ARCHIVE_NOT_FOUND); // a directory
}

TEST(DetectArchiveKind, TheLharcTestComesFirst) {
    // Header length 0x50 ('P') with byte 1 'K' as its checksum: both LHarc and ZIP marks.
    std::string header = lharc_header('1', 0x50);
    unsigned sum = static_cast<unsigned char>(header[1]);
    // Adjust one padding byte so that the checksum comes out as 'K'.
    header[10] = static_cast<char>(header[10] + ('K' - static_cast<int>(sum)));
    header[1] = 'K';
    temp_dir dir;
    write_file(dir / "packet", header);
    EXPECT_EQ(detect_archive_kind((dir / "packet").c_str()), ARCHIVE_LHARC);
}

} // namespace
