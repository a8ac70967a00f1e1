// Integers in decimal, appended without a temporary string.
#pragma once

#include <cstdint>
#include <string>

namespace exporter {

// Appends `value` in decimal, a minus sign before a negative one.
void append_decimal(std::string& out, int64_t value);
void append_decimal(std::string& out, uint64_t value);

} // namespace exporter
