// The ISO 8601 text that jsonl, text, sqlite and html write for a date, and back: each field in
// its width, the seconds and the zone only where the packet gave them, the zone as written.
#include "export/reader/iso_date.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace exporter;

namespace {

using zone = packet_date::utc_offset;

packet_date at(int year, int month, int day, int hour, int minute,
               std::optional<int> second = std::nullopt, std::optional<zone> z = std::nullopt) {
    return {year, month, day, hour, minute, second, z};
}

TEST(IsoDate, EachPartIsWrittenOnlyWhereThePacketGaveIt) {
    const std::vector<std::pair<packet_date, std::string>> cases = {
        {at(1993, 6, 14, 18, 30), "1993-06-14T18:30"},
        {at(1, 2, 3, 4, 5), "0001-02-03T04:05"},
        {at(2026, 1, 16, 3, 5, 15), "2026-01-16T03:05:15"},
        {at(2026, 1, 16, 4, 0, 0, zone{.z = true}), "2026-01-16T04:00:00Z"},
        {at(2026, 1, 16, 3, 5, 15, zone{.negative = true, .hours = 8}),
         "2026-01-16T03:05:15-08:00"},
        {at(2024, 3, 1, 1, 0, 0, zone{.hours = 5, .minutes = 30}), "2024-03-01T01:00:00+05:30"},
        {at(2024, 3, 1, 1, 0, 0, zone{.negative = true}), "2024-03-01T01:00:00-00:00"},
        {at(1999, 12, 31, 23, 59, 0, zone{.hours = 99, .minutes = 99}),
         "1999-12-31T23:59:00+99:99"},
    };
    for (const auto& [date, text] : cases) {
        EXPECT_EQ(iso_date(date).text(), text);
        EXPECT_EQ(parse_iso_date(text), date) << "the text reads back as its date: " << text;
    }
}

// A database may hold a date that another program wrote: it is no date rather than a wrong one.
TEST(IsoDate, ATextNotOfTheFormIsNoDate) {
    for (const char* text : {"", "1993-06-14", "1993-06-14T18:3", "1993-06-14 18:30",
                             "1993/06/14T18:30", "1993-06-14T18:30:5", "1993-06-14T18:30Z0",
                             "1993-06-14T18:30:00+0530", "1993-06-14T18:30:00 "}) {
        EXPECT_EQ(parse_iso_date(text), std::nullopt) << text;
    }
}

} // namespace
