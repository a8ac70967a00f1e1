// The walk of MESSAGES.DAT by its headers: block 0 is the notice, and a header with a block
// count of n is followed by n - 1 text blocks and the next header. The walk stops, and the
// packet is damaged there, where that stops making sense.
#pragma once

#include "packet/packet_types.h"
#include "packet_model.h"

#include <cstdint>
#include <optional>

namespace exporter {

// Where the first header lies.
inline constexpr uint64_t FIRST_HEADER = BLOCK_SIZE;

// The damage of a header at `offset` that the end of a file of `file_size` bytes cuts short;
// nullopt when the whole header is there.
std::optional<damage> header_cut_short(uint64_t offset, uint64_t file_size);

// The block count of the whole header `header` at `offset`, or the damage when the count is
// not a number of 1 or more or runs past the end of the file.
std::optional<damage> checked_block_count(const message_header& header, uint64_t offset,
                                          uint64_t file_size, int64_t& blocks);

} // namespace exporter
