// What every fuzz target shares: a console that drops what it is given, pakview's files in
// memory or a scratch directory of its own, and a fatal that returns to the target instead of
// ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the process once (later calls do nothing): descriptor 1 to /dev/null, stdout a stream
// that drops what it is given, and an empty scratch directory "pakview-NAME.XXXXXX" under
// $TMPDIR (or /tmp), removed at exit.
void fuzz_prepare(const char* name);

// Makes the scratch directory current for one input.
void fuzz_enter_scratch();
// Empties the scratch directory, returns to the start directory and aborts when the input left
// a file descriptor open.
void fuzz_leave_scratch();

// Writes `size` bytes as the file `name` of the current directory; aborts when it cannot.
void fuzz_write_file(const char* name, const uint8_t* data, size_t size);

// Writes the file `name` of the current directory from `piece`, which may begin with the line
// "repeat N": then its first 128-byte block is written once and the rest N times, up to `limit`
// bytes, so that a small input can outgrow the buffers of the code under test. Aborts when it
// cannot write.
void fuzz_write_repeating_file(const char* name, const uint8_t* piece, size_t size, size_t limit);

// pakview's files in memory. In the fuzz programs open_packet_file looks for its name among the
// files given here, by the rules it has for a directory (the name as it stands, else the
// smallest name that differs from it only in the letter case of a to z), and reads the file
// through a stream over the input's own bytes; create_fresh_file gives a descriptor of
// /dev/null. A run of pakview's stages then makes no file, and no input is written out first.

constexpr size_t FUZZ_FILE_LIMIT = 16;
constexpr size_t FUZZ_NAME_SIZE = 16;

// Starts an input: no files in memory, and what is open now is what must be open at the end.
void fuzz_begin_files();
// Aborts when the input left a memory file or a file descriptor open (or closed one it did not
// own).
void fuzz_end_files();
// Gives the file `name` (shorter than FUZZ_NAME_SIZE) the `size` bytes at `data`, which stay
// where they are until the input ends; a file of the same name is replaced. Aborts past
// FUZZ_FILE_LIMIT files.
void fuzz_add_file(const char* name, const uint8_t* data, size_t size);
// The same for `piece` read as fuzz_write_repeating_file would write it.
void fuzz_add_repeating_file(const char* name, const uint8_t* piece, size_t size, size_t limit);

// What fuzz_write_repeating_file would write, for a target that reads its files from memory:
// the bytes go to `out`, which must hold `limit` bytes; returns their count.
size_t fuzz_repeat_piece(const uint8_t* piece, size_t size, size_t limit, uint8_t* out);

// What fuzz_run returns when the stages returned.
constexpr int FUZZ_RUN_COMPLETED = -1;
// Runs `stages`; returns FUZZ_RUN_COMPLETED when they return, or 1 when a failure ended them
// through fatal.
int fuzz_run(void (*stages)());
