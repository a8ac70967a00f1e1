// The formats whose output is bytes: text, jsonl and mbox. A writer turns one packet into bytes
// in the job that reads the packet; the jobs' bytes go out in input order, to standard output,
// to where a FIFO or device leads, or to a file written beside its destination and renamed into
// place at the end.
#pragma once

#include "format.h"

#include <memory>
#include <string>

namespace exporter {

// Where a packet comes from, as a writer may name it.
struct packet_origin {
    size_t index;             // its place in the run's input order, 0 for the first
    const input& in;          // in.path: the input as given, or as found beneath a directory
    const std::string& board; // its board key
};

// A writer may keep working buffers from one message to the next: each job makes its own.
class packet_writer {
  public:
    virtual ~packet_writer() = default;
    // Appends to `out` what comes before the packet's messages.
    virtual void begin_packet(const packet_facts& facts, const packet_origin& origin,
                              std::string& out) = 0;
    // Appends one message.
    virtual void write_message(const packet_facts& facts, const message& m, std::string& out) = 0;
    // Appends what comes after the packet's last message.
    virtual void end_packet(const packet_facts& facts, std::string& out) = 0;
    // Whether it writes the board key: a packet that names no board is then read a second
    // time, for its digest.
    virtual bool writes_board() const { return false; }
};

using packet_writer_maker = std::unique_ptr<packet_writer> (*)();

// What a writer asks of the reader beyond the user's options.
struct writer_needs {
    // It looks up the Message-IDs that reference numbers name (facts.message_ids), which the
    // others need not gather.
    bool message_ids = false;
    // It passes MIME messages on whole, as the packet holds them, instead of decoded.
    bool whole_mime = false;
};

// The byte format whose jobs write with writers of `make_writer`, one for each packet.
std::unique_ptr<output_format> make_byte_format(const format_settings& settings,
                                                packet_writer_maker make_writer,
                                                writer_needs needs = {});

} // namespace exporter
