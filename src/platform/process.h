// Starting one program as a child process, inside the platform layer only.
#pragma once

#include <cstddef>

struct command_watch;

// One program to run, everything prepared before the fork: in a process with threads, the child
// may only make system calls until it has become the program.
struct program_run {
    const char* path;       // the program's file
    char* const* arguments; // its argument vector, ended by null
    char* const* environment;
    int directory;    // where it runs: a descriptor of the directory (O_PATH will do)
    int shared_file;  // a descriptor the program inherits, or -1
    bool null_output; // standard output to /dev/null
    bool quiet;       // standard error to /dev/null
    long cpu_seconds; // processor-time limit; 0: none

    command_watch* watch; // null: the program is only waited for
};

// Runs `run` and waits for it. Standard input is /dev/null; the child may write only beneath
// its directory where the kernel can enforce it, and dies when the calling thread ends. Returns
// its exit status, COMMAND_STOPPED, COMMAND_TOO_LARGE, COMMAND_NOT_CONFINED or
// COMMAND_NOT_STARTED.
int run_program(const program_run& run);
