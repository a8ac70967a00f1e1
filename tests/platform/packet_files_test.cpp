/*
 * Checks how packet files are found and created in the current directory. open_packet_file prefers
 * the exact name, falls back on other letter cases, and opens regular files only.
 * create_fresh_file puts a new file in the place of a link instead of writing through it, and
 * gives -1 when the name cannot be freed.
 */
#include "files.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

struct PacketFiles : ::testing::Test {
    temp_dir dir;
    scoped_current_directory inside{dir.path};

    // The contents of what open_packet_file finds, or "<none>".
    std::string opened(const char* name) {
        FILE* file = open_packet_file(name);
        if (file == nullptr) {
            return "<none>";
        }
        char buffer[64] = {};
        size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        return std::string(buffer, n);
    }
};

TEST_F(PacketFiles, FindsAFileWhateverItsLetterCase) {
    write_file("CONTROL.DAT", "upper");
    write_file("000.Ndx", "mixed");
    EXPECT_EQ(opened("control.dat"), "upper");
    EXPECT_EQ(opened("000.ndx"), "mixed");
    EXPECT_EQ(opened("001.ndx"), "<none>");
    EXPECT_EQ(opened("control.da"), "<none>");
}

TEST_F(PacketFiles, TheExactNameWinsAndOtherwiseTheSmallestName) {
    // Needs a file system that tells letter case apart. In byte order E (0x45) comes before e
    // (0x65), so the name in capitals is the smaller one.
    write_file("Messages.dat", "mixed");
    write_file("MESSAGES.DAT", "upper");
    EXPECT_EQ(opened("messages.dat"), "upper"); // "MESSAGES.DAT" sorts first
    write_file("messages.dat", "exact");
    EXPECT_EQ(opened("messages.dat"), "exact");
}

TEST_F(PacketFiles, OnlyARegularFileOpens) {
    write_file(dir / "secret", "the user's own file");
    fs::create_symlink(dir / "secret", "control.dat");
    write_file("CONTROL.DAT", "a second, regular one");
    fs::create_symlink("/dev/zero", "MESSAGES.DAT");
    fs::create_directory("000.NDX");
    ASSERT_EQ(mkfifo("001.ndx", 0600), 0);
    EXPECT_EQ(opened("control.dat"), "<none>"); // the exact name is a link: no fallback
    EXPECT_EQ(opened("messages.dat"), "<none>");
    EXPECT_EQ(opened("000.ndx"), "<none>");
    EXPECT_EQ(opened("001.ndx"), "<none>"); // and the FIFO's open does not block
}

TEST_F(PacketFiles, AFreshFileReplacesWhatStoodUnderItsName) {
    write_file(dir / "outside", "untouched");
    fs::create_symlink(dir / "outside", "messages.txt");
    int fd = create_fresh_file("messages.txt");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_all(fd, "report", 6), 0);
    EXPECT_EQ(close_file(fd), 0);
    // The link itself must be gone: a write through it would have changed `outside`.
    EXPECT_FALSE(fs::is_symlink("messages.txt"));
    EXPECT_EQ(read_file("messages.txt"), "report");
    EXPECT_EQ(read_file(dir / "outside"), "untouched");

    // A directory with something in it is not removed to make room.
    fs::create_directories("busy/inside");
    EXPECT_EQ(create_fresh_file("busy"), -1);
}

} // namespace
