/*
 * Reads a timestamp such as 2024-03-05T14:30:00+01:00 into a mail_date and writes one in the two
 * forms that mail uses. The RFC 5322 form keeps the local time and states its offset, while the
 * asctime form moves the time to UTC and names no zone. Both writers index name tables and split
 * numbers into digits without checking, so they need a date whose fields are in the ranges that
 * parse_mail_date enforces.
 */
#include "mail_date.h"

#include "decimal.h"

#include <chrono>

namespace exporter {

namespace {

constexpr std::string_view DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The `count` digits at `at` as a number; -1 when they are not all digits or run past the end.
int digits(std::string_view text, size_t at, size_t count) {
    // Checked before the loop, so that no character past the end is read. Callers ask for four
    // digits at most, so the value cannot overflow.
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

// A position at or past the end answers false, so the parser can ask about optional parts without
// checking the length first.
bool separator_at(std::string_view text, size_t at, char c) {
    return at < text.size() && text[at] == c;
}

// Does no checking itself: 30 February gives a value whose ok() is false, which parse_mail_date
// tests.
std::chrono::year_month_day calendar_day(const mail_date& date) {
    return {std::chrono::year{date.year}, std::chrono::month{static_cast<unsigned>(date.month)},
            std::chrono::day{static_cast<unsigned>(date.day)}};
}

// Right for 0 to 99 only; 7 gives "07".
void append_two_digits(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void append_time(std::string& out, const mail_date& date) {
    append_two_digits(out, date.hour);
    out.push_back(':');
    append_two_digits(out, date.minute);
    out.push_back(':');
    append_two_digits(out, date.second);
}

// c_encoding counts from Sunday as 0, which is why DAY_NAMES starts with Sun.
std::string_view day_name(std::chrono::sys_days day) {
    return DAY_NAMES[std::chrono::weekday(day).c_encoding()];
}

} // namespace

std::optional<mail_date> parse_mail_date(std::string_view text) {
    mail_date date;
    date.year = digits(text, 0, 4);
    date.month = digits(text, 5, 2);
    date.day = digits(text, 8, 2);
    date.hour = digits(text, 11, 2);
    date.minute = digits(text, 14, 2);
    // The year test also catches the -1 of a failed read. A month or day of 0 gets past this test
    // and is refused by ok() below.
    if (date.year < 1900 || date.month < 0 || date.day < 0 || date.hour < 0 || date.minute < 0 ||
        !separator_at(text, 4, '-') || !separator_at(text, 7, '-') ||
        !separator_at(text, 10, 'T') || !separator_at(text, 13, ':')) {
        return std::nullopt;
    }
    // The length of the fixed part, 2024-03-05T14:30. From here `at` moves past each optional part
    // that is found, and must end up at the end of the text.
    size_t at = 16;
    if (separator_at(text, at, ':')) {
        date.second = digits(text, at + 1, 2);
        if (date.second < 0) {
            return std::nullopt;
        }
        at += 3;
    }
    if (separator_at(text, at, 'Z')) {
        date.has_zone = true;
        at += 1;
    } else if (separator_at(text, at, '+') || separator_at(text, at, '-')) {
        int hours = digits(text, at + 1, 2);
        int minutes = digits(text, at + 4, 2);
        if (hours < 0 || minutes < 0 || !separator_at(text, at + 3, ':')) {
            return std::nullopt;
        }
        // An offset that is well formed but out of range, such as +24:00, does not cost the date:
        // the time is kept and its zone counts as unknown.
        date.has_zone = hours <= 23 && minutes <= 59;
        if (date.has_zone) {
            // The sign goes on the sum, so that the minutes count the same way as the hours:
            // -05:30 gives -330.
            date.zone_minutes = (hours * 60 + minutes) * (text[at] == '-' ? -1 : 1);
        }
        at += 6;
    }
    // Anything left over after the zone fails the first test. A second of 60 is refused too, so a
    // leap second gives no date.
    if (at != text.size() || !calendar_day(date).ok() || date.hour > 23 || date.minute > 59 ||
        date.second > 59) {
        return std::nullopt;
    }
    return date;
}

void append_rfc5322_date(std::string& out, const mail_date& date) {
    std::chrono::year_month_day day = calendar_day(date);
    out.append(day_name(day));
    out.append(", ");
    append_two_digits(out, date.day);
    out.push_back(' ');
    out.append(MONTH_NAMES[date.month - 1]);
    out.push_back(' ');
    append_decimal(out, static_cast<int64_t>(date.year));
    out.push_back(' ');
    append_time(out, date);
    out.push_back(' ');
    if (!date.has_zone) {
        out.append("-0000"); // RFC 5322's "local time, zone unknown"
        return;
    }
    int zone = date.zone_minutes;
    out.push_back(zone < 0 ? '-' : '+');
    // Made positive before it is split, since append_two_digits cannot take a negative number:
    // -330 gives '-', then "05" and "30".
    zone = zone < 0 ? -zone : zone;
    append_two_digits(out, zone / 60);
    append_two_digits(out, zone % 60);
}

void append_asctime_date(std::string& out, const mail_date& date) {
    using namespace std::chrono;
    sys_days day{calendar_day(date)};
    int minute_of_day = date.hour * 60 + date.minute;
    if (date.has_zone) {
        // The offset is local time minus UTC, so it is subtracted: 23:30 at -02:00 is 1410 + 120 =
        // 1530 minutes, which becomes 90, or 01:30 on the next day.
        minute_of_day -= date.zone_minutes;
        // A zone moves the time by less than a day either way.
        if (minute_of_day < 0) {
            minute_of_day += 24 * 60;
            day -= days{1};
        } else if (minute_of_day >= 24 * 60) {
            minute_of_day -= 24 * 60;
            day += days{1};
        }
    }
    // Going back from a day count to a calendar date carries the move over month and year ends:
    // the day before 1 January is 31 December of the year before.
    year_month_day utc{day};
    // Only the time of this copy is written, so its unmoved year, month and day do no harm.
    mail_date shown = date;
    shown.hour = minute_of_day / 60;
    shown.minute = minute_of_day % 60;
    out.append(day_name(day));
    out.push_back(' ');
    out.append(MONTH_NAMES[static_cast<unsigned>(utc.month()) - 1]);
    out.push_back(' ');
    unsigned day_of_month = static_cast<unsigned>(utc.day());
    out.push_back(day_of_month < 10 ? ' ' : static_cast<char>('0' + day_of_month / 10));
    out.push_back(static_cast<char>('0' + day_of_month % 10));
    out.push_back(' ');
    append_time(out, shown);
    out.push_back(' ');
    append_decimal(out, static_cast<int64_t>(static_cast<int>(utc.year())));
}

} // namespace exporter
