// The whole run with stand-ins for the unpacker, reader and writers, each in a child process:
// the same bytes for every number of jobs, failures in input order, the output file complete or
// absent, write errors, a closed pipe, interrupts, progress, and nothing left behind.
#include "fake_run.h"
#include "files.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

struct ExportRun : ::testing::Test {
    temp_dir dir;
    fs::path tmp = dir / "tmp";
    fs::path cwd = dir / "cwd";
    fs::path packets = dir / "packets";
    fs::path signals = dir / "signals";
    fs::path out = dir / "out";
    exporter::export_services services = fake_services(signals);

    ExportRun() {
        for (const fs::path& p : {tmp, cwd, packets, signals, out}) {
            fs::create_directories(p);
        }
    }

    std::string packet(const std::string& name, const fake_packet& p) {
        write_file(packets / name, describe(p));
        return (packets / name).string();
    }

    fork_options options() const {
        fork_options o;
        o.tmpdir = tmp;
        o.cwd = cwd;
        return o;
    }

    fork_result run(const std::vector<std::string>& arguments) {
        return run_forked(arguments, services, options());
    }

    // Neither a private directory nor anything in the current directory is left.
    void expect_nothing_left() {
        EXPECT_EQ(list_tree(tmp), "");
        EXPECT_EQ(list_tree(cwd), "");
    }
};

std::string error_line(const std::string& path, const std::string& what) {
    return "pakview-export: " + path + ": " + what + "\n";
}

// Packets of every size and speed, later ones often faster than earlier ones, some failed.
struct mixed_run {
    std::vector<std::string> arguments;
    std::string expected_out;
    std::string expected_err;
};

TEST_F(ExportRun, EveryJobCountGivesTheSameBytesAndTheSameErrorsInInputOrder) {
    mixed_run mixed;
    // An unpacked packet, read in place.
    fs::path unpacked = dir / "unpacked" / "MYBBS";
    fs::create_directories(unpacked);
    write_file(unpacked / "CONTROL.DAT", "x");
    write_file(unpacked / "messages.dat", "x");
    fake_packet in_place;
    in_place.messages = 7;
    write_file(unpacked / "PACKET", describe(in_place));
    std::string before = list_tree(unpacked) + read_file(unpacked / "PACKET");

    for (int i = 0; i < 24; ++i) {
        fake_packet p;
        p.messages = (i * 37) % 5 == 0 ? 0 : (i * 389) % 3000;
        p.size = static_cast<size_t>(20 + (i * 53) % 200);
        p.pause_us = i % 4 == 0 ? 40 : 0; // slow heads with fast packets behind them
        std::string name = "P" + std::to_string(i) + ".qwk";
        if (i == 5) {
            p.unreadable = "no CONTROL.DAT in the packet";
        }
        if (i == 9) {
            p.unpack_fails = "unknown archive kind";
        }
        if (i == 14) {
            p.damaged_at = 4096;
        }
        std::string path = packet(name, p);
        mixed.arguments.push_back(path);
        if (i == 5) {
            mixed.expected_err += error_line(path, p.unreadable);
        } else if (i == 9) {
            mixed.expected_err += error_line(path, p.unpack_fails);
        } else {
            mixed.expected_out += fake_output(name, mixed.arguments.size() - 1, p);
        }
        if (i == 14) {
            mixed.expected_err +=
                error_line(path, "MESSAGES.DAT is damaged at byte 4096: test damage");
        }
        if (i == 11) {
            mixed.arguments.push_back(unpacked.string());
            mixed.expected_out += fake_output("MYBBS", mixed.arguments.size() - 1, in_place);
        }
    }
    for (const char* jobs : {"1", "3", "16"}) {
        std::vector<std::string> arguments = {"-j", jobs};
        arguments.insert(arguments.end(), mixed.arguments.begin(), mixed.arguments.end());
        fork_result result = run(arguments);
        EXPECT_EQ(result.status, 1) << jobs << " jobs";
        EXPECT_TRUE(result.out == mixed.expected_out)
            << jobs << " jobs: " << result.out.size() << " bytes, not "
            << mixed.expected_out.size();
        EXPECT_EQ(result.err, mixed.expected_err) << jobs << " jobs";
        expect_nothing_left();
    }
    EXPECT_EQ(list_tree(unpacked) + read_file(unpacked / "PACKET"), before);
}

TEST_F(ExportRun, AnOutputFileIsReplacedWholeAtTheEndAndKeepsItsMode) {
    fake_packet big;
    big.messages = 3000;
    big.size = 300;
    std::string first = packet("FIRST.QWK", big);
    fake_packet bad;
    bad.unreadable = "no MESSAGES.DAT in the packet";
    std::string broken = packet("BROKEN.QWK", bad);
    fs::path file = out / "all.txt";
    write_file(file, "an older export, longer than nothing");
    chmod(file.c_str(), 0640);

    fork_result result = run({"-o", file.string(), first, broken});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, error_line(broken, bad.unreadable));
    EXPECT_TRUE(read_file(file) == fake_output("FIRST.QWK", 0, big));
    EXPECT_EQ(list_tree(out), "all.txt\n"); // no temporary file beside it
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A new file gets the mode that the umask gives; relative paths are from the current
    // directory.
    fs::path fresh = cwd / "fresh.txt";
    result = run({"-o", "fresh.txt", first});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
    EXPECT_TRUE(read_file(fresh) == fake_output("FIRST.QWK", 0, big));
}

TEST_F(ExportRun, LinksFifosAndDevicesAreWrittenWhereTheyLead) {
    fake_packet p;
    p.messages = 500;
    std::string one = packet("ONE.QWK", p);
    std::string expected = fake_output("ONE.QWK", 0, p);

    // Standard output reached through a link: its position and O_APPEND stay.
    int appended = open((out / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_EQ(write(appended, "before\n", 7), 7);
    fork_options o = options();
    o.stdout_fd = appended;
    fork_result result = run_forked({"-o", "/dev/stdout", one}, services, o);
    close(appended);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(out / "log") == "before\n" + expected);

    // A user's link to a regular file: the file is replaced whole (a new inode, written
    // beside it, so never half written), and the link stays a link.
    fs::create_directories(out / "elsewhere");
    write_file(out / "elsewhere" / "target", std::string(100000, 'z'));
    struct stat before;
    ASSERT_EQ(stat((out / "elsewhere" / "target").c_str(), &before), 0);
    fs::create_symlink(out / "elsewhere" / "target", out / "link");
    result = run({"-o", (out / "link").string(), one});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(out / "link"));
    EXPECT_TRUE(read_file(out / "elsewhere" / "target") == expected);
    struct stat after;
    ASSERT_EQ(stat((out / "elsewhere" / "target").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(list_tree(out / "elsewhere"), "target\n");

    // A FIFO is opened and written, nothing is created beside it.
    fs::path fifo = out / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is a process: a thread would be in the way of the fork that runs the program.
    std::fflush(nullptr);
    pid_t reader = fork();
    if (reader == 0) {
        write_file(dir / "through-fifo", read_file(fifo));
        _exit(0);
    }
    result = run({"-o", fifo.string(), one});
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(dir / "through-fifo") == expected);
    EXPECT_EQ(list_tree(out), "elsewhere\nelsewhere/target\nfifo\nlink\nlog\n");

    result = run({"-o", out.string(), one});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line(out.string(), "Is a directory"));
}

TEST_F(ExportRun, AWriteErrorIsOneLineAndLeavesTheDestinationAsItWas) {
    fake_packet p;
    p.messages = 2000;
    p.size = 100;
    std::vector<std::string> arguments = {"-j", "4"};
    for (int i = 0; i < 8; ++i) {
        arguments.push_back(packet("W" + std::to_string(i) + ".QWK", p));
    }

    std::vector<std::string> to_full = {"-o", "/dev/full"};
    to_full.insert(to_full.end(), arguments.begin(), arguments.end());
    fork_result result = run(to_full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line("/dev/full", "No space left on device"));
    expect_nothing_left();

    int full = open("/dev/full", O_WRONLY);
    fork_options o = options();
    o.stdout_fd = full;
    result = run_forked(arguments, services, o);
    close(full);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line("standard output", "No space left on device"));

    // A closed standard output: no file the run opens may take its place.
    o = options();
    o.close_in_child = {1};
    result = run_forked(arguments, services, o);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line("standard output", "Bad file descriptor"));
    // Named, it is the same closed one; /dev/null is not.
    std::vector<std::string> named = {"-o", "/dev/stdout"};
    named.insert(named.end(), arguments.begin(), arguments.end());
    result = run_forked(named, services, o);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line("/dev/stdout", "standard output is not open for writing"));
    named[1] = "/dev/null";
    result = run_forked(named, services, o);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");

    fs::path file = out / "export.txt";
    write_file(file, "the last good export");
    std::vector<std::string> to_file = {"-o", file.string()};
    to_file.insert(to_file.end(), arguments.begin(), arguments.end());
    o = options();
    o.file_size_limit = 100000;
    result = run_forked(to_file, services, o);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error_line(file.string(), "File too large"));
    EXPECT_EQ(read_file(file), "the last good export");
    EXPECT_EQ(list_tree(out), "export.txt\n");
    expect_nothing_left();
}

TEST_F(ExportRun, AClosedPipeEndsTheRunQuietlyBySigpipe) {
    fake_packet p;
    p.messages = 3000;
    p.size = 200;
    std::vector<std::string> arguments = {"-j", "4"};
    for (int i = 0; i < 10; ++i) {
        arguments.push_back(packet("E" + std::to_string(i) + ".QWK", p));
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fork_options o = options();
    o.stdout_fd = ends[1];
    o.close_in_child = {ends[0]};
    o.while_running = [&](pid_t) {
        close(ends[1]);
        char buffer[1000];
        EXPECT_GT(read(ends[0], buffer, sizeof buffer), 0);
        close(ends[0]);
    };
    fork_result result = run_forked(arguments, services, o);
    EXPECT_EQ(result.signal, SIGPIPE);
    EXPECT_EQ(result.err, "");
    expect_nothing_left();
}

TEST_F(ExportRun, AnInterruptRemovesEveryTemporaryThingAndEndsByItsSignal) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove_all(signals);
        fs::create_directories(signals);
        fake_packet first;
        first.messages = 1000;
        fake_packet held;
        held.hold = true;
        std::vector<std::string> arguments = {"-j", "4", "-o", (out / "export.txt").string(),
                                              packet("FIRST.QWK", first)};
        for (int i = 0; i < 6; ++i) {
            arguments.push_back(packet("H" + std::to_string(i) + ".QWK", held));
        }
        write_file(out / "export.txt", "the last good export");
        fork_options o = options();
        o.while_running = [&](pid_t child) {
            // Four jobs wait in their archivers, each with a private directory, while the
            // first packet's bytes are in the temporary output file.
            for (int i = 0; i < 4; ++i) {
                ASSERT_TRUE(wait_for(signals / ("held-H" + std::to_string(i) + ".QWK")));
            }
            EXPECT_EQ(list_tree(tmp).empty(), false);
            kill(child, signal_number);
        };
        fork_result result = run_forked(arguments, services, o);
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_TRUE(fs::exists(signals / "stopped")) << "the archivers were not stopped";
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(out / "export.txt"), "the last good export");
        EXPECT_EQ(list_tree(out), "export.txt\n");
        expect_nothing_left();
    }
}

// Runs with standard error on a terminal; returns what the terminal received.
std::string on_a_terminal(const std::vector<std::string>& arguments,
                          const exporter::export_services& services, fork_options o,
                          bool output_to_terminal_too) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw); // bytes as the program wrote them, no CR added
    tcsetattr(slave, TCSANOW, &raw);
    o.stderr_fd = slave;
    if (output_to_terminal_too) {
        o.stdout_fd = slave;
    }
    std::string seen;
    o.while_running = [&](pid_t) {
        close(slave);
        char buffer[4096];
        ssize_t got;
        while ((got = read(master, buffer, sizeof buffer)) > 0) {
            seen.append(buffer, static_cast<size_t>(got));
        }
    };
    run_forked(arguments, services, o);
    close(master);
    return seen;
}

TEST_F(ExportRun, ProgressIsShownOnATerminalOnlyAndClearedAtTheEnd) {
    fake_packet p;
    p.messages = 40;
    p.pause_us = 5000;
    fake_packet bad;
    bad.unreadable = "no CONTROL.DAT in the packet";
    std::string file = (out / "mail.txt").string();
    std::vector<std::string> arguments = {
        "-j", "2", "-o", file, packet("A.QWK", p), packet("B\x1b[2J.QWK", bad), packet("C.QWK", p)};
    std::string seen = on_a_terminal(arguments, services, options(), false);
    EXPECT_NE(seen.find("\r0/3 packets, 0 messages: " + (packets / "A.QWK").string().substr(0, 10)),
              std::string::npos)
        << seen;
    // Cut to the terminal's width, never wrapped.
    std::istringstream frames(seen);
    std::string frame;
    while (std::getline(frames, frame, '\r')) {
        frame = frame.substr(frame.find_last_of('\n') + 1); // what follows an error line
        EXPECT_LT(frame.size(), 60u) << frame;
    }
    // The error stands on a line of its own, the escape in its name made harmless.
    std::string error = "pakview-export: " + (packets / "B\\x1b[2J.QWK").string() +
                        ": no CONTROL.DAT in the packet\n";
    size_t at = seen.find(error);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen[at - 1], '\r');
    EXPECT_EQ(seen.find('\x1b'), std::string::npos);
    // Cleared at the end: blanks over the last line, the cursor back at its start.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), '\r');
    size_t last_line = seen.find_last_not_of(' ', seen.size() - 2);
    EXPECT_EQ(seen[last_line], '\r');
    EXPECT_GT(seen.size() - 2 - last_line, 10u);

    // Only for an output named with -o, never for standard output: a pager or a terminal reads
    // it, or a file that the user may read as it grows.
    std::string good = packet("A.QWK", p);
    EXPECT_EQ(on_a_terminal({"-q", "-o", file, good}, services, options(), false), "");
    EXPECT_EQ(on_a_terminal({good}, services, options(), false), "");
    EXPECT_EQ(on_a_terminal({good}, services, options(), true), fake_output("A.QWK", 0, p));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fork_options to_pipe = options();
    to_pipe.stdout_fd = ends[1];
    to_pipe.close_in_child = {ends[0]};
    for (const char* output : {"", "/dev/stdout"}) {
        std::vector<std::string> piped = {good};
        if (*output != '\0') {
            piped = {"-o", output, good};
        }
        EXPECT_EQ(on_a_terminal(piped, services, to_pipe, false), "") << output;
    }
    close(ends[1]);
    std::string through_pipe;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        through_pipe.append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    EXPECT_EQ(through_pipe, fake_output("A.QWK", 0, p) + fake_output("A.QWK", 0, p));
}

// Every input damaged after some messages: those messages go to a named file and to a site as
// they go to standard output. Only a run that read no message leaves an earlier export alone.
TEST_F(ExportRun, TheMessagesBeforeADamageAreWrittenWhereverTheOutputGoes) {
    fake_packet damaged;
    damaged.messages = 3;
    damaged.damaged_at = 512;
    std::string path = packet("D.QWK", damaged);
    std::string line = error_line(path, "MESSAGES.DAT is damaged at byte 512: test damage");
    fs::path file = out / "mail.txt";
    write_file(file, "an earlier export");
    fs::path site = out / "site";
    fork_result result = run({"-o", file.string(), path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, line);
    EXPECT_EQ(read_file(file), fake_output("D.QWK", 0, damaged));
    result = run({"-f", "html", "-o", site.string(), path});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, line);
    auto site_holds = [&](const std::string& text) {
        for (const auto& entry : fs::recursive_directory_iterator(site)) {
            if (entry.path().extension() == ".html" &&
                read_file(entry.path()).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(site_holds(fake_text("D.QWK", 2, damaged.size)));

    fake_packet at_once;
    at_once.messages = 0;
    at_once.damaged_at = 128;
    std::string nothing = packet("E.QWK", at_once);
    EXPECT_EQ(run({"-o", file.string(), nothing}).status, 1);
    EXPECT_EQ(read_file(file), fake_output("D.QWK", 0, damaged));
    EXPECT_EQ(run({"-f", "html", "-o", site.string(), nothing}).status, 1);
    EXPECT_TRUE(site_holds(fake_text("D.QWK", 2, damaged.size)));
    for (const auto& entry : fs::directory_iterator(out)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left beside: " << entry.path();
    }
    expect_nothing_left();
}

// Whatever stands at DIR when a new site is finished is checked again: a directory made there
// during the run, or put in place of a site of the earlier kind, is the user's and stays as it
// is.
TEST_F(ExportRun, ADirectoryMadeAtTheSitesPlaceDuringTheRunIsLeftAsItIs) {
    fake_packet slow;
    slow.messages = 100;
    slow.pause_us = 5000;
    std::string path = packet("S.QWK", slow);
    fs::path site = out / "site";
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier site" : "no earlier site");
        fs::remove_all(site);
        if (earlier) {
            fs::create_directory(site);
            write_file(site / ".pakview-export-html", "pakview-export html site\n");
            write_file(site / "index.html", "one run's index");
        }
        fork_options o = options();
        o.while_running = [&](pid_t) {
            bool started = false;
            for (int i = 0; i < 20000 && !started; ++i) {
                for (const auto& entry : fs::directory_iterator(out)) {
                    started = started || entry.path().filename().string().starts_with(".site.");
                }
                usleep(1000);
            }
            EXPECT_TRUE(started);
            fs::remove_all(site);
            fs::create_directory(site);
            write_file(site / "notes.txt", "the user's own");
        };
        fork_result result = run_forked({"-f", "html", "-o", site.string(), path}, services, o);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, error_line(site.string(), "changed during the run and is not an "
                                                        "html archive of pakview-export now; it "
                                                        "is left as it is"));
        EXPECT_EQ(list_tree(out), "site\nsite/notes.txt\n");
        expect_nothing_left();
    }
}

// The hidden name an output is written under fits within the longest name a directory takes,
// however long the output's own name is; a UTF-8 name is cut between its characters.
TEST_F(ExportRun, AnOutputNameOfAnyLengthIsWrittenBesideAndRenamed) {
    fake_packet p;
    p.messages = 5;
    std::string path = packet("A.QWK", p);
    std::string utf8_255 = "x";
    while (utf8_255.size() < 255) {
        utf8_255 += "\xC3\xA9";
    }
    for (const std::string& name :
         {std::string(247, 'f'), std::string(248, 'f'), std::string(255, 'f'), utf8_255}) {
        SCOPED_TRACE(name.size());
        fs::path file = out / name;
        fork_result result = run({"-o", file.string(), path});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_file(file), fake_output("A.QWK", 0, p));
        fs::path site = out / ("s" + name.substr(1));
        for (int again = 0; again < 2; ++again) { // made, then added to
            result = run({"-f", "html", "-o", site.string(), path});
            EXPECT_EQ(result.status, 0) << result.err;
        }
        EXPECT_TRUE(fs::exists(site / "index.html"));
        fs::remove(file);
        fs::remove_all(site);
        EXPECT_EQ(list_tree(out), "");
    }
    expect_nothing_left();
}

TEST_F(ExportRun, MemoryStaysFlatWhateverTheSizeAndNumberOfPackets) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the run's";
#endif
    fake_packet huge;
    huge.messages = 200000;
    huge.size = 200;
    fake_packet large;
    large.messages = 20000;
    large.size = 200;
    std::vector<std::string> arguments = {"-j", "8", "-o", "/dev/null", packet("HUGE.QWK", huge)};
    for (int i = 0; i < 30; ++i) {
        arguments.push_back(packet("L" + std::to_string(i) + ".QWK", large));
    }
    fork_result result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    // The test program itself takes a few MB of it.
    EXPECT_LE(result.peak_kib, 16 * 1024);
}

TEST_F(ExportRun, AUsageErrorDoesNothing) {
    fork_result result = run({"--jobs", "none", packet("A.QWK", {})});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "pakview-export: the number of jobs must be a whole number of 1 or more, not "
              "'none'\nTry 'pakview-export --help' for more information.\n");
    result = run({"-o", (out / "x").string(), "--charset", "EBCDIC-XX", packet("A.QWK", {})});
    EXPECT_EQ(result.status, 2);
    result = run({"-f", "\x1b]0;title\x07", packet("A.QWK", {})});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.starts_with("pakview-export: unknown format '\\x1b]0;title\\x07'"))
        << result.err;
    EXPECT_EQ(list_tree(out), "");
    expect_nothing_left();
}

} // namespace
