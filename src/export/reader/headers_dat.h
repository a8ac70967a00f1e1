// HEADERS.DAT of current BBS software: a section for each message, named by the hexadecimal
// byte offset of its header block in MESSAGES.DAT, holding "Key: value" lines. One pass over
// the file notes where the sections of the messages lie, 16 bytes each; a section is read and
// parsed when its message is. The file itself is never held.
#pragma once

#include "packet_directory.h"
#include "sequential_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

// Of a message's sections (every one named by its offset, in file order), the first
// SECTION_LIMIT bytes are read: no real one comes near it.
inline constexpr size_t SECTION_LIMIT = size_t{64} << 10;

// The bounds of a reading, which a fuzz target makes small.
struct headers_limits {
    size_t section = SECTION_LIMIT;
    // Boards name each message's section once; a hostile file may name one a billion times.
    // Two pieces are noted for each message and this many more at most.
    size_t spare_pieces = 4096;
};

// The keys that the reader uses, matched with their exact case.
enum class header_key : unsigned char {
    sender,
    from,
    to,
    subject,
    when_written,
    message_id,
    in_reply_to,
    references,
    organization,
    sender_net_addr,
    utf8,
    mime_version,
    content_type,
    content_transfer_encoding,
    format,
};
inline constexpr size_t HEADER_KEY_COUNT = 15;

// The used keys of one message's section; reused from message to message.
struct header_section {
    std::array<std::string, HEADER_KEY_COUNT> values; // raw bytes, trimmed
    std::array<bool, HEADER_KEY_COUNT> present{};

    // The value of `key`, or null when the section has none or an empty one.
    const std::string* get(header_key key) const;
};

// The blocks of MESSAGES.DAT where a header lies, by block number: only their sections are
// noted.
using header_blocks = std::vector<bool>;

// Where one section's lines lie in the file.
struct section_piece {
    uint64_t begin;  // the line after the section's name
    uint32_t block;  // the header's offset in blocks
    uint32_t length; // at most the section limit
};

class headers_dat {
  public:
    static constexpr size_t DEFAULT_READ_SIZE = size_t{64} << 10;

    headers_dat() = default;
    // Notes the sections of `file` named by a block that `headers` marks (`messages` of them),
    // two for each and a few thousand more at most (a section named again is one more),
    // reading `read_size` bytes at a time; throws read_error. `file` must outlive this object.
    headers_dat(const packet_file& file, const header_blocks& headers, size_t messages,
                size_t read_size = DEFAULT_READ_SIZE, const headers_limits& limits = {});

    // How many sections were noted.
    size_t pieces() const { return pieces_.size(); }

    // Fills `section` from every section named `offset`, in file order: a key's first value
    // counts. Returns false (and an empty `section`) when there is none; throws read_error.
    bool read_section(uint64_t offset, header_section& section);

    // The offsets that have a section, in rising order: sets `offset` to the one at `at` and
    // moves `at` on to the next; false when there are no more.
    bool next_offset(size_t& at, uint64_t& offset) const;

  private:
    std::vector<section_piece> pieces_; // by block, and in file order for the same block
    std::unique_ptr<sequential_reader> reader_;
    size_t section_limit_ = SECTION_LIMIT;
};

} // namespace exporter
