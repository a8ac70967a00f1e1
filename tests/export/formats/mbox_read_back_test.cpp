// The mbox output read back by Python's mailbox and email packages, which parse it as mail
// clients do: every message must come back with the fields and the text it was written from.
#include "export/formats/format.h"
#include "files.h"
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

// Writes a set of awkward messages into one mbox, has a Python script read the file back, and
// compares its report with values set down beside each message. read_back_cases pairs a message
// with the addresses, date and body expected of it. The test passes them to the writer between
// begin_packet and end_packet, so they share one output string and one packet's facts. The script
// answers with one JSON object per line, matched to the cases by position, so the order must hold
// from writing to checking.
struct read_back_case {
    message m;
    std::string from_address;
    std::string to_address;
    std::string date; // as Python's datetime.isoformat() gives it; empty for none
    json body;        // the text, or for MIME the content of each part
};

// Each case starts from a fresh message with its own number, so a field changed for one case
// cannot carry over into the next.
message base_message(int64_t number) {
    message m;
    m.conference = 2;
    m.conference_name = "Modems";
    m.number = number;
    m.from = "Ada Lovell";
    m.to = "All";
    m.subject = "9600 baud";
    m.date = "2024-03-04T20:01:33-05:00";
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

    // In the address, "ë" with the blank after it becomes one dot, and "ä" another: Zo.G.rtner.
    // The name in "to" has no ASCII letter to build from, so "unknown" is expected.
    m = base_message(2);
    m.from = "Zoë Gärtner";
    m.to = "山田 太郎";
    m.subject = "Re: Grüße aus Köln ░▒▓ " + std::string(12, '-') +
                " 😀 and a subject long "
                "enough to be folded more than once, with 日本語の件名 inside it";
    m.date = "2024-03-01T01:00:00+05:30";
    add(m, "Zo.G.rtner@DEMOBBS.qwk.invalid", "unknown@DEMOBBS.qwk.invalid",
        "2024-03-01T01:00:00+05:30", "Try ATZ first.\n");

    // The subject holds text that looks like an encoded word; it must come back literally, with
    // its double blanks. A sender_net_addr takes the place of the derived address, and the long
    // name is cut after 48 characters, in the middle of "Lovelace".
    m = base_message(3);
    m.from = "Ada \"Countess\" L\\ovelace";
    m.to = "The Honourable Augusta Ada King Countess of Lovelace and of Somewhere Else";
    m.subject = "x =?utf-8?q?not_encoded?= y  and  two  blanks";
    m.date = "2024-03-01T00:10:00Z";
    m.sender_net_addr = "ada@example.org";
    add(m, "ada@example.org",
        "The.Honourable.Augusta.Ada.King.Countess.of.Love@DEMOBBS.qwk.invalid",
        "2024-03-01T00:10:00+00:00", "Try ATZ first.\n");

    // Lines that begin with "From " could be taken for the start of a message, so the quoting must
    // be undone exactly, including for lines that were already quoted.
    m = base_message(4);
    m.text = "From the start\n>From quoted once\n>>From quoted twice\n> From not quoted\n"
             "ok From here\n\nFrom\nFromage\n>From";
    m.date = "1993-06-14T18:30";
    add(m, "Ada.Lovell@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid", "1993-06-14T18:30:00",
        m.text + "\n");

    // Without a date of its own, the message is expected to carry the packet's packed_at. An empty
    // text stays empty and gains no final line end.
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

    // A line break inside a field must not start a header line of its own. "\r\n" comes back as
    // two blanks, one for each character.
    m = base_message(7);
    m.from = "Bo\r\nBcc: victim@example.org";
    m.subject = "Hi\nX-Injected: yes";
    add(m, "Bo.Bcc.victim.example.org@DEMOBBS.qwk.invalid", "All@DEMOBBS.qwk.invalid",
        "2024-03-04T20:01:33-05:00", "Try ATZ first.\n");
    return cases;
}

TEST(mbox_read_back, python_mailbox_reads_every_message_as_it_was_written) {
    packet_facts facts;
    facts.packet = "DEMOBBS.QWK";
    facts.bbs_id = "DEMOBBS";
    facts.packed_at = "2024-03-05T21:14:07";
    std::vector<read_back_case> cases = read_back_cases();
    auto writer = make_mbox_writer();
    std::string out;
    writer->begin_packet(facts, 0, out);
    for (const read_back_case& c : cases) {
        writer->write_message(facts, c.m, out);
    }
    writer->end_packet(facts, out);
    temp_dir dir;
    write_file(dir / "out.mbox", out);

    run_result read = run_tool_output({PYTHON3, MBOX_READER, (dir / "out.mbox").string()});
    ASSERT_EQ(read.status, 0) << read.console;
    std::vector<json> messages;
    size_t start = 0;
    for (size_t end = read.console.find('\n'); end != std::string::npos;
         end = read.console.find('\n', start)) {
        // A line that is not JSON makes parse throw, which fails the test.
        messages.push_back(json::parse(read.console.substr(start, end - start)));
        start = end + 1;
    }
    // The loop below indexes messages by case number, so a different count has to stop the test
    // here.
    ASSERT_EQ(messages.size(), cases.size()) << read.console;

    for (size_t i = 0; i < cases.size(); ++i) {
        const read_back_case& c = cases[i];
        const json& got = messages[i];
        SCOPED_TRACE("message " + std::to_string(*c.m.number));
        // The one change a header makes: line ends and other controls become blanks.
        auto as_field = [](std::string text) {
            for (char& ch : text) {
                ch = ch == '\r' || ch == '\n' ? ' ' : ch;
            }
            return text;
        };
        EXPECT_EQ(got["from"], json::array({{as_field(c.m.from), c.from_address}}));
        EXPECT_EQ(got["to"], json::array({{c.m.to, c.to_address}}));
        EXPECT_EQ(got["subject"], as_field(c.m.subject));
        EXPECT_EQ(got["date"], c.date.empty() ? json(nullptr) : json(c.date));
        // One character more than the address is compared, so that a longer address with the same
        // beginning does not pass.
        EXPECT_EQ(got["from_line"].get<std::string>().substr(0, c.from_address.size() + 1),
                  c.from_address + " ");
        EXPECT_EQ(got["message_id"], "<" + std::to_string(*c.m.number) + ".2.DEMOBBS@qwk.invalid>");
        EXPECT_EQ(got["conference"], "2 Modems");
        EXPECT_EQ(got["body"], c.body);
        EXPECT_EQ(got["defects"], json::array()) << "the email package found faults";
    }
}

} // namespace
