// What the run needs from the other parts of pakview-export, passed in so that the run can be
// tried with stand-ins for them.
#pragma once

#include "../formats/format.h"
#include "../reader/reader.h"
#include "inputs.h"

#include <functional>
#include <memory>
#include <string>

namespace exporter {

struct export_services {
    // Unpacks a packet file into a directory; "" or the line that says what went wrong.
    std::function<std::string(const std::string& path, int directory_fd)> unpack;
    // Ends every running archiver; called when the run is interrupted.
    std::function<void()> stop_unpacking;
    // Reads an unpacked packet (read_packet's contract).
    std::function<packet_facts(int directory_fd, const std::string& packet_name,
                               const reader_options& options, message_handler& handler)>
        read;
    // A writer for one packet, the input `in`, of a format whose jobs write bytes: text, jsonl,
    // mbox, and the records that the sqlite format stores. May throw std::exception.
    std::function<std::unique_ptr<packet_writer>(format_kind kind, const input& in)> make_writer;
    // Whether a --charset name can be used.
    std::function<bool(const std::string& name)> charset_known;
};

// The real unpacker, reader and writers.
export_services standard_services();

} // namespace exporter
