// Reads an unpacked packet by what its headers say (not by the index counts, as pakview does).
#pragma once

#include "packet_directory.h"
#include "packet_model.h"
#include "read_error.h"

#include <string>

namespace exporter {

struct reader_options {
    std::string charset = "CP437"; // for packets that do not say; any name iconv knows
    bool keep_codes = false;       // keep ANSI and Ctrl-A codes in the text
    bool message_ids = true;       // gather facts.message_ids (a packet's many cost memory)
    // Give a MIME message as the text of its body part with its other parts listed
    // (message::mime); false: as the packet holds it, for a format that passes MIME on whole.
    bool decode_mime = true;
    // Read the board's files (facts.board_files), which only a format that keeps them needs.
    bool board_files = true;
};

// True when iconv knows `charset` (by any of its names), so that read_packet can decode it;
// lets the command line refuse an unknown --charset before anything is read.
bool charset_known(const std::string& charset);

// Receives a packet as it is read. The references are valid only during the call.
struct message_handler {
    virtual ~message_handler() = default;
    virtual void on_packet(const packet_facts& facts) = 0;
    virtual void on_message(const packet_facts& facts, const message& m) = 0;
};

// Reads the packet unpacked in the directory `directory_fd` (its files found whatever their
// letter case; only regular files are read): on_packet once, then on_message for every message
// in file order. `packet_name` becomes facts.packet. Returns the facts (damage included; a
// packet without MESSAGES.DAT has messages_missing and no message); throws read_error when the
// packet cannot be read.
packet_facts read_packet(int directory_fd, const std::string& packet_name,
                         const reader_options& options, message_handler& handler);
// The same for the packet whose files `source` holds.
packet_facts read_packet_from(const packet_source& source, const std::string& packet_name,
                              const reader_options& options, message_handler& handler);

} // namespace exporter
