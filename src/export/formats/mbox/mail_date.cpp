/*
 * Turns the date fields of a packet into a checked mail_date and writes that in the two forms that
 * mail uses. mail_date_of is the gate: the writers index name tables and fill a fixed buffer
 * without checks, relying on the ranges it enforces. The RFC 5322 form keeps local time beside its
 * offset; the asctime form moves to UTC first.
 */
#include "mail_date.h"

#include <chrono>

namespace exporter {

namespace {

constexpr std::string_view DAY_NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::chrono::year_month_day calendar_day(const mail_date& date) {
    return {std::chrono::year{date.year}, std::chrono::month{static_cast<unsigned>(date.month)},
            std::chrono::day{static_cast<unsigned>(date.day)}};
}

// The dates are put together in a buffer and appended at once: they are on every message.
struct date_text {
    // The add functions do not check for room. The longest text made here is the RFC 5322 date at
    // 31 characters; a longer form needs this size looked at again.
    char text[40];
    size_t length = 0;

    void add(std::string_view part) {
        part.copy(text + length, part.size());
        length += part.size();
    }
    void add(char c) { text[length++] = c; }
    // Right for 0 to 99 only, so callers reduce larger numbers first.
    void add_two_digits(int value) {
        add(static_cast<char>('0' + value / 10));
        add(static_cast<char>('0' + value % 10));
    }
    void add_year(int year) { // 1899 to 10000 after a move to UTC
        if (year >= 10000) {
            add(static_cast<char>('0' + year / 10000));
        }
        // The second remainder drops the ten-thousands digit written above: 10000 gives '1', then
        // "00" and "00".
        add_two_digits(year / 100 % 100);
        add_two_digits(year % 100);
    }
    void add_time(int hour, int minute, int second) {
        add_two_digits(hour);
        add(':');
        add_two_digits(minute);
        add(':');
        add_two_digits(second);
    }
};

// c_encoding counts from Sunday as 0, the order of DAY_NAMES.
std::string_view day_name(std::chrono::sys_days day) {
    return DAY_NAMES[std::chrono::weekday(day).c_encoding()];
}

} // namespace

std::optional<mail_date> mail_date_of(const packet_date& date) {
    mail_date mail{.year = date.year,
                   .month = date.month,
                   .day = date.day,
                   .hour = date.hour,
                   .minute = date.minute,
                   .second = date.second.value_or(0)};
    if (date.zone && date.zone->z) {
        mail.has_zone = true;
    } else if (date.zone) {
        // An offset out of range, such as +24:00, does not cost the date: it is kept as one whose
        // zone is unknown.
        mail.has_zone = date.zone->hours >= 0 && date.zone->hours <= 23 &&
                        date.zone->minutes >= 0 && date.zone->minutes <= 59;
        if (mail.has_zone) {
            // The sign applies to hours and minutes together: -05:30 gives -330.
            mail.zone_minutes =
                (date.zone->hours * 60 + date.zone->minutes) * (date.zone->negative ? -1 : 1);
        }
    }
    // Negative months and days are refused before calendar_day casts them to unsigned. ok() then
    // refuses days that do not exist, such as 30 February.
    if (mail.year < 1900 || mail.year > 9999 || mail.month < 0 || mail.day < 0 ||
        !calendar_day(mail).ok() || mail.hour < 0 || mail.hour > 23 || mail.minute < 0 ||
        mail.minute > 59 || mail.second < 0 || mail.second > 59) {
        return std::nullopt;
    }
    return mail;
}

void append_rfc5322_date(std::string& out, const mail_date& date) {
    date_text text;
    // The weekday is that of the local date, since the time is written unmoved beside its offset.
    text.add(day_name(calendar_day(date)));
    text.add(", ");
    text.add_two_digits(date.day);
    text.add(' ');
    text.add(MONTH_NAMES[date.month - 1]);
    text.add(' ');
    text.add_year(date.year);
    text.add(' ');
    text.add_time(date.hour, date.minute, date.second);
    if (!date.has_zone) {
        text.add(" -0000"); // RFC 5322's "local time, zone unknown"
    } else {
        // Made positive so that the division gives digits; the sign is written separately from the
        // original value.
        int zone = date.zone_minutes < 0 ? -date.zone_minutes : date.zone_minutes;
        text.add(date.zone_minutes < 0 ? " -" : " +");
        text.add_two_digits(zone / 60);
        text.add_two_digits(zone % 60);
    }
    out.append(text.text, text.length);
}

void append_asctime_date(std::string& out, const mail_date& date) {
    using namespace std::chrono;
    sys_days day{calendar_day(date)};
    int minute_of_day = date.hour * 60 + date.minute;
    if (date.has_zone) {
        // The offset is local time minus UTC, so it is subtracted: 00:30 at +02:00 on 1 March 2024
        // gives 30 - 120 = -90, which becomes 1350, or 22:30 on 29 February.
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
    // Taken only after the move, so that the month and year follow the day across their ends.
    year_month_day utc{day};
    auto day_of_month = static_cast<int>(static_cast<unsigned>(utc.day()));
    date_text text;
    text.add(day_name(day));
    text.add(' ');
    text.add(MONTH_NAMES[static_cast<unsigned>(utc.month()) - 1]);
    text.add(' ');
    // This form pads a one-digit day with a blank, not a zero, which keeps the width fixed.
    text.add(day_of_month < 10 ? ' ' : static_cast<char>('0' + day_of_month / 10));
    text.add(static_cast<char>('0' + day_of_month % 10));
    text.add(' ');
    // Offsets are whole minutes, so the seconds are never affected by the move.
    text.add_time(minute_of_day / 60, minute_of_day % 60, date.second);
    text.add(' ');
    text.add_year(static_cast<int>(utc.year()));
    out.append(text.text, text.length);
}

} // namespace exporter
