/*
 * Writes a packet's date as text and reads such text back. The constructor fills the buffer from
 * left to right with two small writers that move length_ on, so the order of its calls is the
 * layout of the text. parse_iso_date reads that layout at fixed offsets, and one flag gathers its
 * failures until the end.
 */
#include "iso_date.h"

namespace exporter {

iso_date::iso_date(const packet_date& date) {
    // Each field as its digits, as many as the form gives it.
    auto put = [this](int value, size_t width) {
        // Digits are set from the right, so a value too wide for its field keeps its low ones:
        // 12345 in four places gives 2345. The longest text takes 16 + 3 + 6 = 25 characters, the
        // whole buffer.
        auto rest = static_cast<unsigned>(value);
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

std::optional<packet_date> parse_iso_date(std::string_view text) {
    bool good = true;
    auto number = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') {
                good = false;
                return 0;
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto mark = [&](size_t at, char c) { good = good && at < text.size() && text[at] == c; };
    packet_date date{.year = number(0, 4),
                     .month = number(5, 2),
                     .day = number(8, 2),
                     .hour = number(11, 2),
                     .minute = number(14, 2)};
    mark(4, '-');
    mark(7, '-');
    mark(10, 'T');
    mark(13, ':');
    size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        date.second = number(at + 1, 2);
        at += 3;
    }
    if (at < text.size() && text[at] == 'Z') {
        date.zone = packet_date::utc_offset{.z = true};
        at += 1;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        date.zone = packet_date::utc_offset{
            .negative = text[at] == '-', .hours = number(at + 1, 2), .minutes = number(at + 4, 2)};
        mark(at + 3, ':');
        at += 6;
    }
    // The text must end where the fields do: at 16, or 19 with seconds, plus 1 for Z or 6 for an
    // offset.
    if (!good || at != text.size()) {
        return std::nullopt;
    }
    return date;
}

std::optional<std::string> iso_text(const std::optional<packet_date>& date) {
    if (!date) {
        return std::nullopt;
    }
    // Copied into a string, as the view points into a temporary that ends here.
    return std::string(iso_date(*date).text());
}

} // namespace exporter
