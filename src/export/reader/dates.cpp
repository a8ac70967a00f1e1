/*
 * Reads three fixed-position date formats into packet_date. Each parser checks the length and
 * separators, picks the fields out with digits(), and returns a date only if real() accepts it. A
 * field that is not all digits becomes -1, which the range checks reject, so the parsers need no
 * test after each field.
 */
#include "dates.h"

#include "header_record.h"

namespace exporter {

namespace {

// The value of `count` ASCII digits at `at`, or -1 when they are not all digits.
int digits(std::string_view text, size_t at, size_t count) {
    // Positions past the end are allowed and give -1, so callers may ask for fields of a text that
    // is too short.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool real_date(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // So 29 February is real in 2000 and 2024 but not in 1900 or 2023.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool real_time(int hour, int minute, int second) {
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Every field read, and a real date and time.
bool real(const packet_date& d) {
    // Missing seconds count as 0, but seconds that were read and came out as -1 still fail.
    return d.year >= 0 && real_date(d.year, d.month, d.day) &&
           real_time(d.hour, d.minute, d.second.value_or(0));
}

} // namespace

std::optional<packet_date> when_written_date(std::string_view value) {
    value = trim_blanks_and_tabs(value);
    packet_date date{.year = digits(value, 0, 4),
                     .month = digits(value, 4, 2),
                     .day = digits(value, 6, 2),
                     .hour = digits(value, 8, 2),
                     .minute = digits(value, 10, 2),
                     .second = digits(value, 12, 2)};
    // The 14 digits run from year to second, and the zone needs at least one character more. The
    // size test keeps value[14] within bounds.
    if (!real(date) || value.size() < 15) {
        return std::nullopt;
    }
    char zone = value[14];
    if (zone == 'Z') {
        date.zone = packet_date::utc_offset{.z = true};
    } else if ((zone == '+' || zone == '-') && digits(value, 15, 4) >= 0) {
        date.zone = packet_date::utc_offset{.negative = zone == '-',
                                            .hours = digits(value, 15, 2),
                                            .minutes = digits(value, 17, 2)};
    } else {
        return std::nullopt;
    }
    return date;
}

std::optional<packet_date> header_date(std::string_view date, std::string_view time) {
    // The sizes are tested first, which makes the indexing valid. Both separators must be the
    // same, so "01-02/95" is refused.
    if (date.size() != 8 || time.size() != 5 || (date[2] != '-' && date[2] != '/') ||
        date[5] != date[2] || time[2] != ':') {
        return std::nullopt;
    }
    int yy = digits(date, 6, 2);
    // Two-digit years run from 1980 to 2079: 80 is 1980 and 79 is 2079. The -1 of unreadable
    // digits is passed on as it is, as adding 2000 would make it a plausible 1999.
    packet_date d{.year = yy < 0     ? -1
                          : yy >= 80 ? 1900 + yy
                                     : 2000 + yy,
                  .month = digits(date, 0, 2),
                  .day = digits(date, 3, 2),
                  .hour = digits(time, 0, 2),
                  .minute = digits(time, 3, 2)};
    return real(d) ? std::optional(d) : std::nullopt;
}

std::optional<packet_date> control_date(std::string_view line) {
    line = trim_blanks_and_tabs(line);
    // 16 characters are "MM-DD-YYYY,HH:MM" and 19 add ":SS". line[16] exists only in the longer
    // form, so its length is tested first.
    if ((line.size() != 16 && line.size() != 19) || line[2] != '-' || line[5] != '-' ||
        line[10] != ',' || line[13] != ':' || (line.size() == 19 && line[16] != ':')) {
        return std::nullopt;
    }
    packet_date d{.year = digits(line, 6, 4),
                  .month = digits(line, 0, 2),
                  .day = digits(line, 3, 2),
                  .hour = digits(line, 11, 2),
                  .minute = digits(line, 14, 2)};
    // Left unset in the short form, so a date without seconds differs from one with ":00".
    if (line.size() == 19) {
        d.second = digits(line, 17, 2);
    }
    return real(d) ? std::optional(d) : std::nullopt;
}

} // namespace exporter
