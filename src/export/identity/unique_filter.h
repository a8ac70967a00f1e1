// What --unique remembers of the records written so far, to tell a repeated message: for each
// record a few numbers, not its fields, so that memory stays a few dozen bytes a message.
#pragma once

#include "message_identity.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace exporter::identity {

// A record's identity in numbers. Senders are compared on their first 7 bytes: two senders that
// agree there and differ later are taken for one, which needs the same board, conference,
// number and minute too.
struct unique_fingerprint {
    bool content = false;    // of content identity: `key` is of the content
    uint64_t key = 0;        // of (board, conference, number, minute), or of board and content
    uint64_t sender = 0;     // the folded sender's first 7 bytes and its length
    uint64_t message_id = 0; // of (board, Message-ID); 0 for none
};

unique_fingerprint fingerprint(std::string_view board, const record_identity& identity,
                               const message& m);

class unique_filter {
  public:
    unique_filter();
    ~unique_filter();
    unique_filter(const unique_filter&) = delete;
    unique_filter& operator=(const unique_filter&) = delete;

    // Whether a record of the same message came before; the record is remembered either way.
    bool repeated(const unique_fingerprint& record);
    // The bytes its tables take.
    size_t memory() const;

  private:
    struct tables;
    std::unique_ptr<tables> tables_;
};

} // namespace exporter::identity
