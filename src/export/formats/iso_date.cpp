/*
 * Builds the text field by field in a fixed buffer, with length_ as the write position. The
 * longest form, with seconds and a numeric zone, takes 19 + 6 = 25 characters and fills text_
 * exactly.
 */
#include "iso_date.h"

namespace exporter {

iso_date::iso_date(const packet_date& date) {
    // Each field as its digits, as many as the form gives it.
    auto put = [this](int value, size_t width) {
        auto rest = static_cast<unsigned>(value);
        // Digits are set from the right, so 7 at width 2 becomes 07.
        for (size_t i = width; i > 0; --i) {
            text_[length_ + i - 1] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        length_ += width;
    };
    auto mark = [this](char c) { text_[length_++] = c; };
    put(date.year, 4);
    mark('-');
    put(date.month, 2);
    mark('-');
    put(date.day, 2);
    mark('T');
    put(date.hour, 2);
    mark(':');
    put(date.minute, 2);
    if (date.second) {
        mark(':');
        put(*date.second, 2);
    }
    if (date.zone && date.zone->z) {
        mark('Z');
    } else if (date.zone) {
        mark(date.zone->negative ? '-' : '+');
        put(date.zone->hours, 2);
        mark(':');
        put(date.zone->minutes, 2);
    }
}

} // namespace exporter
