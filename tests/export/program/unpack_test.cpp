// Unpacking for pakview-export: every kind into a directory given by descriptor, several at once
// from threads, and a clear line for each way it can fail.
#include "archive_writers.h"
#include "child_process.h"
#include "deflated_zip.h"
#include "export/program/unpack.h"
#include "files.h"
#include "packet_builder.h"
#include "test_rights.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using exporter::unpack_packet;

namespace {

// Archives and the directories they unpack into lie side by side under one temporary directory
// that belongs to the single test. A test takes a descriptor from fresh_directory, hands it to
// unpack_packet and closes it itself afterwards.
struct Unpack : ::testing::Test {
    temp_dir dir;

    // A fresh directory for one packet's files, opened as the jobs open theirs.
    int fresh_directory(const std::string& name) {
        // An existing directory is accepted with its contents, so a name must be new within a
        // test, or its directory removed first as the bomb test does.
        fs::create_directories(dir / name);
        // With O_CLOEXEC, a program started by another thread at the same moment does not inherit
        // this descriptor by accident.
        return open((dir / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
};

using writer = std::function<bool(const fs::path&, const std::vector<archive_member>&)>;

// A packet whose MESSAGES.DAT (about 400 KB) comes last and makes most of the archive.
std::vector<archive_member> large_packet_members() {
    // The 1000 messages replace those of the first conference. In QWK's 128-byte blocks a text of
    // 201 bytes takes two and its header one, so they come to 1000 * 384 = 384,000 bytes, far more
    // than the 64 KiB disk of the full-disk test.
    test_packet packet = small_packet();
    test_message message;
    message.text = std::string(200, 'm') + "\xE3";
    packet.conferences[0].messages.assign(1000, message);
    std::vector<archive_member> members = packet_members(packet);
    // Members for which the test is true move to the front in their old order, which leaves
    // MESSAGES.DAT at the end. damage() relies on this: its halfway point must fall in that
    // member's data.
    std::stable_partition(members.begin(), members.end(),
                          [](const archive_member& m) { return m.name != "MESSAGES.DAT"; });
    return members;
}

// Copies name and data into the other member type and leaves its third field, the count that the
// bomb test sets, at its default. This gives the deflating writer the same signature as the others
// in the table.
bool write_deflated(const fs::path& path, const std::vector<archive_member>& members) {
    std::vector<deflated_member> deflated;
    for (const archive_member& member : members) {
        deflated.push_back({member.name, member.data});
    }
    return write_deflated_zip(path, deflated);
}

// Every kind of archive, each packed by a writer whose data its archiver checks.
const struct {
    // Also used in file and directory names, so each kind must be unique and free of slashes.
    const char* kind;
    // The name that the error text must give for the archiver; it can differ from the kind, as
    // unar does for zoo.
    const char* program;
    writer write;
} every_kind[] = {
    {"zip, deflated", "unzip", write_deflated},
    {"arj", "arj", write_arj_archive},
    {"lh1", "lhasa",
     [](auto& path, auto& members) { return write_lzh_archive(path, members, '1'); }},
    {"arc", "arc", write_arc_archive},
    {"zoo", "unar", write_zoo_archive},
};

// Flips one bit halfway through MESSAGES.DAT's data.
void damage(const fs::path& archive) {
    std::string bytes = read_file(archive);
    // The first occurrence counts: a ZIP repeats its names in the central directory at the end,
    // and halfway from there would miss the data.
    size_t name = bytes.find("MESSAGES.DAT");
    ASSERT_NE(name, std::string::npos);
    // With the name at 1000 in a file of 21,000 bytes, the byte at 1000 + 20,000 / 2 = 11,000
    // changes. The file keeps its length, so the archiver has to notice the damage from the data.
    bytes[name + (bytes.size() - name) / 2] ^= 0x10;
    write_file(archive, bytes);
}

std::string lower(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, which a plain char above 0x7F
        // can be, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The bytes of the regular files under `root`.
long long bytes_under(const fs::path& root) {
    // Adds up file lengths, not disk blocks, and stays signed to compare directly with the bound.
    long long total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            total += static_cast<long long>(entry.file_size());
        }
    }
    return total;
}

TEST_F(Unpack, EveryKindUnpacksIntoItsOwnDirectoryAtOnceAndTheCurrentDirectoryStays) {
    const std::pair<const char*, writer> kinds[] = {
        {"zip", write_zip_archive},
        {"arj", write_arj_archive},
        {"lh0", [](auto& path, auto& members) { return write_lzh_archive(path, members, '0'); }},
        {"lh1", [](auto& path, auto& members) { return write_lzh_archive(path, members, '1'); }},
        {"arc", write_arc_archive},
        {"zoo", write_zoo_archive},
    };
    // The current directory belongs to the whole process, so a change made by one thread would
    // show here for all of them.
    fs::path before = fs::current_path();
    std::vector<std::thread> jobs;
    // Sized before the threads start: each thread writes only its own element and nothing
    // reallocates, so no lock is needed. Six kinds give twelve packets, and packets 0 and 6 are
    // both zip.
    std::vector<std::string> results(2 * std::size(kinds));
    std::vector<test_packet> packets;
    for (size_t i = 0; i < results.size(); ++i) {
        test_packet packet = small_packet();
        // A different board name in each packet makes its CONTROL.DAT unique, so files that land
        // in another job's directory are noticed.
        packet.bbs_name = "BOARD " + std::to_string(i);
        packets.push_back(packet);
        // A name that a pattern-reading archiver would misread, to be sure it is not read.
        fs::path path = dir / ("p[" + std::to_string(i) + "]*.qwk");
        // All archives are written before the first thread starts. A failed ASSERT returns from
        // the test, and destroying a thread that is still joinable would end the program.
        ASSERT_TRUE(kinds[i % std::size(kinds)].second(path, packet_members(packet)));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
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
        // The file may arrive under its name in capitals or in small letters, depending on the
        // archiver; either is accepted.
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
    ASSERT_TRUE(write_arc_archive(dir / "p.arc", packet_members(small_packet())));
    // The ZIP signature at the start gets the file recognised as a ZIP, so the failure comes from
    // unzip and not from the check of the kind.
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
        {"p.arc", "/nonexistent",
         "cannot unpack this ARC packet: the archiver is not installed, arc or nomarch (Debian "
         "package arc or nomarch)"},
        {"broken.zip", nullptr,
         "unzip reports \"End-of-central-directory signature not found.\" (exit status 9): the "
         "packet is damaged"},
    };
    // Copied into a string, since setenv below may invalidate the pointer that getenv returned.
    std::string path = std::getenv("PATH");
    for (const auto& c : cases) {
        int directory = fresh_directory(std::string("out-") + c.packet);
        // Set anew for each case, so the /nonexistent of one case does not carry over to the next.
        setenv("PATH", c.path == nullptr ? path.c_str() : c.path, 1);
        EXPECT_EQ(unpack_packet((dir / c.packet).string(), directory), c.error) << c.packet;
        close(directory);
    }
    setenv("PATH", path.c_str(), 1);
}

TEST_F(Unpack, AnArchiverThatReportsDamageFailsThePacketWithItsOwnWords) {
    std::vector<archive_member> members = large_packet_members();
    for (const auto& c : every_kind) {
        SCOPED_TRACE(c.kind);
        fs::path packet = dir / (std::string(c.kind) + ".qwk");
        ASSERT_TRUE(c.write(packet, members));
        int good = fresh_directory(std::string(c.kind) + "-good");
        // The intact archive must unpack first; the failure after damage() can then only come from
        // the flipped bit.
        EXPECT_EQ(unpack_packet(packet.string(), good), "");
        close(good);
        damage(packet);
        int directory = fresh_directory(c.kind);
        std::string failure = unpack_packet(packet.string(), directory);
        close(directory);
        EXPECT_TRUE(failure.starts_with(std::string(c.program) + " reports \"")) << failure;
        EXPECT_NE(lower(failure).find("messages.dat"), std::string::npos) << failure;
        EXPECT_TRUE(failure.ends_with("): the packet is damaged")) << failure;
        // A path through the descriptor would mean nothing to the user, so it must not show in the
        // message.
        EXPECT_EQ(failure.find("/dev/fd/"), std::string::npos) << failure;
    }
}

TEST_F(Unpack, AWarningOfUnzipsWithEveryMemberWholeIsNoFailure) {
    std::vector<archive_member> members = large_packet_members();
    // unzip warns about the leading slash and exits with status 1 although every member is
    // written. The file is then expected directly in the output directory, without "absolute".
    members.push_back({"/absolute/NOTE.TXT", "its path is stripped, with a warning"});
    ASSERT_TRUE(write_deflated(dir / "p.qwk", members));
    int directory = fresh_directory("out");
    EXPECT_EQ(unpack_packet((dir / "p.qwk").string(), directory), "");
    close(directory);
    EXPECT_EQ(read_file(dir / "out" / "NOTE.TXT"), "its path is stripped, with a warning");
}

TEST_F(Unpack, AFullDiskIsToldAsAFullDisk) {
    std::vector<archive_member> members = large_packet_members();
    for (const auto& c : every_kind) {
        ASSERT_TRUE(c.write(dir / (std::string(c.kind) + ".qwk"), members));
    }
    fs::path small = dir / "small";
    fs::create_directories(small);
    // A file system of 64 KiB that this child alone sees.
    child_result result = run_in_child([&] {
        // The order matters: first a mount namespace of its own, then private propagation so that
        // no mount reaches the parent's namespace, then the tmpfs. The first step that fails skips
        // the rest.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
            // A skip inside the child would not reach the parent's test run, so this text carries
            // the reason to the check below.
            std::printf("no tmpfs");
            return;
        }
        for (const auto& c : every_kind) {
            fs::path work = small / c.kind;
            fs::create_directories(work);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string failure =
                unpack_packet((dir / (std::string(c.kind) + ".qwk")).string(), directory);
            close(directory);
            // Empties the small disk, so that each kind starts with the whole 64 KiB and fails
            // through its own files.
            fs::remove_all(work);
            EXPECT_TRUE(failure.starts_with("no room to unpack the packet: the disk that holds " +
                                            small.string() + " is full (" + c.program))
                << c.kind << ": " << failure;
        }
    });
    if (result.console == "no tmpfs") {
        GTEST_SKIP() << "no file system of its own can be mounted here (needs root)";
    }
    EXPECT_EQ(result.status, 0) << result.console;
}

TEST_F(Unpack, ABombIsStoppedAtItsBoundWithinSeconds) {
    deflated_member control{"CONTROL.DAT", control_dat(small_packet())};
    struct {
        const char* what;
        std::vector<deflated_member> members;
    } cases[] = {
        {"one member of 256 MiB of zeros", {control, {"MESSAGES.DAT", "", 256LL << 20}}},
        {"a thousand members of 1 MiB", {control}},
    };
    for (int i = 0; i < 1000; ++i) {
        // No single member comes near the bound, only the total of about 1000 MiB does, so the
        // sizes must be counted together.
        cases[1].members.push_back({std::to_string(i) + ".NDX", "", 1 << 20});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path packet = dir / "bomb.qwk";
        ASSERT_TRUE(write_deflated_zip(packet, c.members));
        // For an archive of 300,000 bytes the bound is 67,108,864 + 30,000,000 = 97,108,864 bytes,
        // which the message gives as 92 MiB because the shift rounds down.
        long long bound = (64LL << 20) + 100 * static_cast<long long>(fs::file_size(packet));
        int directory = fresh_directory("bomb");
        auto start = std::chrono::steady_clock::now();
        std::string failure = unpack_packet(packet.string(), directory);
        auto took = std::chrono::steady_clock::now() - start;
        close(directory);
        EXPECT_EQ(failure, "the packet unpacks to more than " + std::to_string(bound >> 20) +
                               " MiB: not a packet, or a bomb");
        EXPECT_LT(took, std::chrono::seconds(20));
        // The archiver is stopped within moments of passing the bound.
        EXPECT_LE(bytes_under(dir / "bomb"), bound + bound / 2);
        // The next case uses the same directory, and leftovers would count towards its total.
        fs::remove_all(dir / "bomb");
    }
}

TEST_F(Unpack, AnUnreadablePacketIsToldWhy) {
    ASSERT_TRUE(write_zip_archive(dir / "shut.qwk", packet_members(small_packet())));
    fs::permissions(dir / "shut.qwk", fs::perms::none);
    int directory = fresh_directory("out");
    // Root reads any file: the child gives that right up first.
    child_result result = run_in_child([&] {
        if (!give_up_overriding_modes()) {
            std::printf("rights stay");
            return;
        }
        // The child only prints the result; the parent compares the whole console, so any other
        // output would fail the test too.
        std::printf("%s", unpack_packet((dir / "shut.qwk").string(), directory).c_str());
    });
    close(directory);
    if (result.console == "rights stay") {
        GTEST_SKIP() << "this process cannot give up passing over file modes";
    }
    EXPECT_EQ(result.console, "Permission denied");
}

} // namespace
