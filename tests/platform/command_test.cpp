/*
 * Checks how run_command_line carries out a copy line. Each test lays out files in the start and
 * work directories, passes a line to run and reads the printed status: 0 for a copy made, 1 for a
 * copy that failed, -1 for a line that is no copy. The files are then looked at as well, since a
 * failed copy must leave nothing behind.
 */
#include "child_process.h"
#include "files.h"
#include "platform/platform.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// A start directory with a work directory inside, where the lines run, and a directory of
// programs that PATH and COMSPEC name.
struct CommandLine : ::testing::Test {
    temp_dir dir;
    fs::path work = dir / "work";
    fs::path bin = dir / "bin";

    CommandLine() {
        fs::create_directories(work);
        fs::create_directories(bin);
    }

    // Runs `line` in the work directory, given as a descriptor from elsewhere.
    child_result run(const std::string& line) {
        // The environment and the current directory belong to the whole process, so they are
        // changed in a child only.
        return run_in_child([&] {
            setenv("PATH", bin.c_str(), 1);
            setenv("COMSPEC", (bin / "comspec").c_str(), 1);
            // The line runs with the start directory as current directory, so its relative names
            // are found only if they are taken from the descriptor.
            fs::current_path(dir.path);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::printf("status=%d", run_command_line(line.c_str(), command_context{directory}));
            EXPECT_EQ(fs::current_path(), dir.path);
        });
    }
};

TEST_F(CommandLine, CopyPutsTheFileIntoADirectoryAndReplacesWhatIsThere) {
    write_file(work / "messages.txt", "the report");
    // Longer than the new text, so that a copy that did not cut the old one off would leave a
    // tail.
    write_file(dir / "messages.txt", "an older report, longer than the new one");
    EXPECT_EQ(run("copy messages.txt .. >nul").console, "status=0");
    EXPECT_EQ(read_file(dir / "messages.txt"), "the report");

    // The command word may be in capitals, a tab or several blanks may separate the words, and a
    // backslash may divide a path.
    EXPECT_EQ(run("COPY\tmessages.txt  ..\\copy.txt").console, "status=0");
    EXPECT_EQ(read_file(dir / "copy.txt"), "the report");
}

TEST_F(CommandLine, CopyFailsWithoutLeavingAnythingBehind) {
    write_file(dir / "outside", "untouched");
    fs::create_symlink(dir / "outside", work / "linked.txt");
    EXPECT_EQ(run("copy missing.txt ..").console, "status=1");
    EXPECT_EQ(run("copy linked.txt ..").console, "status=1");
    EXPECT_EQ(run("copy one").console, "status=1");

    write_file(work / "messages.txt", "the report");
    // A directory that is not empty cannot be replaced by a file. The tree listing below would
    // also show a leftover partial copy.
    fs::create_directories(dir / "messages.txt" / "in the way");
    EXPECT_EQ(run("copy messages.txt ..").console, "status=1");
    EXPECT_EQ(list_tree(dir.path), "bin\nmessages.txt\nmessages.txt/in the way\noutside\n"
                                   "work\nwork/linked.txt\nwork/messages.txt\n");
}

TEST_F(CommandLine, CopyReplacesALinkAtTheDestinationNotItsTarget) {
    write_file(dir / "outside", "untouched");
    fs::create_symlink(dir / "outside", dir / "messages.txt");
    write_file(work / "messages.txt", "the report");
    EXPECT_EQ(run("copy messages.txt ..").console, "status=0");
    EXPECT_EQ(read_file(dir / "outside"), "untouched");
    EXPECT_FALSE(fs::is_symlink(dir / "messages.txt"));
    EXPECT_EQ(read_file(dir / "messages.txt"), "the report");
}

// A line can only ever copy: no word of it starts a program, from PATH, COMSPEC or anywhere.
TEST_F(CommandLine, NothingButCopyRuns) {
    for (const char* name : {"unzip", "comspec", "sh"}) {
        write_file(bin / name, "#!/bin/sh\necho ran > '" + (dir / "ran").string() + "'\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    for (const char* line : {"unzip x >nul", "sh -c x", "", ">nul", "x copy a b"}) {
        EXPECT_EQ(run(line).console, "status=-1") << line;
    }
    // The status is 1 and not -1: the word was recognised, and the copy failed for lack of a
    // second name.
    EXPECT_EQ(run("copy a").console, "status=1");
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

} // namespace
