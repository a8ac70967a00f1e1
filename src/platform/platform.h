// What the program needs of the system, behind one header: a console, packet files found
// whatever their letter case, fresh output files, directories, a command interpreter for the
// copy step and a confined runner of programs.
// Every call states its contract and its failure value on one line.
#pragma once

#include <cstddef>
#include <cstdio>

// The process.

// Ends the run where a failure is met: prints `format` (unless null) on the console and ends the
// process with exit status 1. The caller closes what it holds first: the process's end would close
// it as well, but the fuzz targets replace this call by one that returns to them, where a file left
// open is a leak.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Console: standard output, never held back.

// Prints formatted text on standard output and flushes it before returning.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one byte on standard output and flushes it.
void console_put(char c);

// The packet archive.

// Opens the packet archive `name`, a path as the user gave it, for reading; only a regular file
// opens (a FIFO or device would hang or feed the archiver endlessly). Returns a descriptor or -1.
int open_packet_archive(const char* name);
// The size in bytes of the open file `fd`, or -1 when it cannot be known.
long long descriptor_size(int fd);

// pakview's files in the current directory: the packet's files and the report. Every file that
// the stages from CONTROL.DAT to the last message open comes from these two, which are built
// apart from the rest of the platform so that the fuzz targets can put files in memory there.

// Opens `name` for binary reading; when it is missing, a name that differs only in the letter
// case of a to z is taken instead (the smallest such name, byte-wise, when there are several).
// Only a regular file opens: a link, device, FIFO or directory gives null, as does no match.
FILE* open_packet_file(const char* name);
// Creates `name` afresh for writing: an entry of that name (a link included) is removed first,
// and the new file is never reached through a link. Returns a descriptor, or -1 on failure.
int create_fresh_file(const char* name);

// Descriptors.

// Writes all `size` bytes to `fd`. Returns 0, or the errno value of the failure.
int write_all(int fd, const void* data, size_t size);
// Closes `fd`. Returns 0, or the errno value of the failure.
int close_file(int fd);

// Directories.

// Creates `path` as a new directory. Returns false when it cannot (an existing one included).
bool make_directory(const char* path);
// Makes `path` the current directory. Returns false on failure.
bool change_directory(const char* path);
// Removes the empty directory `path`. Returns false on failure.
bool remove_directory(const char* path);
// True when `path` names a file from the root rather than from the current directory.
bool is_absolute_path(const char* path);

// The plain files of a directory: regular files and symbolic links, never what a link points to.
struct plain_file_search {
    void* directory;  // the open listing; null once the search has ended
    const char* name; // the plain file that the search stands on
};
// Starts a listing of `directory` at its first plain file. Returns false when there is none.
bool find_first_plain_file(plain_file_search* search, const char* directory);
// Moves to the next plain file. Returns false at the end, when the search is closed.
bool find_next_plain_file(plain_file_search* search);
// Deletes the file that the search stands on (a link itself, never its target). False on failure.
bool delete_found_file(const plain_file_search* search);

// Commands.

// What run_command_line and run_confined_program return besides an exit status.
constexpr int COMMAND_NOT_STARTED = -1;  // no such command, or the program could not be started
constexpr int COMMAND_STOPPED = -2;      // the processor-time limit stopped the program
constexpr int COMMAND_NOT_CONFINED = -3; // the kernel confines programs but refused; none ran
constexpr int COMMAND_TOO_LARGE = -4;    // the program wrote more than its write limit; stopped

// Where run_command_line runs its line.
struct command_context {
    int directory; // an open directory, or AT_FDCWD
};

// Runs one line with our own small interpreter in `context.directory`: "copy SRC DEST", its
// words split at blanks and their `\` read as `/`, is built in, and ">nul" is taken and
// ignored, for copy prints nothing. No shell and no other program is ever started, and the
// process's current directory is neither used nor changed. Returns copy's result, or
// COMMAND_NOT_STARTED for any other line.
int run_command_line(const char* line, const command_context& context);

// Room for the path of any program found on PATH.
constexpr size_t PROGRAM_PATH_SIZE = 4096;

// Finds the program `name` in the directories of PATH, in `path` of `size` bytes; relative
// directories are passed over, for the current directory may hold what a packet brought.
// Returns false when no directory holds it.
bool find_program(const char* name, char* path, size_t size);

// For a caller that watches the program: what it may write, and what it says.
struct command_watch {
    long long write_limit = 0; // > 0: bytes it may write in all, no file larger; else stopped
    // Given the program's standard output and error as they come, which then go nowhere else.
    void (*said)(void* listener, const char* bytes, size_t size) = nullptr;
    void* listener = nullptr;
    const char* program = nullptr; // set to the argv[0] of the program that ran, when one did
};

// How run_confined_program runs its program.
struct program_context {
    int directory;            // where it runs: an open directory, or AT_FDCWD
    int shared_file = -1;     // >= 0: an open file the program inherits, to read as /dev/fd/N
    long cpu_seconds = 0;     // processor-time limit of the program; 0: none
    bool null_output = false; // standard output to /dev/null
    bool quiet = false;       // standard error to /dev/null
    // Besides TMPDIR, a variable of the program's own that names where its temporary files go;
    // both are set to the directory, the one place where it may write. Null: TMPDIR only.
    const char* temp_variable = nullptr;
    command_watch* watch = nullptr; // null: the program is only waited for
};

// Runs the program at `path` with the argument vector `arguments` (ended by null) in
// `context.directory` and waits for it. No shell is started: each argument reaches it as it
// stands. Standard input is /dev/null; it may write only beneath its directory where the kernel
// can enforce it, and it is ended when the calling thread ends. Returns its exit status or one
// of the COMMAND_ values above. Safe to call from several threads at once.
int run_confined_program(const char* path, const char* const* arguments,
                         const program_context& context);

// Ends (SIGKILL) every program that run_confined_program is running, and every one it starts from
// now on: the run is ending. Async-signal-safe.
void stop_running_commands();

// Copies the file `source` to `destination` (a directory: the same name inside it), both taken
// from the directory `directory`, replacing a file that is there by a complete copy or not at
// all. Returns 0, or 1 on failure.
int copy_file(int directory, const char* source, const char* destination);
