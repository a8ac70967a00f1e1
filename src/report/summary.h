#pragma once

#include "../packet/packet_types.h"
#include "report_stream.h"

constexpr int SEPARATOR_WIDTH = 70;

// Creates "messages.txt" in the current directory, starts `report` on it and writes the packet
// summary; the report stays open. Ends the process with its message when it cannot be created.
void write_packet_summary(const packet_info& info, report_stream* report);
// Writes a line feed, SEPARATOR_WIDTH hyphens and a line feed.
void write_separator_line(report_stream* report);
