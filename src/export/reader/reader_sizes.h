// The sizes the reader reads in and the bounds it keeps to. Every output is made with the
// defaults; a fuzz target makes them small, so that an input of a few kilobytes crosses the end
// of every piece and reaches every bound.
#pragma once

#include "board_files.h"
#include "control_dat.h"
#include "headers_dat.h"
#include "message_text.h"
#include "reader.h"
#include "sequential_reader.h"

#include <cstddef>

namespace exporter {

// Pieces are of one byte at least.
struct reader_sizes {
    size_t text_limit = TEXT_LIMIT; // of each message's text
    // The read of the messages to hand on.
    size_t messages_piece = sequential_reader::DEFAULT_PIECE;
    // The passes before it: the header walk, the Message-IDs, HEADERS.DAT and CONTROL.DAT.
    size_t scan_piece = headers_dat::DEFAULT_READ_SIZE;
    control_limits control;
    headers_limits headers;
    board_file_limits board_files;
};

// read_packet_from in `sizes`.
packet_facts read_packet_from(const packet_source& source, const std::string& packet_name,
                              const reader_options& options, message_handler& handler,
                              const reader_sizes& sizes);

} // namespace exporter
