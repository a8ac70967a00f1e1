// What each archiver is handed: the table's program and options, and the packet as the
// descriptor that detection read, never as its name.
#include "archive/archive.h"
#include "child_process.h"
#include "files.h"
#include "hostile_names.h"
#include "platform/platform.h"
#include "run_program.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

std::string formed(archive_kind kind, char option, int choice, int packet) {
    extract_command command;
    if (!form_extract_command(kind, option, choice, packet, &command)) {
        return "<none>";
    }
    std::string argv;
    for (const char* const* argument = command.arguments; *argument != nullptr; ++argument) {
        argv += "[" + std::string(*argument) + "]";
    }
    return argv;
}

TEST(FormExtractCommand, FormsTheArgumentsOfEachProgramOfEachKindAndOption) {
    struct {
        archive_kind kind;
        char option;
        int choice;
        const char* argv;
    } cases[] = {
        {ARCHIVE_ARC, NO_OPTION, 0, "[arc][xo][/dev/fd/7]"},
        {ARCHIVE_ARC, 'U', 1, "[nomarch][-U][/dev/fd/7]"},
        {ARCHIVE_ARC, NO_OPTION, 2, "<none>"},
        {ARCHIVE_ZOO, 'U', 0, "[unar][-q][-D][-f][/dev/fd/7]"},
        {ARCHIVE_ARJ, 'U', 0, "[arj][x][-y][/dev/fd/7.]"},
        {ARCHIVE_LHARC, 'P', 0, "[lhasa][xf][/dev/fd/7]"},
        {ARCHIVE_LHA, NO_OPTION, 0, "[lhasa][xf][/dev/fd/7]"},
        {ARCHIVE_ZIP, NO_OPTION, 0, "[unzip][-o][-qq][-j][/dev/fd/7]"},
        {ARCHIVE_ZIP, 'P', 0, "[unzip][-o][-qq][-j][/dev/fd/7]"},
        {ARCHIVE_ZIP, 'U', 0, "[unzip][-o][-qq][/dev/fd/7]"},
        {ARCHIVE_ZIP, 'X', 0, "[unzip][-o][-qq][-j][/dev/fd/7]"},
        {ARCHIVE_ZIP, NO_OPTION, 1, "<none>"},
        {ARCHIVE_ZIP, NO_OPTION, -1, "<none>"},
        {ARCHIVE_UNKNOWN, NO_OPTION, 0, "<none>"},
        {ARCHIVE_NOT_FOUND, NO_OPTION, 0, "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formed(c.kind, c.option, c.choice, 7), c.argv)
            << c.kind << " " << c.option << " " << c.choice;
    }
    EXPECT_EQ(formed(ARCHIVE_ARJ, NO_OPTION, 0, 2147483647), "[arj][x][-y][/dev/fd/2147483647.]");
    EXPECT_EQ(formed(ARCHIVE_ZIP, NO_OPTION, 0, -1), "<none>");
}

// Stand-ins for the Debian archivers on PATH, each of which records, in the directory it runs
// in, its name, its arguments and the line it read through the packet argument (taken as arj
// takes "NAME.": as NAME).
struct Extractor : ::testing::Test {
    temp_dir dir;
    fs::path bin = dir / "bin";
    fs::path start = dir / "start";
    fs::path work = start / "QWK$TMP";

    Extractor() {
        fs::create_directories(bin);
        fs::create_directories(work);
        for (const char* name : {"unzip", "arj", "lhasa", "arc", "nomarch", "unar"}) {
            write_file(bin / name, "#!/bin/sh\nfor a; do last=$a; done\n"
                                   "IFS= read -r got < \"${last%.}\"\n"
                                   "printf '[%s]' \"${0##*/}\" \"$@\" >> log\n"
                                   "printf ' got=[%s] tmp=[%s][%s]\\n' \"$got\" \"$TMPDIR\" "
                                   "\"$ARCTEMP\" >> log\necho on standard output\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
    }

    // The log, with the descriptor's number as N and the work directory as WORK.
    std::string logged() {
        fs::path log = work / "log";
        if (!fs::exists(log)) {
            return "";
        }
        std::string text =
            std::regex_replace(read_file(log), std::regex("/dev/fd/[0-9]+"), "/dev/fd/N");
        std::string where = fs::canonical(work).string();
        for (size_t at = text.find(where); at != std::string::npos; at = text.find(where, at)) {
            text.replace(at, where.size(), "WORK");
        }
        fs::remove(log);
        return text;
    }

    // Runs the extractor for `kind` and `option` on the file `packet`, found on PATH `path`.
    child_result extract(const fs::path& packet, archive_kind kind, char option,
                         const std::string& path) {
        return run_in_child([&] {
            setenv("PATH", path.c_str(), 1);
            unsetenv("ARCTEMP");
            int fd = open_packet_archive(packet.c_str());
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::printf("status=%d", run_extractor(fd, kind, option, directory, false));
        });
    }
};

TEST_F(Extractor, EachKindRunsItsProgramOnThePacketsDescriptor) {
    write_file(start / "P.QWK", "the packet's bytes\n");
    struct {
        archive_kind kind;
        char option;
        const char* log;
    } cases[] = {
        {ARCHIVE_ZIP, NO_OPTION, "[unzip][-o][-qq][-j][/dev/fd/N]"},
        {ARCHIVE_ZIP, 'U', "[unzip][-o][-qq][/dev/fd/N]"},
        {ARCHIVE_ARJ, NO_OPTION, "[arj][x][-y][/dev/fd/N.]"},
        {ARCHIVE_LHARC, NO_OPTION, "[lhasa][xf][/dev/fd/N]"},
        {ARCHIVE_LHA, NO_OPTION, "[lhasa][xf][/dev/fd/N]"},
        {ARCHIVE_ZOO, NO_OPTION, "[unar][-q][-D][-f][/dev/fd/N]"},
    };
    for (const auto& c : cases) {
        child_result result = extract(start / "P.QWK", c.kind, c.option, bin.string());
        EXPECT_EQ(result.console, "status=0") << c.log;
        EXPECT_EQ(logged(), std::string(c.log) + " got=[the packet's bytes] tmp=[WORK][]\n");
    }
}

TEST_F(Extractor, ArcFallsBackToNomarchAndNothingRunsWithoutEither) {
    write_file(start / "P.QWK", "the packet's bytes\n");
    std::string expected = " got=[the packet's bytes] tmp=[WORK][WORK]\n";
    EXPECT_EQ(extract(start / "P.QWK", ARCHIVE_ARC, NO_OPTION, bin.string()).console, "status=0");
    EXPECT_EQ(logged(), "[arc][xo][/dev/fd/N]" + expected);

    fs::remove(bin / "arc");
    EXPECT_EQ(extract(start / "P.QWK", ARCHIVE_ARC, NO_OPTION, bin.string()).console, "status=0");
    EXPECT_EQ(logged(), "[nomarch][-U][/dev/fd/N] got=[the packet's bytes] tmp=[WORK][]\n");

    fs::remove(bin / "nomarch");
    EXPECT_EQ(extract(start / "P.QWK", ARCHIVE_ARC, NO_OPTION, bin.string()).console, "status=-1");
    // Nor is a relative PATH entry searched, which the work directory could fill.
    fs::copy_file(bin / "unzip", work / "arc");
    EXPECT_EQ(extract(start / "P.QWK", ARCHIVE_ARC, NO_OPTION, ".:QWK$TMP").console, "status=-1");
    EXPECT_EQ(logged(), "");
}

// pakview, from the name as typed: whatever the name holds, the archiver is handed the
// descriptor of the file that detection read, not the name nor a file it would match.
TEST_F(Extractor, EveryPacketNameReachesTheArchiverAsTheDescriptorNeverAsText) {
    struct {
        const char* signature;
        const char* argv;
    } kinds[] = {
        {"PK\x03\x04", "[unzip][-o][-qq][-j][/dev/fd/N]"},
        {"\x60\xEA", "[arj][x][-y][/dev/fd/N.]"},
    };
    for (const auto& kind : kinds) {
        for (const hostile_name& hostile : hostile_names()) {
            const std::string& name = hostile.name;
            SCOPED_TRACE(name);
            fs::remove_all(start);
            fs::create_directories(start);
            write_file(start / name, std::string(kind.signature) + " " + name + "\n");
            if (!hostile.decoy.empty()) {
                fs::create_directories((start / hostile.decoy).parent_path());
                write_file(start / hostile.decoy, std::string(kind.signature) + " decoy\n");
            }
            run_options stand_ins;
            stand_ins.path = bin.string();
            run_result result = run_pakview(start, {name}, stand_ins);
            // Nothing of the archiver's on the console: its standard output goes to /dev/null.
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.console,
                      console_through_extraction() + "\n\tRequired file CONTROL.DAT not found.");
            EXPECT_EQ(logged(), std::string(kind.argv) + " got=[" + kind.signature + " " + name +
                                    "] tmp=[WORK][]\n");
            EXPECT_FALSE(fs::exists(work / "pwned"));
            EXPECT_FALSE(fs::exists(start / "pwned"));
        }
    }
}

} // namespace
