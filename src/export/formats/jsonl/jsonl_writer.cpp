// jsonl: one JSON object per message on one line, its keys always in the same order.
#include "jsonl_writer.h"

#include "../decimal.h"
#include "export/reader/iso_date.h"
#include "json_string.h"

#include <cstdio>
#include <optional>
#include <string_view>

namespace exporter {

namespace {

// Keeps an absent value apart from an empty one: no value gives null, an empty string gives "".
void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        append_json_string(out, *value);
    } else {
        out.append("null");
    }
}

// A stored 0 is written as 0; only an absent value becomes null.
void append_optional_number(std::string& out, const std::optional<int64_t>& value) {
    if (value) {
        append_decimal(out, *value);
    } else {
        out.append("null");
    }
}

void append_boolean(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}

// Days from 1970-01-01 to the date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the year before, so a leap day is the last day of
    // its year.
    y -= m <= 2;
    // Rounds down for negative years too: year -1 falls in era -1, not era 0.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    // Months count from March as 0: April 1 gives (153 + 2) / 5 = 31, January 1 gives 306.
    int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
    // so 1970-01-01 gives 0.
    return era * 146097 + day_of_era - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    // Rounds down, so days before the first era get a negative era and day_of_era stays within 0
    // to 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t day_of_era = z - era * 146097;
    // Takes the leap days out before dividing: day 1460 is the leap day ending year 3, and (1460 -
    // 1) / 365 gives 3 where 1460 / 365 would give 4.
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the month formula: day 30 gives 0 (March), day 31 gives 1 (April).
    int64_t mp = (5 * day_of_year + 2) / 153;
    d = day_of_year - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    // January and February go back to the calendar year they were moved out of.
    y = year_of_era + era * 400 + (m <= 2);
}

// A date the reader gave with its zone in UTC, as YYYY-MM-DDThh:mm:ssZ; none for a date
// without a zone, or with a zone no clock has.
std::optional<std::string> utc_date(const std::optional<packet_date>& date) {
    if (!date || !date->zone) {
        return std::nullopt;
    }
    const packet_date::utc_offset& zone = *date->zone;
    if (zone.hours > 23 || zone.minutes > 59) {
        return std::nullopt;
    }
    // Local time is ahead of UTC for a positive zone, so the offset is subtracted below:
    // 2024-01-01T01:30+02:00 becomes 2023-12-31T23:30:00Z.
    int64_t offset = zone.z ? 0 : (zone.negative ? -1 : 1) * (zone.hours * 60 + zone.minutes) * 60;
    int64_t seconds = days_from_civil(date->year, date->month, date->day) * 86400 +
                      date->hour * 3600 + date->minute * 60 + date->second.value_or(0) - offset;
    // Rounds down before 1970: second -1 is day -1, which leaves 86399 in the day, or 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t in_day = seconds - days * 86400;
    int64_t y = 0;
    int64_t m = 0;
    int64_t day = 0;
    civil_from_days(days, y, m, day);
    char text[128]; // room for any int64_t in each field, to keep the compiler sure
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(day),
                  static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                  static_cast<long long>(in_day % 60));
    return text;
}

// Turns each message into one complete line, so nothing is left open between calls. begin_packet
// must run before a packet's messages, since they take the board and path from the members it
// sets.
class jsonl_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts&, const packet_origin& origin, std::string&) override {
        // Kept as copies because write_message is not given the origin.
        board_ = origin.board;
        path_ = origin.in.path;
    }

    // Appends to `out` without clearing it. Every key is written for every message, with null or
    // an empty list where there is no value; line breaks inside strings are escaped, so the
    // closing newline is the only one in the record.
    void write_message(const packet_facts& facts, const message& m, std::string& out) override {
        out.append("{\"packet\":");
        append_json_string(out, facts.packet);
        out.append(",\"bbs_id\":");
        append_optional_string(out, facts.bbs_id);
        out.append(",\"conference\":");
        append_optional_number(out, m.conference);
        out.append(",\"conference_name\":");
        append_json_string(out, m.conference_name);
        out.append(",\"number\":");
        append_optional_number(out, m.number);
        out.append(",\"from\":");
        append_json_string(out, m.from);
        out.append(",\"to\":");
        append_json_string(out, m.to);
        out.append(",\"subject\":");
        append_json_string(out, m.subject);
        out.append(",\"date\":");
        if (m.date) {
            // The temporary iso_date owns the characters that text() points to, and it lives until
            // this call is done.
            append_json_string(out, iso_date(*m.date).text());
        } else {
            out.append("null");
        }
        out.append(",\"private\":");
        append_boolean(out, m.is_private);
        out.append(",\"read\":");
        append_boolean(out, m.is_read);
        out.append(",\"deleted\":");
        append_boolean(out, m.is_deleted);
        out.append(",\"reference\":");
        append_decimal(out, m.reference);
        out.append(",\"message_id\":");
        append_optional_string(out, m.message_id);
        out.append(",\"in_reply_to\":");
        append_optional_string(out, m.in_reply_to);
        out.append(",\"offset\":");
        append_decimal(out, m.offset);
        out.append(",\"text\":");
        append_json_string(out, m.text);
        out.append(",\"board\":");
        append_json_string(out, board_);
        out.append(",\"packet_path\":");
        append_json_string(out, path_);
        out.append(",\"sender_address\":");
        append_optional_string(out, m.sender_net_addr);
        out.append(",\"date_utc\":");
        // Null for a date without a usable zone, even though "date" above still holds the local
        // time.
        append_optional_string(out, utc_date(m.date));
        out.append(",\"attachments\":[");
        for (const attachment& a : m.attachments) {
            // Only the first element has the address data() returns, so the others get the comma;
            // an empty list leaves [].
            out.append(&a == m.attachments.data() ? "{\"name\":" : ",{\"name\":");
            append_optional_string(out, a.name);
            out.append(",\"type\":");
            append_json_string(out, a.type);
            out.append(",\"size\":");
            append_decimal(out, a.size);
            out.push_back('}');
        }
        out.append("],\"sysop\":");
        if (facts.reply) {
            out.append("null"); // a reply packet has no CONTROL.DAT to name one
        } else {
            append_json_string(out, facts.sysop);
        }
        out.append("}\n");
    }

    // Each record already ends its own line, so there is no closing text to add.
    void end_packet(const packet_facts&, std::string&) override {}
    bool writes_board() const override { return true; }

  private:
    std::string board_;
    std::string path_;
};

} // namespace

std::unique_ptr<packet_writer> make_jsonl_writer() {
    return std::make_unique<jsonl_writer>();
}

} // namespace exporter
