/*
 * Checks the JSON lines writer by driving it through begin_packet, write_message and end_packet,
 * then parsing its output with nlohmann::json. A table of cases each edits the same sample packet
 * and message; one parameterized test writes the result, compares the parsed object with the
 * edited input, and searches the raw line for bytes that parsing would hide. Separate tests cover
 * conversion of dates to UTC, a packet path that is not valid UTF-8, and several messages from one
 * writer. The output string is appended to across the calls, so anything written at the start or
 * end of a packet would show up too.
 */
#include "../writer_origin.h"
#include "export/formats/jsonl/jsonl_writer.h"
#include "packet_dates.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

using namespace exporter;
using nlohmann::ordered_json;

namespace {

packet_facts sample_facts() {
    packet_facts facts;
    facts.packet = "DEMOBBS.QWK";
    facts.bbs_id = "DEMOBBS";
    facts.sysop = "Sam Sysop";
    return facts;
}

message sample_message() {
    message m;
    m.offset = 9856;
    m.conference = 4001;
    m.conference_name = "General";
    m.number = 7712;
    m.from = "Ada Lovell";
    m.to = "All";
    m.subject = "Modems";
    m.date = date_of("2026-01-16T03:05:15-08:00");
    m.is_read = true;
    m.reference = 7701;
    m.message_id = "<7712.4001@demo.example>";
    m.sender_net_addr = "ada@demo.example";
    m.text = "line one\nline two";
    return m;
}

// Makes a new writer each time, so no state passes between cases. The result holds whatever all
// three calls appended, which means parse_line's check for a single line also fails if
// begin_packet or end_packet writes a line of its own.
std::string write_line(const packet_facts& facts, const message& m) {
    auto writer = make_jsonl_writer();
    std::string out;
    writer->begin_packet(facts, test_origin(0), out);
    writer->write_message(facts, m, out);
    writer->end_packet(facts, out);
    return out;
}

// Parses the line back, checking on the way that it is one line of valid JSON.
ordered_json parse_line(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line end must be the last byte, so a raw line end inside a string value fails
    // here. The sample text has one between "line one" and "line two", which must appear as a
    // backslash and an n.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    return ordered_json::parse(line); // throws on invalid JSON or invalid UTF-8
}

// Both arms are spelled as ordered_json so that an absent value becomes JSON null, distinct from
// an empty string.
ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json optional_json(const std::optional<int64_t>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// One row of the table. The members after `change` have defaults, so a row may stop early. An
// empty expected string means the field must read back as the message holds it, which is how rows
// without ill-formed input are checked.
struct jsonl_case {
    const char* name;
    // Edits the sample facts and message in place before they are written. It is a plain function
    // pointer, so the lambdas in the table cannot capture anything.
    void (*change)(packet_facts&, message&);
    // What the strings must read after the round trip, where the writer has to repair them.
    std::string expected_from = "";
    std::string expected_subject = "";
    std::string expected_text = "";
    // Bytes the raw line must hold, to see how a character was written.
    std::vector<std::string> raw = {};
};

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

std::vector<jsonl_case> jsonl_cases() {
    return {
        {"every_field_present", [](packet_facts&, message&) {}},
        {"absent_values_are_null",
         [](packet_facts& f, message& m) {
             f.bbs_id.reset();
             m.conference.reset();
             m.number.reset();
             m.date.reset();
             m.message_id.reset();
             m.in_reply_to.reset();
             m.sender_net_addr.reset();
             m.reference = 0;
             // These are not optional, so they must come out as empty strings and the reference as
             // 0, not as null.
             m.from = m.to = m.subject = m.conference_name = m.text = "";
         },
         "",
         "",
         "",
         {R"("bbs_id":null,"conference":null,)", R"("number":null,)", R"("date":null,)",
          R"("message_id":null,"in_reply_to":null,)", R"("text":"")",
          R"("sender_address":null,"date_utc":null,"attachments":[],)"}},
        {"short_escapes",
         [](packet_facts&, message& m) { m.text = std::string("q\" b\\ \b \f \n \r \t/"); },
         "",
         "",
         "",
         {R"("text":"q\" b\\ \b \f \n \r \t/")"}},
        {"other_control_characters_as_u00xx",
         [](packet_facts&, message& m) { m.subject = std::string("a\0b\x01\x1b[1m\x1f\x7f", 10); },
         "",
         "",
         "",
         {"\"subject\":\"a\\u0000b\\u0001\\u001b[1m\\u001f\x7f\""}},
        {"non_ascii_written_as_utf8",
         [](packet_facts& f, message& m) {
             f.packet = "Grüße.qwk";
             m.from = "Zoë Ŧest";
             m.text = "░▒▓│┤ ☺ 日本語 😀 \u2028";
         },
         "",
         "",
         "",
         {"\"packet\":\"Grüße.qwk\"", "\"from\":\"Zoë Ŧest\"",
          "\"text\":\"░▒▓│┤ ☺ 日本語 😀 \u2028\""}},
        // Unicode's own example of maximal subparts: a F1 80 80 | E1 80 | C2 | b 80 | c 80 | BF d.
        {"invalid_utf8_maximal_subparts_replaced",
         [](packet_facts&, message& m) {
             // The literal is split because a hex escape takes every hex digit that follows:
             // "\x80c" would be read as one escape, not as the byte 80 and the letter c. Three
             // broken sequences precede b, one stray byte precedes c and two precede d, giving 3,
             // 1 and 2 replacements.
             m.text = "a\xF1\x80\x80\xE1\x80\xC2"
                      "b\x80"
                      "c\x80\xBF"
                      "d";
         },
         "", "", "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
        {"invalid_utf8_overlong_surrogate_and_out_of_range",
         [](packet_facts&, message& m) {
             // Each byte here is replaced separately, because no lead byte is followed by a second
             // byte it permits: E0 needs A0 to BF, ED 80 to 9F, F4 80 to 8F, and C0, F5 and FF
             // never start a sequence. The groups between the bars therefore give 2, 3, 3, 4, 1
             // and 1 replacements.
             m.from = "\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xFF|\xF5";
             m.subject = "ok\xE2\x82"; // cut short by the end of the string
             m.text = "\xE2\x82\"";    // cut short by an escaped character
         },
         FFFD + FFFD + "|" + FFFD + FFFD + FFFD + "|" + FFFD + FFFD + FFFD + "|" + FFFD + FFFD +
             FFFD + FFFD + "|" + FFFD + "|" + FFFD,
         "ok" + FFFD, FFFD + "\""},
        {"extreme_numbers",
         [](packet_facts&, message& m) {
             // The limits catch a detour through a narrower type or a double, which is exact only
             // up to 2^53. The largest offset would turn into -1 if written as signed.
             m.conference = std::numeric_limits<int64_t>::min();
             m.number = std::numeric_limits<int64_t>::max();
             m.reference = -1;
             m.offset = std::numeric_limits<uint64_t>::max();
         },
         "",
         "",
         "",
         {R"("conference":-9223372036854775808,)", R"("number":9223372036854775807,)",
          R"("reference":-1,)", R"("offset":18446744073709551615,)"}},
        {"no_attachments_an_empty_list",
         [](packet_facts&, message&) {},
         "",
         "",
         "",
         {R"("text":"line one\nline two",)", R"(,"attachments":[],"sysop":"Sam Sysop"})"}},
        {"attachments_in_part_order_a_missing_name_null",
         [](packet_facts&, message& m) {
             m.mime = true;
             m.attachments = {{"photo.jpg", "image/jpeg", 20480},
                              {std::nullopt, "application/pgp-signature", 0}};
         },
         "",
         "",
         "",
         {R"("attachments":[{"name":"photo.jpg","type":"image/jpeg","size":20480},)"
          R"({"name":null,"type":"application/pgp-signature","size":0}],)"}},
        {"reply_packet_has_no_sysop",
         [](packet_facts& f, message&) {
             f.reply = true;
             f.sysop.clear();
         },
         "",
         "",
         "",
         {R"("sysop":null})"}},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the bytes of the struct.
void PrintTo(const jsonl_case& c, std::ostream* os) {
    *os << c.name;
}

class jsonl_writer_test : public testing::TestWithParam<jsonl_case> {};

TEST_P(jsonl_writer_test, line_parses_back_field_by_field_in_key_order) {
    const jsonl_case& c = GetParam();
    packet_facts facts = sample_facts();
    message m = sample_message();
    c.change(facts, m);
    std::string line = write_line(facts, m);
    ordered_json object = parse_line(line);

    // ordered_json keeps the keys in the order of the line, where plain json would sort them. They
    // are collected before the lookups below, because operator[] on a non-const object inserts a
    // missing key as null.
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{
            "packet",      "bbs_id",         "conference",  "conference_name", "number", "from",
            "to",          "subject",        "date",        "private",         "read",   "deleted",
            "reference",   "message_id",     "in_reply_to", "offset",          "text",   "board",
            "packet_path", "sender_address", "date_utc",    "attachments",     "sysop"}));

    EXPECT_EQ(object["packet"], facts.packet);
    EXPECT_EQ(object["bbs_id"], optional_json(facts.bbs_id));
    EXPECT_EQ(object["conference"], optional_json(m.conference));
    EXPECT_EQ(object["conference_name"], m.conference_name);
    EXPECT_EQ(object["number"], optional_json(m.number));
    EXPECT_EQ(object["from"], c.expected_from.empty() ? m.from : c.expected_from);
    EXPECT_EQ(object["to"], m.to);
    EXPECT_EQ(object["subject"], c.expected_subject.empty() ? m.subject : c.expected_subject);
    EXPECT_EQ(object["date"], optional_json(iso_text(m.date)));
    EXPECT_TRUE(object["private"].is_boolean());
    EXPECT_EQ(object["private"], m.is_private);
    EXPECT_EQ(object["read"], m.is_read);
    EXPECT_EQ(object["deleted"], m.is_deleted);
    EXPECT_EQ(object["reference"], m.reference);
    EXPECT_EQ(object["message_id"], optional_json(m.message_id));
    EXPECT_EQ(object["in_reply_to"], optional_json(m.in_reply_to));
    EXPECT_EQ(object["offset"].get<uint64_t>(), m.offset);
    EXPECT_EQ(object["text"], c.expected_text.empty() ? m.text : c.expected_text);
    // Board and path stay the same in every case, even where the packet is renamed or bbs_id is
    // reset: they come from the origin given to begin_packet, not from the facts.
    EXPECT_EQ(object["board"], "DEMOBBS");
    EXPECT_EQ(object["packet_path"], "/mail/DEMOBBS.QWK");
    EXPECT_EQ(object["sender_address"], optional_json(m.sender_net_addr));
    // The cases either keep the sample date or remove it, so one constant is enough: 03:05:15 at
    // -08:00 is 11:05:15 in UTC. For a removed date, the raw fragments check the null.
    if (m.date) {
        EXPECT_EQ(object["date_utc"], "2026-01-16T11:05:15Z");
    }
    // Fatal on a mismatch, since the loop indexes the parsed list by the message's own count.
    ASSERT_EQ(object["attachments"].size(), m.attachments.size());
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        const ordered_json& a = object["attachments"][i];
        EXPECT_EQ(a["name"], optional_json(m.attachments[i].name));
        EXPECT_EQ(a["type"], m.attachments[i].type);
        EXPECT_EQ(a["size"].get<uint64_t>(), m.attachments[i].size);
    }
    EXPECT_EQ(object["sysop"], facts.reply ? ordered_json(nullptr) : ordered_json(facts.sysop));

    // Parsing gives the same string whether a character was escaped or written directly, so only
    // the raw line can tell them apart.
    for (const std::string& raw : c.raw) {
        EXPECT_NE(line.find(raw), std::string::npos) << "missing " << raw << " in " << line;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// each case name must keep to that.
INSTANTIATE_TEST_SUITE_P(messages, jsonl_writer_test, testing::ValuesIn(jsonl_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A date with a zone, in UTC; a date without one is no time in UTC.
TEST(jsonl_writer, date_utc_is_the_date_in_utc_when_it_has_a_zone) {
    // The shifts cross day, month and year ends. 2000 is a leap year, so going back an hour from 1
    // March lands on 29 February; 2100 is not, so 05:00 less 5:30 lands on 28 February. A missing
    // zone, the offset +99:99 and a missing date all give null.
    const std::pair<std::optional<std::string>, ordered_json> cases[] = {
        {"2026-01-16T03:05:15Z", "2026-01-16T03:05:15Z"},
        {"1999-12-31T23:30:00-01:00", "2000-01-01T00:30:00Z"},
        {"2000-03-01T00:10:00+01:00", "2000-02-29T23:10:00Z"},
        {"2100-03-01T05:00:00+05:30", "2100-02-28T23:30:00Z"},
        {"2026-01-16T03:05", nullptr},
        {"1999-12-31T23:59:00+99:99", nullptr},
        {std::nullopt, nullptr},
    };
    for (const auto& [date, utc] : cases) {
        message m = sample_message();
        m.date = maybe_date(date);
        EXPECT_EQ(parse_line(write_line(sample_facts(), m))["date_utc"], utc) << date.value_or("");
    }
}

// The byte FC cannot occur in UTF-8, so it alone becomes U+FFFD and the letters around it stay.
// The board differs from bbs_id here, which shows that the origin's value is the one written.
TEST(jsonl_writer, the_packet_path_is_written_as_valid_utf8) {
    auto writer = make_jsonl_writer();
    packet_facts facts = sample_facts();
    exporter::input in{exporter::input::kind::packet_file, "/mail/M\xFCnchen.QWK", "", ""};
    std::string board = "XAAAA";
    std::string out;
    writer->begin_packet(facts, {0, in, board}, out);
    writer->write_message(facts, sample_message(), out);
    // Parsed without end_packet, so write_message must already have appended the whole line, line
    // end included.
    ordered_json object = parse_line(out);
    EXPECT_EQ(object["packet_path"], "/mail/M\xEF\xBF\xBDnchen.QWK");
    EXPECT_EQ(object["board"], "XAAAA");
}

// The text has LF, CRLF and a final line end. If one were written raw, the split below would cut
// an object in two and the parse would throw.
TEST(jsonl_writer, packet_is_one_line_per_message_and_nothing_else) {
    auto writer = make_jsonl_writer();
    packet_facts facts = sample_facts();
    std::string out;
    writer->begin_packet(facts, test_origin(3), out);
    for (int64_t number = 1; number <= 3; ++number) {
        message m = sample_message();
        m.number = number;
        m.text = "one\ntwo\r\nthree\n";
        writer->write_message(facts, m, out);
    }
    writer->end_packet(facts, out);

    std::vector<int64_t> numbers;
    size_t start = 0;
    for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
        ordered_json object = ordered_json::parse(out.substr(start, end - start));
        numbers.push_back(object["number"].get<int64_t>());
        EXPECT_EQ(object["text"], "one\ntwo\r\nthree\n");
        start = end + 1;
    }
    // After the loop, start is just past the last line end, so it equals the size only if nothing
    // follows. Empty output would pass this too; the list of numbers catches that.
    EXPECT_EQ(start, out.size()) << "the output must end with a line end";
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3}));
}

} // namespace
