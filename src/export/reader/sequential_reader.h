// A packet file read front to back in large pieces, so that a packet of any size costs a few
// reads and one buffer, however many messages it holds.
#pragma once

#include "packet_directory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace exporter {

class sequential_reader {
  public:
    static constexpr size_t DEFAULT_PIECE = size_t{1} << 20;

    explicit sequential_reader(const packet_file& file, size_t piece = DEFAULT_PIECE)
        : file_(file), piece_(piece) {}

    // The bytes [offset, offset + size) of the file, which must lie within its size. Offsets
    // that rise from call to call are served from the piece read; any other costs a read of
    // its own. Valid until the next call; throws read_error.
    const unsigned char* bytes_at(uint64_t offset, size_t size);

  private:
    const packet_file& file_;
    size_t piece_;
    std::vector<unsigned char> buffer_;
    uint64_t start_ = 0; // the file offset of buffer_[0]
    size_t filled_ = 0;
};

} // namespace exporter
