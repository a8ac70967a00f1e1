// What every fuzz target shares: a scratch directory of its own, standard output sent to
// /dev/null, and a fatal that returns to the target instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the process once (later calls do nothing): standard output to /dev/null and an
// empty scratch directory "pakview-NAME.XXXXXX" under $TMPDIR (or /tmp), removed at exit.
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

// What fuzz_write_repeating_file would write, for a target that reads its files from memory:
// the bytes go to `out`, which must hold `limit` bytes; returns their count.
size_t fuzz_repeat_piece(const uint8_t* piece, size_t size, size_t limit, uint8_t* out);

// What fuzz_run returns when the stages returned.
constexpr int FUZZ_RUN_COMPLETED = -1;
// Runs `stages`; returns FUZZ_RUN_COMPLETED when they return, or 1 when a failure ended them
// through fatal.
int fuzz_run(void (*stages)());
