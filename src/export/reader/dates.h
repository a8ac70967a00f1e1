// The dates of a packet, read as far as the packet gives them. No time zone is assumed and none
// is applied.
#pragma once

#include "packet_model.h"

#include <optional>
#include <string_view>

namespace exporter {

// A HEADERS.DAT WhenWritten value: YYYYMMDDhhmmss then ±hhmm or Z (anything after ignored), a
// real date and time: with its seconds and zone.
std::optional<packet_date> when_written_date(std::string_view value);

// The header's date (MM-DD-YY or MM/DD/YY) and time (HH:MM), years 80-99 as 19YY, 00-79 as
// 20YY, a real date and time: to the minute, without a zone.
std::optional<packet_date> header_date(std::string_view date, std::string_view time);

// CONTROL.DAT's date line: MM-DD-YYYY,HH:MM or MM-DD-YYYY,HH:MM:SS (blanks and tabs around
// allowed), a real date and time: with seconds where the line has them, without a zone.
std::optional<packet_date> control_date(std::string_view line);

} // namespace exporter
