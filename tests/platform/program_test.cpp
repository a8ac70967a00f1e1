/*
 * Checks run_confined_program, which starts a program in a directory given by descriptor and
 * limits what it can reach. Tests write small shell scripts with stand_in, start them in a child,
 * mostly through run, and then read what the scripts left in the work directory and what the child
 * printed. Several set further fields of program_context, such as a shared file, silenced output,
 * a processor time limit or a watch with a write limit. find_program is tested on its own.
 */
#include "child_process.h"
#include "files.h"
#include "hostile_names.h"
#include "platform/platform.h"
#include "run_program.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A start directory with a work directory inside, and a directory of stand-in programs that
// record their name and arguments, in brackets, and what they read on stdin, in the work
// directory: the only place where a program that the runner starts may write.
struct ConfinedProgram : ::testing::Test {
    temp_dir dir;
    fs::path bin = dir / "bin";
    fs::path work = dir / "work";
    fs::path log = work / "log";

    ConfinedProgram() {
        fs::create_directories(bin);
        fs::create_directories(work);
    }

    void stand_in(const std::string& name, const std::string& extra = "") {
        fs::path program = bin / name;
        // Shell built-ins only, but for what `extra` runs.
        write_file(program,
                   "#!/bin/sh\nin=''; while IFS= read -r l; do in=\"$in$l\"; done\n"
                   "{ printf '[%s]' \"${0##*/}\" \"$@\"; printf ' stdin=[%s]\\n' \"$in\"; } >> '" +
                       log.string() + "'\n" + extra);
        fs::permissions(program, fs::perms::owner_all);
    }

    // Runs bin/`name` with `arguments` in the work directory, given as a descriptor from
    // elsewhere; `adjust` sets the rest of the context.
    child_result run(const std::string& name, const std::vector<std::string>& arguments = {},
                     const std::function<void(program_context&)>& adjust = {}) {
        return run_in_child([&] {
            setenv("PATH", "/usr/bin:/bin", 1);
            fs::current_path(dir.path);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The array only borrows the characters of `name` and `arguments`, which outlive the
            // call. It starts with the program's name and must end with a null pointer.
            std::vector<const char*> argv{name.c_str()};
            for (const std::string& argument : arguments) {
                argv.push_back(argument.c_str());
            }
            argv.push_back(nullptr);
            program_context context{directory};
            // Runs in the child, so an `adjust` that calls setenv changes nothing for other tests.
            if (adjust) {
                adjust(context);
            }
            // Printed after the program has ended, so the program's own output comes first on the
            // console.
            std::printf("status=%d",
                        run_confined_program((bin / name).c_str(), argv.data(), context));
            EXPECT_EQ(fs::current_path(), dir.path);
        });
    }

    std::string logged() { return fs::exists(log) ? read_file(log) : ""; }
};

TEST_F(ConfinedProgram, GetsEachArgumentAsItStandsAndNothingOnStandardInput) {
    stand_in("tool");
    std::vector<std::string> arguments{"", ">nul", "..\\up"};
    std::string expected = "[tool][][>nul][..\\up]";
    for (const hostile_name& hostile : hostile_names()) {
        // The expected text grows along with the arguments, so each name must arrive as one
        // argument, neither split nor expanded.
        arguments.push_back(hostile.name);
        expected += "[" + hostile.name + "]";
    }
    EXPECT_EQ(run("tool", arguments).console, "status=0");
    EXPECT_EQ(logged(), expected + " stdin=[]\n");
    EXPECT_FALSE(fs::exists(work / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(ConfinedProgram, InheritsTheSharedFileAndNoOther) {
    // The first argument must be readable and the second must not exist. Both paths carry a
    // descriptor number, so the shared file has to keep its number in the program.
    stand_in("tool", "IFS= read -r got < \"$1\"; printf '%s' \"$got\" > got\n"
                     "if [ -e \"$2\" ]; then echo open > other; fi\n");
    write_file(dir / "shared", "shared bytes\n");
    write_file(dir / "other", "other bytes\n");
    child_result result = run_in_child([&] {
        // Both files are close-on-exec, so the shared one stays open only because the runner lets
        // it through.
        int shared = open((dir / "shared").c_str(), O_RDONLY | O_CLOEXEC);
        int other = open((dir / "other").c_str(), O_RDONLY | O_CLOEXEC);
        int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string shared_name = "/dev/fd/" + std::to_string(shared);
        std::string other_name = "/dev/fd/" + std::to_string(other);
        const char* argv[] = {"tool", shared_name.c_str(), other_name.c_str(), nullptr};
        program_context context{directory};
        context.shared_file = shared;
        std::printf("status=%d", run_confined_program((bin / "tool").c_str(), argv, context));
    });
    EXPECT_EQ(result.console, "status=0");
    EXPECT_EQ(read_file(work / "got"), "shared bytes");
    EXPECT_FALSE(fs::exists(work / "other"));
}

TEST_F(ConfinedProgram, NullOutputSilencesStandardOutputOnly) {
    stand_in("tool", "echo on stdout\n");
    EXPECT_EQ(run("tool", {}, [](program_context& c) { c.null_output = true; }).console,
              "status=0");
    EXPECT_EQ(run("tool").console, "on stdout\nstatus=0");
}

TEST_F(ConfinedProgram, ItsTemporaryFilesGoWhereItMayWrite) {
    stand_in("tool", "printf '%s|%s|%s' \"$TMPDIR\" \"$OWN_TEMP\" \"$KEPT\" > env\n");
    // Resolved, because the runner sets the real path, which differs if the temporary directory
    // lies behind a link.
    std::string where = fs::canonical(work).string();
    auto inherited = [](program_context&) {
        setenv("TMPDIR", "/elsewhere", 1);
        setenv("OWN_TEMP", "/elsewhere", 1);
        setenv("KEPT", "kept", 1);
    };
    run("tool", {}, inherited);
    // TMPDIR is replaced in both runs, OWN_TEMP only when temp_variable names it, and KEPT is
    // passed on as it was.
    EXPECT_EQ(read_file(work / "env"), where + "|/elsewhere|kept");
    run("tool", {}, [&](program_context& c) {
        inherited(c);
        c.temp_variable = "OWN_TEMP";
    });
    EXPECT_EQ(read_file(work / "env"), where + "|" + where + "|kept");
}

TEST_F(ConfinedProgram, ReturnsTheExitStatusOrMinusOneWhenNothingRuns) {
    stand_in("tool", "exit 3\n");
    EXPECT_EQ(run("tool").console, "status=3");
    EXPECT_EQ(run("missing").console, "status=-1");
    // Written without the execute permission that stand_in adds.
    write_file(bin / "not-executable", "#!/bin/sh\n");
    EXPECT_EQ(run("not-executable").console, "status=-1");
}

TEST_F(ConfinedProgram, FindProgramLooksOnlyInTheAbsoluteDirectoriesOfPath) {
    stand_in("tool");
    fs::create_directories(work / "sub");
    // Copies lie in both places that the relative entries of PATH lead to, so a search that
    // followed them would find one.
    fs::copy_file(bin / "tool", work / "only-here");
    fs::copy_file(bin / "tool", work / "sub" / "only-here");
    child_result result = run_in_child([&] {
        fs::current_path(work);
        // The entries are ".", "sub", an empty one, which by custom means the current directory,
        // and bin, the only absolute one.
        setenv("PATH", (".:sub::" + bin.string()).c_str(), 1);
        char path[PROGRAM_PATH_SIZE];
        EXPECT_TRUE(find_program("tool", path, sizeof path));
        EXPECT_EQ(std::string(path), (bin / "tool").string());
        EXPECT_FALSE(find_program("only-here", path, sizeof path));
        EXPECT_FALSE(find_program("sub/only-here", path, sizeof path));
        EXPECT_FALSE(find_program((bin / "tool").c_str(), path, sizeof path));
        // A path that would not fit is not found rather than cut.
        EXPECT_FALSE(find_program("tool", path, bin.string().size() + 5));
    });
    EXPECT_EQ(result.status, 0) << result.console;
}

TEST_F(ConfinedProgram, CanWriteOnlyBeneathItsDirectory) {
    if (!kernel_confines_writes()) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    // The process id keeps test runs at the same time from seeing each other's file.
    std::string outside = "/tmp/pakview-escape-" + std::to_string(getpid());
    // The two writes inside must work; the writes, the link and the removal outside must fail
    // without stopping the script. Its status is that of the last command, so 0 also shows that
    // /dev/null can be written.
    stand_in("tool", "echo in > inside; mkdir -p sub && echo deep > sub/deeper\n"
                     "echo out > ../escaped; echo out > " +
                         outside +
                         "; ln -s x ../link\n"
                         "rm -f ../victim; echo at > /dev/null\n");
    write_file(dir / "victim", "stays");
    EXPECT_EQ(run("tool").console, "status=0");
    EXPECT_EQ(read_file(work / "inside"), "in\n");
    EXPECT_EQ(read_file(work / "sub" / "deeper"), "deep\n");
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "victim"), "stays");
}

TEST_F(ConfinedProgram, OneThatSpinsIsStoppedByItsProcessorTimeLimit) {
    stand_in("tool", "while :; do :; done\n");
    std::time_t started = std::time(nullptr);
    // The loop uses processor time without pause, so its one second is soon spent. The 10 seconds
    // allowed below are real time and leave room for a busy machine.
    child_result result = run("tool", {}, [](program_context& c) { c.cpu_seconds = 1; });
    EXPECT_EQ(result.console, "status=" + std::to_string(COMMAND_STOPPED));
    EXPECT_LT(std::time(nullptr) - started, 10);
}

// Blocked signals and an ignored SIGPIPE pass through exec; a caller with threads has both.
TEST_F(ConfinedProgram, StartsWithNoSignalBlockedOrSigpipeIgnored) {
    // grep inherits its signal state through the shell, so these lines show what the runner
    // started the program with. All zeros mean that no signal is blocked or ignored.
    stand_in("tool", "grep -E '^Sig(Blk|Ign)' /proc/self/status > signals\n");
    child_result result = run_in_child([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        signal(SIGPIPE, SIG_IGN);
        setenv("PATH", "/usr/bin:/bin", 1);
        int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const char* argv[] = {"tool", nullptr};
        std::printf("status=%d",
                    run_confined_program((bin / "tool").c_str(), argv, program_context{directory}));
    });
    EXPECT_EQ(result.console, "status=0");
    EXPECT_EQ(read_file(work / "signals"),
              "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

// pakview-export hears what an archiver says and bounds what it writes; pakview does neither.
TEST_F(ConfinedProgram, AWatchedOneIsHeardOnBothStreamsAndStoppedPastItsWriteLimit) {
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
    // This is 1048576 bytes, which writes of 1000 bytes pass at the 1049th. Each f file stays at
    // 1000 bytes, so only a limit on the total can stop the third script.
    constexpr long long LIMIT = 1 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied so that files from the case before do not count towards the limit.
        fs::remove_all(work);
        fs::create_directories(work);
        stand_in("tool", c.script);
        child_result result = run_in_child([&] {
            setenv("PATH", "/usr/bin:/bin", 1);
            int directory = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            std::string heard;
            command_watch watch;
            watch.write_limit = LIMIT;
            // The lambda captures nothing, so the string reaches it through `listener` and must
            // live until the run is over.
            watch.said = [](void* listener, const char* bytes, size_t size) {
                static_cast<std::string*>(listener)->append(bytes, size);
            };
            watch.listener = &heard;
            program_context context{directory};
            // Output is silenced, yet the listener must still get both streams. The console then
            // shows the text just once, printed below after the status.
            context.null_output = true;
            context.quiet = true;
            context.watch = &watch;
            const char* argv[] = {"tool", nullptr};
            int status = run_confined_program((bin / "tool").c_str(), argv, context);
            std::printf("status=%d%s", status, heard.c_str());
            EXPECT_STREQ(watch.program, "tool");
        });
        EXPECT_EQ(result.console, std::string(c.status) + c.heard);
        // The program can write on until it is stopped, so up to twice the limit is accepted.
        // Listing `work` alone is enough, as these scripts make no subdirectories.
        long long written = 0;
        for (const auto& entry : fs::directory_iterator(work)) {
            written += static_cast<long long>(entry.file_size());
        }
        EXPECT_LE(written, 2 * LIMIT);
    }
}

} // namespace
