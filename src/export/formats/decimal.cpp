#include "decimal.h"

#include <charconv>

namespace exporter {

namespace {

template <typename T> void append_number(std::string& out, T value) {
    char digits[24]; // the 20 digits of 2^64 - 1, or a minus sign and 19
    std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(result.ptr - digits));
}

} // namespace

void append_decimal(std::string& out, int64_t value) {
    append_number(out, value);
}

void append_decimal(std::string& out, uint64_t value) {
    append_number(out, value);
}

} // namespace exporter
