/*
 * Runs child processes with fork and exec, their standard output tied to a pipe or to /dev/null,
 * and turns how each one ended into a number. run_pakview chains start_pakview, which sets up the
 * child, and collect, which drains the pipe and reaps it; run_tool_output forks for itself but
 * shares collect. A direct caller of start_pakview takes over both the pid and the read end. Setup
 * failures in a child come back as exit codes from 125 to 127.
 */
#include "run_program.h"

#include "failing_system_call.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef PAKVIEW_BINARY
#error "PAKVIEW_BINARY must name the program under test"
#endif
#ifndef PAKVIEW_VERSION
#error "PAKVIEW_VERSION must be the project's version"
#endif

std::string banner() {
    return "\x1b[2JPAKVIEW " PAKVIEW_VERSION " QWK -> TXT converter\n";
}

std::string console_through_extraction() {
    // The progress text ends in a carriage return, so the 46 spaces overwrite its 46 characters in
    // place before the two newlines.
    return banner() + "Decompressing QWK file...One moment, please...\r" + std::string(46, ' ') +
           "\n\n";
}

started_run start_pakview(const fs::path& start_directory,
                          const std::vector<std::string>& arguments, const run_options& options) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return {-1, -1};
    }
    std::vector<char*> argv;
    std::string program = PAKVIEW_BINARY;
    argv.push_back(program.data());
    // argv needs writable char pointers, so they point into these copies, which must neither grow
    // nor go away before execv.
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        if (chdir(start_directory.c_str()) != 0) {
            _exit(126);
        }
        if (!options.path.empty()) {
            setenv("PATH", options.path.c_str(), 1);
        }
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of killing the program. A limit of 0 counts as a limit too.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.failing_system_call >= 0 &&
            !make_system_call_fail(options.failing_system_call, options.failure)) {
            _exit(125);
        }
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and unflushed stdio buffers inherited from the test, which
        // would otherwise take effect in both processes.
        _exit(127);
    }
    // While the parent held this write end open, read would not report end of file, even after the
    // child had exited.
    close(pipe_ends[1]);
    return {child, pipe_ends[0]};
}

namespace {

// Reads what the child writes to `console` until it closes it, killing the child when it has
// been silent past `timeout_seconds`; then waits for it.
run_result collect(pid_t child, int console, int timeout_seconds) {
    run_result result{-1, ""};
    timespec start;
    // Set once and not moved by output: with a timeout of 60, the child is killed after the first
    // quiet poll that finds a whole-second difference of 61 or more.
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[4096];
    for (;;) {
        pollfd ready{console, POLLIN, 0};
        int polled = poll(&ready, 1, 1000);
        if (polled > 0) {
            ssize_t got = read(console, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            result.console.append(buffer, static_cast<size_t>(got));
            continue;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > timeout_seconds) {
            kill(child, SIGKILL);
            result.console += "<timed out>";
            break;
        }
    }
    close(console);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps status -1. The marker check covers one that exited by itself
    // just before the kill.
    if (WIFEXITED(status) && result.console.find("<timed out>") == std::string::npos) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

} // namespace

run_result run_pakview(const fs::path& start_directory, const std::vector<std::string>& arguments,
                       const run_options& options) {
    auto [child, console] = start_pakview(start_directory, arguments, options);
    if (child < 0) {
        return {-1, "pipe failed"};
    }
    return collect(child, console, options.timeout_seconds);
}

bool kernel_confines_writes() {
    // With this flag, a null attribute and size 0, the call creates no ruleset and returns the
    // Landlock ABI version, or -1 when Landlock is unavailable.
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

int run_tool(const fs::path& directory, const std::vector<std::string>& arguments) {
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

run_result run_tool_output(const std::vector<std::string>& arguments, int timeout_seconds) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return {-1, "pipe failed"};
    }
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    // Checked after the write end is closed, so this path has only the read end left to release.
    if (child < 0) {
        close(pipe_ends[0]);
        return {-1, "fork failed"};
    }
    return collect(child, pipe_ends[0], timeout_seconds);
}
