// The mbox output read back by Python's mailbox and email packages, which parse it as mail
// clients do: every message must come back with the fields and the text it was written from.
#include "../writer_origin.h"
#include "export/formats/mbox/mbox_writer.h"
#include "export/text/utf8.h"
#include "files.h"
#include "packet_dates.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#ifndef PYTHON3
#error "PYTHON3 must name the Python interpreter"
#endif
#ifndef MBOX_READER
#error "MBOX_READER must name the script that reads an mbox back"
#endif

using namespace exporter;
using nlohmann::json;

namespace {

// One message to write, paired with what Python must read back from it. The expected values are
// spelled out by hand and not computed, so they do not share a mistake with the writer.
struct read_back_case {
    message m;
    std::string from_address;
    std::string to_address;
    std::string date; // as Python's datetime.isoformat() gives it; empty for none
    json body;        // the text, or for MIME the content of each part
};

message base_message(int64_t number) {
    message m;
    m.conference = 2;
    m.conference_name = "Modems";
    m.number = number;
    m.from = "Ada Lovell";
    m.to = "All";
    m.subject = "9600 baud";
    m.date = date_of("2024-03-04T20:01:33-05:00");
    m.text = "Try ATZ first.";
    return m;
}

std::vector<read_back_case> read_back_cases() {
    std::vector<read_back_case> cases;
    auto add = [&cases](message m, std::string from_address, std::string to_address,
                        std::string date, json body) {
        cases.push_back({std::move(m), std::move(from_address), std::move(to_address),
                         std::move(date), std::move(body)});
    };
    message m = base_message(1);
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "2024-03-04T20:01:33-05:00",
        "Try ATZ first.\n");

    m = base_message(2);
    // Long enough for two encoded words: Python reads a blank into the gap between them.
    m.from = "Zoë Gärtner-Lindqvist von Östergötland und Hohenzollern-Sigmaringen";
    m.to = "山田 太郎";
    m.subject = "Re: Grüße aus Köln ░▒▓ " + std::string(12, '-') +
                " 😀 and a subject long "
                "enough to be folded more than once, with 日本語の件名 inside it";
    m.date = date_of("2024-03-01T01:00:00+05:30");
    add(m, "Zo.G.rtner-Lindqvist.von.sterg.tland.und.Hohenzo@DEMOBBS.qwk.invalid",
        "unknown@DEMOBBS.qwk.invalid", "2024-03-01T01:00:00+05:30", "Try ATZ first.\n");

    m = base_message(3);
    m.from = "Ada \"Countess\" L\\ovelace";
    m.to = "The Honourable Augusta Ada King Countess of Lovelace and of Somewhere Else";
    m.subject = "x =?utf-8?q?not_encoded?= y  and  two  blanks";
    m.date = date_of("2024-03-01T00:10:00Z");
    m.sender_net_addr = "ada@example.org";
    add(m, "ada@example.org",
        "The.Honourable.Augusta.Ada.King.Countess.of.Love@DEMOBBS.qwk.invalid",
        "2024-03-01T00:10:00+00:00", "Try ATZ first.\n");

    m = base_message(4);
    m.text = "From the start\n>From quoted once\n>>From quoted twice\n> From not quoted\n"
             "ok From here\n\nFrom\nFromage\n>From";
    m.date = date_of("1993-06-14T18:30");
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "1993-06-14T18:30:00",
        m.text + "\n");

    m = base_message(5);
    m.date.reset();
    m.text = "";
    m.subject = "";
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "2024-03-05T21:14:07", "");

    m = base_message(6);
    m.mime_version = "1.0";
    m.content_type = "multipart/alternative; boundary=\"=_b0und\"";
    m.text = "This is MIME.\n--=_b0und\nContent-Type: text/plain; charset=utf-8\n\nplain "
             "Grüße\n--=_b0und\nContent-Type: text/html; charset=utf-8\n\n<p>html</p>\n"
             "--=_b0und--";
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "2024-03-04T20:01:33-05:00",
        json::array({"plain Grüße", "<p>html</p>"}));

    m = base_message(7);
    m.from = "Bo\r\nBcc: victim@example.org";
    m.subject = "Hi\nX-Injected: yes";
    add(m, "Bo.Bcc.victim.example.org@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid",
        "2024-03-04T20:01:33-05:00", "Try ATZ first.\n");

    // Read, and flowed: a line that ends in a blank goes on in the next.
    m = base_message(8);
    m.is_read = true;
    m.flowed = true;
    m.text = "A paragraph that \ngoes on.\n> quoted \n> too";
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "2024-03-04T20:01:33-05:00",
        m.text + "\n");
    return cases;
}

// Writes `messages` as one packet, reads the file back with the script and returns what it
// printed for each message.
std::vector<json> read_back(const std::vector<message>& messages) {
    packet_facts facts;
    facts.packet = "DEMOBBS.QWK";
    facts.bbs_id = "DEMOBBS";
    facts.packed_at = date_of("2024-03-05T21:14:07");
    auto writer = make_mbox_writer();
    std::string out;
    writer->begin_packet(facts, test_origin(0), out);
    for (const message& m : messages) {
        writer->write_message(facts, m, out);
    }
    writer->end_packet(facts, out);
    temp_dir dir;
    write_file(dir / "out.mbox", out);

    run_result read = run_tool_output({PYTHON3, MBOX_READER, (dir / "out.mbox").string()});
    EXPECT_EQ(read.status, 0) << read.console;
    std::vector<json> read_messages;
    size_t start = 0;
    for (size_t end = read.console.find('\n'); end != std::string::npos;
         end = read.console.find('\n', start)) {
        read_messages.push_back(json::parse(read.console.substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(read_messages.size(), messages.size()) << read.console;
    return read_messages;
}

// Runs of blanks made one, as RFC 5322 reads them between the words of a display name.
std::string single_blanks(std::string text) {
    // The search goes on from the same place after an erase, so longer runs shrink fully: "a   b"
    // becomes "a  b" and then "a b".
    for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) {
        text.erase(at, 1);
    }
    return text;
}

TEST(mbox_read_back, python_mailbox_reads_every_message_as_it_was_written) {
    std::vector<read_back_case> cases = read_back_cases();
    std::vector<message> messages;
    for (const read_back_case& c : cases) {
        messages.push_back(c.m);
    }
    std::vector<json> read = read_back(messages);
    ASSERT_EQ(read.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const read_back_case& c = cases[i];
        const json& got = read[i];
        SCOPED_TRACE("message " + std::to_string(*c.m.number));
        // The one change a header makes: line ends and other controls become blanks.
        auto as_field = [](std::string text) {
            for (char& ch : text) {
                ch = ch == '\r' || ch == '\n' ? ' ' : ch;
            }
            return text;
        };
        EXPECT_EQ(got["from_names"], json::array({as_field(c.m.from)}));
        EXPECT_EQ(got["to_names"], json::array({c.m.to}));
        // Python's own display names, read with runs of blanks as one.
        ASSERT_EQ(got["from"].size(), 1u);
        EXPECT_EQ(single_blanks(got["from"][0][0]), single_blanks(as_field(c.m.from)));
        EXPECT_EQ(got["from"][0][1], c.from_address);
        EXPECT_EQ(got["to"], json::array({{c.m.to, c.to_address}}));
        EXPECT_EQ(got["subject"], as_field(c.m.subject));
        EXPECT_EQ(got["date"], c.date.empty() ? json(nullptr) : json(c.date));
        EXPECT_EQ(got["from_line"].get<std::string>().substr(0, c.from_address.size() + 1),
                  c.from_address + " ");
        EXPECT_EQ(got["message_id"], "<" + std::to_string(*c.m.number) + ".2.DEMOBBS@qwk.invalid>");
        EXPECT_EQ(got["conference"], "2 Modems");
        EXPECT_EQ(got["body"], c.body);
        // A client that opens the file finds the packet's own marks and has none to add.
        EXPECT_EQ(got["flags"], c.m.is_read ? "RO" : "O");
        EXPECT_EQ(got["format"], c.m.flowed ? json("flowed") : json(nullptr));
        EXPECT_EQ(got["defects"], json::array()) << "the email package found faults";
    }
}

// Shared by the calls of next_random, so the texts depend on the order and number of calls. The
// start value must not be zero: shifts and exclusive-ors would leave zero as it is for good.
uint64_t random_state = 0x9E3779B97F4A7C15u;

// xorshift64*: the same messages on every run.
uint32_t next_random() {
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    return static_cast<uint32_t>((random_state * 0x2545F4914F6CDD1Du) >> 32);
}

// Up to `limit` bytes of what breaks mail: line ends, controls, quotes, brackets, encoded-word
// and From line look-alikes, long runs without blanks, ill-formed and multi-byte UTF-8.
std::string hostile_text(size_t limit) {
    static const char* const pieces[] = {"\r",       "\n",    "\r\n",
                                         "\t",       " ",     "   ",
                                         "=?",       "?=",    "=?utf-8?q?x?=",
                                         "\"",       "\\",    "<",
                                         ">",        "@",     ",",
                                         ";",        ":",     "(",
                                         ")",        "From ", ">From ",
                                         "é",        "日本",  "😀",
                                         "\xC2\x85", "\xFF",  "\xE2\x82",
                                         "Bob",      "x",     "abcdefghijklmnopqrstuvwxyz"};
    std::string text;
    // `limit` must be above zero for the remainder to be defined. The result may be 0, which gives
    // an empty field now and then. The last piece is appended whole, so a text can run past this
    // length by up to 25 bytes.
    size_t length = next_random() % limit;
    while (text.size() < length) {
        // About one step in four adds a random byte. This is where NUL can come from, as the
        // pieces are C strings that end at it.
        if (next_random() % 4 == 0) {
            text.push_back(static_cast<char>(next_random() % 256));
        } else {
            text += pieces[next_random() % (sizeof pieces / sizeof *pieces)];
        }
    }
    return text;
}

// What a header field makes of `text`: each ill-formed sequence a U+FFFD, each control character
// (C0, DEL, C1) a blank, blanks at both ends dropped.
std::string as_header_text(const std::string& text) {
    std::string repaired;
    // Repairing comes first because the loop relies on it: in well-formed UTF-8 a C2 byte has a
    // second byte after it, so looking one byte ahead stays inside the text.
    append_utf8_repaired(repaired, text);
    std::string field;
    for (size_t at = 0; at < repaired.size(); ++at) {
        auto c = static_cast<unsigned char>(repaired[at]);
        // C1 controls are C2 80 to C2 9F in UTF-8. C2 A0, the no-break space, is just past them
        // and is kept.
        bool c1 = c == 0xC2 && static_cast<unsigned char>(repaired[at + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) {
            field.push_back(' ');
            // Skips the second byte of a C1 control, so that its two bytes make one blank.
            at += c1 ? 1 : 0;
        } else {
            field.push_back(static_cast<char>(c));
        }
    }
    // In a field of nothing but blanks the search finds no position and this erases the whole
    // string. The line after it then erases from 0, which is valid on an empty string.
    field.erase(0, field.find_first_not_of(' '));
    field.erase(field.find_last_not_of(' ') + 1);
    return field;
}

// Whatever the fields hold, no message gains a field, loses one, or reads back other than as its
// fields' text.
TEST(mbox_read_back, hostile_fields_read_back_as_their_text_and_nothing_more) {
    std::vector<message> messages;
    for (int64_t number = 1; number <= 100; ++number) {
        message m = base_message(number);
        m.from = hostile_text(60);
        m.to = hostile_text(60);
        m.subject = hostile_text(200);
        m.organization = hostile_text(80);
        m.conference_name = hostile_text(30);
        m.text = hostile_text(300);
        messages.push_back(m);
    }
    std::vector<json> read = read_back(messages);
    ASSERT_EQ(read.size(), messages.size());
    const json fields = {"From",
                         "To",
                         "Subject",
                         "Date",
                         "Message-ID",
                         "Organization",
                         "X-QWK-Conference",
                         "MIME-Version",
                         "Content-Type",
                         "Content-Transfer-Encoding",
                         "Status"};
    for (size_t i = 0; i < messages.size(); ++i) {
        const message& m = messages[i];
        const json& got = read[i];
        SCOPED_TRACE("message " + std::to_string(*m.number));
        std::string organization = as_header_text(*m.organization);
        json expected_fields = fields;
        if (organization.empty()) {
            expected_fields.erase(5);
        }
        EXPECT_EQ(got["fields"], expected_fields);
        EXPECT_EQ(got["from_names"], json::array({as_header_text(m.from)}));
        EXPECT_EQ(got["to_names"], json::array({as_header_text(m.to)}));
        EXPECT_EQ(got["subject"], as_header_text(m.subject));
        EXPECT_EQ(got["organization"], organization.empty() ? json(nullptr) : json(organization));
        std::string conference = "2 " + as_header_text(m.conference_name);
        conference.erase(conference.find_last_not_of(' ') + 1);
        EXPECT_EQ(got["conference"], conference);
        std::string body;
        append_utf8_repaired(body, m.text);
        EXPECT_EQ(got["body"], m.text.empty() ? "" : body + "\n");
        EXPECT_EQ(got["defects"], json::array());
    }
}

} // namespace
