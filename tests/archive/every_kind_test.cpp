// Every archive kind unpacked for real by the Debian program that the runner maps it to, and
// converted into the same report.
#include "archive/archive.h"
#include "archive_writers.h"
#include "files.h"
#include "run_program.h"
#include "sample_packet.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Compared with the end of the console output only, so the progress text before it does not matter
// here.
const std::string TOTAL = "\n\nTotal Messages in SAMPLE.QWK: 29\n";

// Gives each test a fresh directory with two folders: `files` holds the loose packet members for
// the external tools, `start` is where pakview runs. Fields are initialized in the order they are
// declared, so `dir` has to stay ahead of the two paths built from it.
struct EveryKind : ::testing::Test {
    temp_dir dir;
    fs::path files = dir / "files";
    fs::path start = dir / "start";
    std::vector<archive_member> members;
    std::vector<std::string> names; // CONTROL.DAT, MESSAGES.DAT, then the index files

    EveryKind() : members(packet_members(sample_packet())) {
        fs::create_directories(start);
        // The Debian writers take their members from files.
        fs::create_directories(files);
        write_packet_files(files, sample_packet());
        for (const archive_member& member : members) {
            names.push_back(member.name);
        }
    }

    // Runs `tool` in the packet's folder with the archive path and the member names after
    // `arguments`.
    bool pack_with(std::vector<std::string> arguments, const fs::path& archive) {
        // The vector is the function's own copy, so it can grow into the full command: zip -q -X
        // becomes zip -q -X, the archive path, CONTROL.DAT, MESSAGES.DAT and the rest. The bare
        // names resolve because the tool runs in `files`.
        arguments.push_back(archive.string());
        arguments.insert(arguments.end(), names.begin(), names.end());
        return run_tool(files, arguments) == 0;
    }
};

TEST_F(EveryKind, EachKindGivesTheSampleReport) {
    fs::path packet = start / "SAMPLE.QWK";
    struct {
        const char* what;
        archive_kind kind;
        // Packing is deferred to a call inside the loop, since the loop empties `start` before
        // each case and would delete an archive made earlier.
        std::function<bool()> pack;
        const char* option;
    } cases[] = {
        {"zip", ARCHIVE_ZIP,
         [&] {
             return pack_with({"zip", "-q", "-X"}, packet);
         },
         ""},
        {"zip, P", ARCHIVE_ZIP,
         [&] {
             return pack_with({"zip", "-q", "-X"}, packet);
         },
         "P"},
        {"zip, U", ARCHIVE_ZIP,
         [&] {
             return pack_with({"zip", "-q", "-X"}, packet);
         },
         "u"},
        // arj wants an extension of its own on the archive it writes.
        {"arj", ARCHIVE_ARJ,
         [&] {
             // The archive is first written outside `start`, so that the directory listing checked
             // after the run does not show it.
             return pack_with({"arj", "a", "-y"}, dir / "SAMPLE.ARJ") &&
                    fs::copy_file(dir / "SAMPLE.ARJ", packet);
         },
         ""},
        {"lharc -lh0-", ARCHIVE_LHARC, [&] { return write_lzh_archive(packet, members, '0'); }, ""},
        {"lharc -lh1-", ARCHIVE_LHARC, [&] { return write_lzh_archive(packet, members, '1'); }, ""},
        {"lha -lh5-", ARCHIVE_LHA,
         [&] { return fs::copy_file(FIXTURES_DIR "/SAMPLE.LZH", packet); }, ""},
        {"arc", ARCHIVE_ARC,
         [&] {
             return pack_with({"arc", "a"}, dir / "SAMPLE.ARC") &&
                    fs::copy_file(dir / "SAMPLE.ARC", packet);
         },
         ""},
        {"zoo", ARCHIVE_ZOO, [&] { return write_zoo_archive(packet, members); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the packet and report of the previous case. Without this, copy_file would throw
        // on the existing SAMPLE.QWK, and zip would update the old archive instead of making a new
        // one.
        fs::remove_all(start);
        fs::create_directories(start);
        ASSERT_TRUE(c.pack());
        // Checked before the run, so that a wrongly detected kind shows up here and not as a
        // failed conversion.
        ASSERT_EQ(detect_archive_kind(packet.c_str()), c.kind);
        std::vector<std::string> arguments{"SAMPLE.QWK"};
        // An empty option string means that no second argument is passed at all.
        if (*c.option) {
            arguments.push_back(c.option);
        }
        run_result result = run_pakview(start, arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.console.ends_with(TOTAL)) << result.console;
        // The exact listing shows that the work directory is gone and that nothing but the report
        // was added.
        EXPECT_EQ(list_tree(start), "SAMPLE.QWK\nmessages.txt\n");
        EXPECT_EQ(read_file(start / "messages.txt"), read_file(EXAMPLES_DIR "/SAMPLE.TXT"));
    }
}

TEST_F(EveryKind, ArcFallsBackToNomarch) {
    ASSERT_TRUE(pack_with({"arc", "a"}, dir / "SAMPLE.ARC"));
    fs::copy_file(dir / "SAMPLE.ARC", start / "SAMPLE.QWK");
    // The run's PATH holds this one link, so arc cannot be found although it packed the archive
    // above under the test's own PATH.
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/nomarch", dir / "bin" / "nomarch");
    run_options only_nomarch;
    only_nomarch.path = (dir / "bin").string();
    run_result result = run_pakview(start, {"SAMPLE.QWK"}, only_nomarch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(start / "messages.txt"), read_file(EXAMPLES_DIR "/SAMPLE.TXT"));
}

TEST_F(EveryKind, WithoutItsArchiverARunEndsAtTheMissingControlFile) {
    fs::create_directories(dir / "empty");
    run_options no_archivers;
    no_archivers.path = (dir / "empty").string();
    // The zoo archive comes from the test's own writer, so making it needs no archiver.
    ASSERT_TRUE(write_zoo_archive(start / "SAMPLE.QWK", members));
    run_result result = run_pakview(start, {"SAMPLE.QWK"}, no_archivers);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console,
              console_through_extraction() + "\n\tRequired file CONTROL.DAT not found.");
    // The run ended before its clean-up, so the work directory is still there, and it is empty
    // because nothing was unpacked.
    EXPECT_EQ(list_tree(start), "QWK$TMP\nSAMPLE.QWK\n");
}

} // namespace
