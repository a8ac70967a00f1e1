// What the program needs of the system, behind one header: a console, packet files found
// whatever their letter case, fresh output files, directories and a command runner.
// Every call states its contract and its failure value on one line.
#pragma once

#include <cstddef>
#include <cstdio>

// The process.

// Ends the process with exit status `status`; the place that meets a failure calls it after its
// message. Never returns.
[[noreturn]] void end_process(int status);

// Console: standard output, never held back.

// Prints formatted text on standard output and flushes it before returning.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one byte on standard output and flushes it.
void console_put(char c);

// Packet files, in the current directory.

// Opens `name` for binary reading; when it is missing, a name that differs only in the letter
// case of a to z is taken instead (the smallest such name, byte-wise, when there are several).
// Only a regular file opens: a link, device, FIFO or directory gives null, as does no match.
FILE* open_packet_file(const char* name);

// Output files.

// Creates `name` afresh for writing: an entry of that name (a link included) is removed first,
// and the new file is never reached through a link. Returns a descriptor, or -1 on failure.
int create_fresh_file(const char* name);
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
// The size in bytes of the file `path`, or -1 when it cannot be known.
long long file_size(const char* path);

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

// What run_command_line returns when the processor-time limit stopped the program.
constexpr int COMMAND_STOPPED = -2;

// Runs one line with our own small interpreter, in the current directory, and waits for it;
// no shell is ever started. Words are split at blanks and their `\` read as `/`, except for
// the bytes [literal_begin, literal_begin + literal_length) of `line`, which stay as they are
// inside their word. ">nul" sends standard output to /dev/null; standard input is /dev/null.
// "copy SRC DEST" is built in; any other first word names an archiver, run as the Debian
// program that does its job, confined to writing beneath the current directory and stopped
// after `cpu_seconds` of processor time (0: no limit). Returns the exit status,
// COMMAND_STOPPED, or -1 when nothing could be started.
int run_command_line(const char* line, size_t literal_begin = 0, size_t literal_length = 0,
                     long cpu_seconds = 0);

// Copies the file `source` to `destination` (a directory: the same name inside it), replacing
// a file that is there by a complete copy or not at all. Returns 0, or 1 on failure.
int copy_file(const char* source, const char* destination);
