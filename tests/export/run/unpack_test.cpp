// Unpacking for pakview-export: every kind into a directory given by descriptor, several at once
// from threads, and a clear line for each way it can fail.
#include "archive_writers.h"
#include "child_process.h"
#include "export/run/unpack.h"
#include "files.h"
#include "packet_builder.h"
#include "test_rights.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using exporter::unpack_packet;

namespace {

struct Unpack : ::testing::Test {
    temp_dir dir;

    // A fresh directory for one packet's files, opened as the jobs open theirs.
    int fresh_directory(const std::string& name) {
        fs::create_directories(dir / name);
        // O_DIRECTORY makes the open fail on anything but a directory. O_CLOEXEC closes the
        // descriptor when a child starts another program, so that jobs running at once do not leak
        // their directories into each other's archivers. The caller closes it.
        return open((dir / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
};

using writer = std::function<bool(const fs::path&, const std::vector<archive_member>&)>;

TEST_F(Unpack, EveryKindUnpacksIntoItsOwnDirectoryAtOnceAndTheCurrentDirectoryStays) {
    const std::pair<const char*, writer> kinds[] = {
        {"zip", write_zip_archive},
        {"arj", write_arj_archive},
        {"lh0", [](auto& path, auto& members) { return write_lzh_archive(path, members, '0'); }},
        {"lh1", [](auto& path, auto& members) { return write_lzh_archive(path, members, '1'); }},
        {"arc", write_arc_archive},
        {"zoo", write_zoo_archive},
    };
    // The current directory belongs to the whole process, so a job that changed it would move it
    // for the other threads too.
    fs::path before = fs::current_path();
    std::vector<std::thread> jobs;
    // Twelve results for six kinds: i modulo 6 picks the kind, so packets 0 and 6 are both ZIP and
    // two jobs of one kind can overlap. The vector has its full size before a thread starts, so
    // each job writes its own element without a lock.
    std::vector<std::string> results(2 * std::size(kinds));
    std::vector<test_packet> packets;
    for (size_t i = 0; i < results.size(); ++i) {
        test_packet packet = small_packet();
        packet.bbs_name = "BOARD " + std::to_string(i);
        packets.push_back(packet);
        // A name that a pattern-reading archiver would misread, to be sure it is not read.
        fs::path path = dir / ("p[" + std::to_string(i) + "]*.qwk");
        // Every packet is written before the first thread starts: a failed ASSERT returns from the
        // test, and destroying a thread that is still joinable would end the process.
        ASSERT_TRUE(kinds[i % std::size(kinds)].second(path, packet_members(packet)));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is copied because the loop changes it while jobs run. The rest is captured by
        // reference and outlives the jobs, which are joined below.
        jobs.emplace_back([&, i] {
            int directory = fresh_directory("out" + std::to_string(i));
            results[i] =
                unpack_packet((dir / ("p[" + std::to_string(i) + "]*.qwk")).string(), directory);
            close(directory);
        });
    }
    for (std::thread& job : jobs) {
        job.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(kinds[i % std::size(kinds)].first);
        EXPECT_EQ(results[i], "");
        fs::path out = dir / ("out" + std::to_string(i));
        std::string control = fs::exists(out / "CONTROL.DAT") ? read_file(out / "CONTROL.DAT")
                                                              : read_file(out / "control.dat");
        EXPECT_EQ(control, control_dat(packets[i]));
    }
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(Unpack, EachFailureIsOneLineThatSaysWhatToDo) {
    write_file(dir / "empty.qwk", "");
    write_file(dir / "text.qwk", "not an archive at all");
    fs::create_directories(dir / "folder.qwk");
    ASSERT_TRUE(write_arj_archive(dir / "p.arj", packet_members(small_packet())));
    // The first four bytes are the ZIP signature, so this gets past the check of kind that stops
    // text.qwk and fails only in unzip itself.
    write_file(dir / "broken.zip", "PK\x03\x04 and nothing that unzip can use");
    struct {
        const char* packet;
        const char* path; // PATH for the run, or null for the test's own
        const char* error;
    } cases[] = {
        {"missing.qwk", nullptr, "No such file or directory"},
        {"folder.qwk", nullptr, "is a directory"},
        {"empty.qwk", nullptr, "the file is empty"},
        {"text.qwk", nullptr,
         "not a packet: unknown archive kind (not ZIP, ARJ, LHarc/LHA, ARC or ZOO)"},
        {"p.arj", "/nonexistent",
         "cannot unpack this ARJ packet: the archiver is not installed, arj (Debian package arj)"},
        {"broken.zip", nullptr, "the archiver unzip failed (exit status 9) and unpacked nothing"},
    };
    // A copy, because setenv may invalidate what getenv returned.
    std::string path = std::getenv("PATH");
    for (const auto& c : cases) {
        int directory = fresh_directory(std::string("out-") + c.packet);
        // Set anew for each case: after p.arj has run with /nonexistent, broken.zip needs the real
        // PATH back to find unzip.
        setenv("PATH", c.path == nullptr ? path.c_str() : c.path, 1);
        EXPECT_EQ(unpack_packet((dir / c.packet).string(), directory), c.error) << c.packet;
        close(directory);
    }
    setenv("PATH", path.c_str(), 1);
}

TEST_F(Unpack, AnUnreadablePacketIsToldWhy) {
    ASSERT_TRUE(write_zip_archive(dir / "shut.qwk", packet_members(small_packet())));
    fs::permissions(dir / "shut.qwk", fs::perms::none);
    int directory = fresh_directory("out");
    // Root reads any file: the child gives that right up first.
    child_result result = run_in_child([&] {
        // The child reports through its output, so it prints a marker that the parent turns into a
        // skip.
        if (!give_up_overriding_modes()) {
            std::printf("rights stay");
            return;
        }
        std::printf("%s", unpack_packet((dir / "shut.qwk").string(), directory).c_str());
    });
    close(directory);
    if (result.console == "rights stay") {
        GTEST_SKIP() << "this process cannot give up passing over file modes";
    }
    EXPECT_EQ(result.console, "Permission denied");
}

} // namespace
