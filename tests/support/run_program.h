// Runs the built program the way a user does: in a start directory, with arguments, and
// catches its console output and exit status.
#pragma once

#include "files.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct run_result {
    int status; // exit status; -1 when the program was killed or timed out
    std::string console;
};

struct run_options {
    std::string path;          // PATH for the run; empty keeps the test's own
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, or -1 for none
    int timeout_seconds = 60;
    long failing_system_call = -1; // a system call made to fail with `failure`, or -1
    int failure = 0;
};

// Starts the program as run_pakview does and returns at once.
struct started_run {
    pid_t pid;   // -1 when it could not be started
    int console; // the read end of its standard output
};
started_run start_pakview(const fs::path& start_directory,
                          const std::vector<std::string>& arguments,
                          const run_options& options = {});

run_result run_pakview(const fs::path& start_directory, const std::vector<std::string>& arguments,
                       const run_options& options = {});

// What the run prints before its work begins: the cleared screen and the banner.
std::string banner();
// The console text from the start through the blanked progress line.
std::string console_through_extraction();

// True when the kernel can hold a program to writing beneath one directory (Landlock).
bool kernel_confines_writes();

// Runs another program (an archiver that builds a fixture) in `directory` and waits; returns
// its exit status, or -1.
int run_tool(const fs::path& directory, const std::vector<std::string>& arguments);

// Runs another program (found on PATH) with no input and catches its standard output; the status
// is 127 when it cannot be started, -1 when it was killed or silent past `timeout_seconds`.
run_result run_tool_output(const std::vector<std::string>& arguments, int timeout_seconds = 60);
