#pragma once

#include "../packet/packet_types.h"
#include "report_stream.h"

// Writes every message of "messages.dat" to `report` under its conference, closes both files
// and prints the total. Ends the process with its message on every failure, the report closed
// and kept.
void convert_messages(report_stream* report, const packet_info& info, conference_table& table,
                      const char* packet_name, message_counters& counters);
