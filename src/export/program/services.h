// What the run needs from the other parts of pakview-export, passed in so that the run can be
// tried with stand-ins for them.
#pragma once

#include "../formats/format_table.h"
#include "../reader/reader.h"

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
    // The run's format, made as its entry of the table of formats says.
    std::function<std::unique_ptr<output_format>(const format_entry& format,
                                                 const format_settings& settings)>
        make_format;
    // Whether a --charset name can be used.
    std::function<bool(const std::string& name)> charset_known;
};

// The real unpacker, reader and formats.
export_services standard_services();

} // namespace exporter
