#include "child_process.h"
#include "files.h"
#include "hostile_names.h"
#include "platform/platform.h"
#include "run_program.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A start directory with a work directory inside, and a directory of fake programs that
// record their name and arguments, in brackets, and what they read on stdin, in the work
// directory: the only place where a program that the runner starts may write.
struct CommandLine : ::testing::Test {
    temp_dir dir;
    fs::path bin = dir / "bin";
    fs::path work = dir / "work";
    fs::path log = work / "log";

    CommandLine() {
        fs::create_directories(bin);
        fs::create_directories(work);
    }

    void fake(const std::string& name, const std::string& extra = "") {
        fs::path program = bin / name;
        // Shell built-ins only: PATH holds nothing but these fakes.
        write_file(program,
                   "#!/bin/sh\nin=''; while IFS= read -r l; do in=\"$in$l\"; done\n"
                   "{ printf '[%s]' \"${0##*/}\" \"$@\"; printf ' stdin=[%s]\\n' \"$in\"; } >> '" +
                       log.string() + "'\n" + extra);
        fs::permissions(program, fs::perms::owner_all);
    }

    // Runs `line` in the work directory, given as a descriptor from elsewhere, with PATH set to
    // `path`.
    child_result run(const std::string& line, size_t begin = 0, size_t length = 0,
                     const std::string& path = "", long cpu_seconds = 0) {
        return run_in_child([&] {
            setenv("PATH", path.empty() ? bin.c_str() : path.c_str(), 1);
            setenv("COMSPEC", (bin / "comspec").c_str(), 1);
            fs::current_path(dir.path);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            command_context context{directory, begin, length};
            context.cpu_seconds = cpu_seconds;
            std::printf("status=%d", run_command_line(line.c_str(), context));
            EXPECT_EQ(fs::current_path(), dir.path);
        });
    }

    std::string logged() { return fs::exists(log) ? read_file(log) : ""; }
};

TEST_F(CommandLine, RunsEachArchiverAsTheDebianProgramThatDoesItsJob) {
    for (const char* name : {"unzip", "arj", "lhasa", "arc", "unar", "comspec"}) {
        fake(name);
    }
    struct {
        const char* line;
        const char* argv;
    } cases[] = {
        {"pkunzip ..\\P.QWK >nul", "[unzip][-o][-qq][-j][../P.QWK]"},
        {"unzip ..\\P.QWK >nul", "[unzip][-o][-qq][../P.QWK]"},
        {"arj x ..\\P.QWK >nul", "[arj][x][-y][../P.QWK]"},
        {"lharc x ..\\P.QWK >nul", "[lhasa][xf][../P.QWK]"},
        {"lha x ..\\P.QWK >nul", "[lhasa][xf][../P.QWK]"},
        {"arc x ..\\P.QWK >nul", "[arc][xo][../P.QWK]"},
        {"zoo x ..\\P.QWK >nul", "[unar][-q][-D][-f][../P.QWK]"},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        child_result result = run(c.line);
        EXPECT_EQ(result.console, "status=0") << c.line;
        EXPECT_EQ(logged(), std::string(c.argv) + " stdin=[]\n") << c.line;
    }
}

TEST_F(CommandLine, TheLiteralBytesAreOneArgumentThatNothingInterprets) {
    fake("unzip");
    for (const hostile_name& hostile : hostile_names()) {
        const std::string& name = hostile.name;
        fs::remove(log);
        std::string line = "pkunzip ..\\" + name + " >nul";
        child_result result = run(line, 11, name.size());
        EXPECT_EQ(result.console, "status=0") << name;
        EXPECT_EQ(logged(), "[unzip][-o][-qq][-j][../" + name + "] stdin=[]\n") << name;
    }
    EXPECT_FALSE(fs::exists(work / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(CommandLine, NulSilencesStandardOutputOnly) {
    fake("unzip", "echo on stdout\n");
    EXPECT_EQ(run("unzip x >nul").console, "status=0");
    EXPECT_EQ(run("unzip x").console, "on stdout\nstatus=0");
}

TEST_F(CommandLine, ArcFallsBackToNomarch) {
    fake("nomarch");
    EXPECT_EQ(run("arc x ..\\P.ARC >nul").console, "status=0");
    EXPECT_EQ(logged(), "[nomarch][-U][../P.ARC] stdin=[]\n");
}

TEST_F(CommandLine, ReturnsTheExitStatusOrMinusOneWhenNothingRuns) {
    fake("unzip", "exit 3\n");
    EXPECT_EQ(run("unzip x").console, "status=3");
    EXPECT_EQ(run("arj x ..\\P.ARJ").console, "status=-1"); // no arj on PATH
    EXPECT_EQ(run("").console, "status=-1");
    // The work directory and relative PATH entries are never searched, nor is COMSPEC run.
    fake("comspec");
    fs::copy_file(bin / "unzip", work / "arj");
    EXPECT_EQ(run("arj x y", 0, 0, ".:work:" + bin.string()).console, "status=-1");
    EXPECT_EQ(logged(), "[unzip][-o][-qq][x] stdin=[]\n");
}

TEST_F(CommandLine, ArjTakesANameWithoutExtensionAsItIs) {
    fake("arj");
    struct {
        const char* line;
        const char* argv;
    } cases[] = {
        {"arj x ..\\PACKET", "[arj][x][-y][../PACKET.]"},
        {"arj x ..\\MAIL.D\\PACKET", "[arj][x][-y][../MAIL.D/PACKET.]"},
        {"arj x ..\\PACKET.QWK", "[arj][x][-y][../PACKET.QWK]"},
        {"arj x ..\\PACKET.", "[arj][x][-y][../PACKET.]"},
    };
    for (const auto& c : cases) {
        fs::remove(log);
        run(c.line);
        EXPECT_EQ(logged(), std::string(c.argv) + " stdin=[]\n") << c.line;
    }
}

TEST_F(CommandLine, AnArchiverCanWriteOnlyBeneathTheWorkDirectory) {
    if (!kernel_confines_writes()) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    std::string outside = "/tmp/pakview-escape-" + std::to_string(getpid());
    fake("unzip", "echo in > inside; mkdir -p sub && echo deep > sub/deeper\n"
                  "echo out > ../escaped; echo out > " +
                      outside +
                      "; ln -s x ../link\n"
                      "rm -f ../victim; echo at > /dev/null\n");
    write_file(dir / "victim", "stays");
    EXPECT_EQ(run("unzip x", 0, 0, bin.string() + ":/usr/bin:/bin").console, "status=0");
    EXPECT_EQ(read_file(work / "inside"), "in\n");
    EXPECT_EQ(read_file(work / "sub" / "deeper"), "deep\n");
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "victim"), "stays");
}

TEST_F(CommandLine, AnArchiverThatSpinsIsStoppedByItsProcessorTimeLimit) {
    fake("unzip", "while :; do :; done\n");
    std::time_t started = std::time(nullptr);
    child_result result = run("unzip x", 0, 0, "", 1);
    EXPECT_EQ(result.console, "status=" + std::to_string(COMMAND_STOPPED));
    EXPECT_LT(std::time(nullptr) - started, 10);
}

TEST_F(CommandLine, CopyPutsTheFileIntoADirectoryAndReplacesWhatIsThere) {
    write_file(work / "messages.txt", "the report");
    write_file(dir / "messages.txt", "an older report, longer than the new one");
    EXPECT_EQ(run("copy messages.txt .. >nul").console, "status=0");
    EXPECT_EQ(read_file(dir / "messages.txt"), "the report");

    EXPECT_EQ(run("copy messages.txt ..\\copy.txt").console, "status=0");
    EXPECT_EQ(read_file(dir / "copy.txt"), "the report");
}

TEST_F(CommandLine, CopyFailsWithoutLeavingAnythingBehind) {
    write_file(dir / "outside", "untouched");
    fs::create_symlink(dir / "outside", work / "linked.txt");
    EXPECT_EQ(run("copy missing.txt ..").console, "status=1");
    EXPECT_EQ(run("copy linked.txt ..").console, "status=1");
    EXPECT_EQ(run("copy one").console, "status=1");

    write_file(work / "messages.txt", "the report");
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

// Blocked signals and an ignored SIGPIPE pass through exec; a caller with threads has both.
TEST_F(CommandLine, AnArchiverStartsWithNoSignalBlockedOrSigpipeIgnored) {
    fake("unzip", "grep -E '^Sig(Blk|Ign)' /proc/self/status > signals\n");
    child_result result = run_in_child([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        signal(SIGPIPE, SIG_IGN);
        setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
        int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::printf("status=%d", run_command_line("unzip x", command_context{directory}));
    });
    EXPECT_EQ(result.console, "status=0");
    EXPECT_EQ(read_file(work / "signals"),
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// pakview-export hears what an archiver says and bounds what it writes; pakview does neither.
TEST_F(CommandLine, AWatchedArchiverIsHeardOnBothStreamsAndStoppedPastItsWriteLimit) {
    struct {
        const char* what;
        const char* script;
        const char* status;
        const char* heard;
    } cases[] = {
        {"heard", "echo out; echo err >&2; exit 2\n", "status=2", "out\nerr\n"},
        {"one file too large", "while :; do printf '%1000s' x; done > big\n", "status=-4", ""},
        {"many small files", "i=0; while :; do i=$((i+1)); printf '%1000s' x > f$i; done\n",
         "status=-4", ""},
    };
    constexpr long long LIMIT = 1 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        fake("unzip", c.script);
        child_result result = run_in_child([&] {
            setenv("PATH", bin.c_str(), 1);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string heard;
            command_watch watch;
            watch.write_limit = LIMIT;
            watch.said = [](void* listener, const char* bytes, size_t size) {
                static_cast<std::string*>(listener)->append(bytes, size);
            };
            watch.listener = &heard;
            command_context context{directory};
            context.watch = &watch;
            int status = run_command_line("unzip x >nul", context);
            std::printf("status=%d%s", status, heard.c_str());
            EXPECT_STREQ(watch.program, "unzip");
        });
        EXPECT_EQ(result.console, std::string(c.status) + c.heard);
        long long written = 0;
        for (const auto& entry : fs::directory_iterator(work)) {
            written += static_cast<long long>(entry.file_size());
        }
        EXPECT_LE(written, 2 * LIMIT);
    }
}

} // namespace
