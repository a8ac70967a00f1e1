/*
 * Checks the two readings of a message's date: when_written_date() for one string of digits with a
 * zone, and header_date() for a separate date and time without one. Both results go through
 * iso_text(), so that each table row compares plain text, and a refused date shows as no value.
 */
#include "export/reader/dates.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> when_written(const std::string& value) {
    return iso_text(exporter::when_written_date(value));
}

std::optional<std::string> from_header(const std::string& date, const std::string& time) {
    return iso_text(exporter::header_date(date, time));
}

TEST(Dates, WhenWrittenGivesTheDateTimeAndZoneOrNothing) {
    struct date_case {
        const char* value;
        std::optional<std::string> date;
    };
    // The zone is required and must touch the digits, but its size is not checked, so +9999 passes
    // as +99:99. Text after a blank that follows the zone is ignored. February 29 fails in 2100, a
    // year divisible by 100 but not by 400.
    for (const date_case& c : std::vector<date_case>{
             {"20260116030515-0800", "2026-01-16T03:05:15-08:00"},
             {"  20260116030515+0530 \t", "2026-01-16T03:05:15+05:30"},
             {"20260116030515Z", "2026-01-16T03:05:15Z"},
             {"20260116030515-0800 1e0", "2026-01-16T03:05:15-08:00"},
             {"20260116030515+9999", "2026-01-16T03:05:15+99:99"},
             {"20240229235959Z", "2024-02-29T23:59:59Z"},
             {"20260229000000Z", std::nullopt},
             {"21000229000000Z", std::nullopt},
             {"20260116240000Z", std::nullopt},
             {"20260116036000Z", std::nullopt},
             {"20260116030560Z", std::nullopt},
             {"20260116030515", std::nullopt},
             {"20260116030515-08", std::nullopt},
             {"20260116030515 -0800", std::nullopt},
             {"2026011603051Z", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(when_written(c.value), c.date) << c.value;
    }
}

TEST(Dates, TheHeadersDateAndTimeNeedTheirExactForms) {
    struct date_case {
        const char* date;
        const char* time;
        std::optional<std::string> iso;
    };
    // Two-digit years from 80 to 99 fall in the 1900s and those from 00 to 79 in the 2000s, so 80
    // is 1980 and 79 is 2079. February 29 of 00 is accepted because 2000 was a leap year. Both
    // separators must be the same, hyphens or slashes, and a blank cannot stand for a leading
    // zero.
    for (const date_case& c : std::vector<date_case>{
             {"01-16-26", "03:05", "2026-01-16T03:05"},
             {"12/31/99", "23:59", "1999-12-31T23:59"},
             {"01-01-80", "00:00", "1980-01-01T00:00"},
             {"01-01-79", "00:00", "2079-01-01T00:00"},
             {"02-29-00", "12:00", "2000-02-29T12:00"},
             {"02-29-01", "12:00", std::nullopt},
             {"01-16/26", "03:05", std::nullopt},
             {"01.16.26", "03:05", std::nullopt},
             {" 1-16-26", "03:05", std::nullopt},
             {"00-16-26", "03:05", std::nullopt},
             {"01-16-26", "3:05 ", std::nullopt},
             {"01-16-26", "03:60", std::nullopt},
             {"01-16-26", "24:00", std::nullopt},
         }) {
        EXPECT_EQ(from_header(c.date, c.time), c.iso) << c.date << " " << c.time;
    }
}

} // namespace
