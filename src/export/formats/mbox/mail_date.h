// Dates as mail wants them: the packet's dates checked, then written in RFC 5322 form for the
// Date header and in asctime form for the mbox From line.
#pragma once

#include "export/reader/packet_model.h"

#include <optional>
#include <string>

namespace exporter {

struct mail_date {
    int year = 0; // 1900 to 9999
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool has_zone = false;
    int zone_minutes = 0; // east of UTC
};

// `date` for mail: without seconds it is on the minute; nullopt when it is not a real date and
// time from 1900 on. A zone beyond ±23:59 counts as no zone.
std::optional<mail_date> mail_date_of(const packet_date& date);

// Appends e.g. "Thu, 16 Jan 2026 03:05:15 -0800", "-0000" when the zone is unknown.
void append_rfc5322_date(std::string& out, const mail_date& date);

// Appends e.g. "Thu Jan 16 11:05:15 2026": in UTC when the zone is known, else as given.
void append_asctime_date(std::string& out, const mail_date& date);

} // namespace exporter
