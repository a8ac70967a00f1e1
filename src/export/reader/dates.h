// The dates of a packet, turned into ISO 8601 text as far as the packet gives them. No time
// zone is assumed and none is applied.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// A HEADERS.DAT WhenWritten value: YYYYMMDDhhmmss then ±hhmm or Z (anything after ignored), a
// real date and time. Sets `out` to YYYY-MM-DDThh:mm:ss±hh:mm or ...Z and returns true.
bool when_written_date(std::string_view value, std::string& out);

// The header's date (MM-DD-YY or MM/DD/YY) and time (HH:MM), years 80-99 as 19YY, 00-79 as
// 20YY, a real date and time. Sets `out` to YYYY-MM-DDThh:mm and returns true.
bool header_date(std::string_view date, std::string_view time, std::string& out);

// CONTROL.DAT's date line: MM-DD-YYYY,HH:MM or MM-DD-YYYY,HH:MM:SS (blanks and tabs around
// allowed), a real date and time. Sets `out` to YYYY-MM-DDThh:mm[:ss] and returns true.
bool control_date(std::string_view line, std::string& out);

} // namespace exporter
