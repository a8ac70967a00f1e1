#include "export/reader/board_files.h"
#include "read_files.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace std::string_literals;
using exporter::board_file;
using exporter::board_file_kind;

// name/kind/text of each file, in the order read.
std::vector<std::string> shown(const std::vector<board_file>& files) {
    std::vector<std::string> out;
    for (const board_file& f : files) {
        out.push_back(f.name + "/" + exporter::board_file_kind_name(f.kind) + "/" + f.text);
    }
    return out;
}

packet_file_list with_files(const std::vector<std::string>& control_tail,
                            const packet_file_list& more) {
    current_packet packet = current_sample_packet();
    packet.control_tail = control_tail;
    packet_file_list files = current_packet_files(packet);
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

// The screens CONTROL.DAT names, found whatever their case, then the bulletins in byte order of
// their names, then the list of new files: CP437 decoded, the codes kept, the text ending at
// Ctrl-Z (where ANSI art's metadata begins).
TEST(BoardFiles, TheScreensBulletinsAndNewFilesComeInTheirOrder) {
    packet_file_list files = with_files({"HELLO", "BBSNEWS", "GOODBYE"},
                                        {{"NewFiles.Dat", "FILE.ZIP  A file\r\n"},
                                         {"blt-0.1", "second\n"},
                                         {"hello", "\x1B[1;33m\xC9\xCD\xBB\x1B[0m\r\n\x01"
                                                   "Bhi\x03\r\n\x1A"
                                                   "SAUCE00 art"s},
                                         {"BLT-0.2", "first"},
                                         {"BBSNEWS", "News\r\rof the day \r\n\r\n"}});
    read_result result = read_memory(files);
    EXPECT_EQ(shown(result.facts.board_files),
              (std::vector<std::string>{"hello/welcome/\x1B[1;33m╔═╗\x1B[0m\n\x01"
                                        "Bhi♥",
                                        "BBSNEWS/news/News\n\nof the day", "BLT-0.2/bulletin/first",
                                        "blt-0.1/bulletin/second",
                                        "NewFiles.Dat/new_files/FILE.ZIP  A file"}));
    // The messages are read as ever, and on_packet sees the files.
    EXPECT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(shown(result.announced.board_files), shown(result.facts.board_files));
}

// A name from CONTROL.DAT only ever names a file of the packet's own: one that would lead out
// of it, or names a message file, is passed over, and a file named twice is read once.
TEST(BoardFiles, HostileScreenNamesReachNoFile) {
    packet_file_list files =
        with_files({"../HELLO", "a/NEWS", "MESSAGES.DAT"}, {{"HELLO", "x"}, {"NEWS", "y"}});
    EXPECT_TRUE(read_memory(files).facts.board_files.empty());
    files = with_files({"BLT-1", "blt-1", ".."}, {{"BLT-1", "x"}});
    EXPECT_EQ(shown(read_memory(files).facts.board_files),
              (std::vector<std::string>{"BLT-1/welcome/x"}));

    // On disk, neither a directory nor a link is read, whatever its name.
    temp_dir dir;
    write_packet_file_list(dir.path, with_files({"HELLO", "NEWS"}, {{"outside", "secret"}}));
    fs::create_directory(dir / "BLT-0.1");
    fs::create_symlink(dir / "outside", dir / "HELLO");
    fs::create_symlink(dir / "outside", dir / "BLT-0.2");
    ASSERT_EQ(mkfifo((dir / "NEWS").c_str(), 0600), 0);
    EXPECT_TRUE(read_directory(dir.path).facts.board_files.empty());
}

TEST(BoardFiles, WhatIsKeptIsBounded) {
    exporter::reader_sizes sizes;
    sizes.board_files = {.file = 8, .bytes = 20, .files = 3};
    packet_file_list files = with_files({"HELLO"}, {{"HELLO", "0123456789ab"},
                                                    {"BLT-1", "short"},
                                                    {"BLT-2", "0123456789"},
                                                    {"BLT-3", "x"},
                                                    {"BLT-4", "cut\x1A"
                                                              "after the end"}});
    read_result result = read_memory(files, {}, sizes);
    EXPECT_EQ(shown(result.facts.board_files),
              (std::vector<std::string>{
                  "HELLO/welcome/01234567\n[pakview-export: the file is cut here; 4 more bytes of "
                  "it are left out]",
                  "BLT-1/bulletin/short",
                  "BLT-2/bulletin/0123456\n[pakview-export: the file is "
                  "cut here; 3 more bytes of it are left out]"}));
    // A file that ends at Ctrl-Z within what is read is whole.
    sizes.board_files = {.file = 8, .bytes = 100, .files = 10};
    files = with_files({}, {{"BLT-4", "cut\x1A"
                                      "after the end"}});
    EXPECT_EQ(shown(read_memory(files, {}, sizes).facts.board_files),
              (std::vector<std::string>{"BLT-4/bulletin/cut"}));
}

} // namespace
