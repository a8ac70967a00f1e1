// What fuzz_export_reader and the seeds written for it share: the sizes and bounds the target
// has the reader work in, made small so that inputs of a few kilobytes (scripts/fuzz gives the
// target no larger ones) cross the end of every piece and reach every bound.
#pragma once

#include "export/reader/reader_sizes.h"

#include <cstddef>

inline constexpr exporter::reader_sizes FUZZ_READER_SIZES = {
    .text_limit = 2048,
    .messages_piece = 2048,
    .scan_piece = 256,
    .control = {.line = 256, .conferences = 32, .names = 1024},
    .headers = {.section = 512, .spare_pieces = 64},
    .board_files = {.file = 256, .bytes = 384, .files = 2},
};

// How large the messages file may grow through "repeat N": past the reader's pieces, and no
// further, for large inputs slow the fuzzing down.
inline constexpr size_t FUZZ_MESSAGES_FILE_LIMIT = 3 * FUZZ_READER_SIZES.messages_piece;
