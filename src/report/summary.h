#pragma once

#include "../packet/packet_types.h"
#include "report_stream.h"

constexpr int SEPARATOR_WIDTH = 70;

// Creates "messages.txt" in the current directory, writes the packet summary and returns the
// open report. Ends the process with its message when the report cannot be created.
report_stream* write_packet_summary(const packet_info& info);
// Writes a line feed, SEPARATOR_WIDTH hyphens and a line feed.
void write_separator_line(report_stream* report);
