// HEADERS.DAT of current BBS software: a section for each message, named by the hexadecimal
// byte offset of its header block in MESSAGES.DAT, holding "Key: value" lines. The file is kept
// whole and indexed by section; a section is parsed when its message is read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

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
};
inline constexpr size_t HEADER_KEY_COUNT = 14;

// The used keys of one message's section; reused from message to message.
struct header_section {
    std::array<std::string, HEADER_KEY_COUNT> values; // raw bytes, trimmed
    std::array<bool, HEADER_KEY_COUNT> present{};

    // The value of `key`, or null when the section has none or an empty one.
    const std::string* get(header_key key) const;
};

class headers_dat {
  public:
    headers_dat() = default;
    // Indexes the sections of the file's `contents`.
    explicit headers_dat(std::string contents);

    // Fills `section` from every section named `offset`, in file order: a key's first value
    // counts. Returns false (and an empty `section`) when there is none.
    bool read_section(uint64_t offset, header_section& section) const;

  private:
    struct piece {
        uint64_t offset;
        size_t begin; // the lines after the section's name
        size_t end;
    };
    std::string contents_;
    std::vector<piece> pieces_; // by offset, and in file order for the same offset
};

} // namespace exporter
