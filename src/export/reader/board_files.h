// The files a board sends besides its messages: the welcome, news and goodbye screens that
// CONTROL.DAT names, the bulletins (BLT-*) and the list of new files (NEWFILES.DAT), often ANSI
// art. Each is found among the packet's own names, whatever its letter case: a name from
// CONTROL.DAT never becomes a path.
#pragma once

#include "charset.h"
#include "control_dat.h"
#include "packet_directory.h"
#include "packet_model.h"

#include <cstddef>
#include <vector>

namespace exporter {

// Of each file its first BOARD_FILE_LIMIT bytes are read, of all of them BOARD_FILES_BYTES, and
// at most BOARD_FILES_LIMIT files are kept: a packet's files cost memory while it is read.
inline constexpr size_t BOARD_FILE_LIMIT = size_t{1} << 20;
inline constexpr size_t BOARD_FILES_BYTES = size_t{2} << 20;
inline constexpr size_t BOARD_FILES_LIMIT = 64;

struct board_file_limits {
    size_t file = BOARD_FILE_LIMIT;
    size_t bytes = BOARD_FILES_BYTES;
    size_t files = BOARD_FILES_LIMIT;
};

// The board's files in `source`, in the order of board_file_kind (bulletins in byte order of
// their names), each once: a file's text is decoded by `decoder`, cut at its first 0x1A (what
// follows is a file's metadata, not its text), its lines ended at CR LF, LF or CR and joined
// with LF, its codes kept and its other control characters shown as the text's are. A file cut
// by the limits ends with a line that says so. A screen's name that holds a slash or "..", or
// names one of the packet's message files, is passed over. Throws read_error.
std::vector<board_file> read_board_files(const packet_source& source, const screen_names& screens,
                                         const text_decoder& decoder,
                                         const board_file_limits& limits = {});

} // namespace exporter
