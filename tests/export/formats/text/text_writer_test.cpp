/*
 * Checks the plain text that the text writer makes of a packet: a summary of the packet, then one
 * block a message. One test runs a whole packet through a single writer and compares all the
 * output. The parameterized suites start from fresh sample data, let the case's change function
 * spoil a few fields, and render only the part under test. Summary cases look for the lines that
 * differ, in order, while message cases compare the whole block. The writer appends to a string
 * the test owns, so tests share nothing but constants.
 */
#include "../writer_origin.h"
#include "export/formats/text/text_writer.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace exporter;

namespace {

// Parentheses are needed here: braces would choose the initializer-list constructor and give the
// two characters 'O' (code 79) and '=' instead of 79 equals signs.
const std::string PACKET_LINE(79, '=');
const std::string MESSAGE_LINE(79, '-');

// The baseline of the summary cases, returned by value so that a case can change its copy freely.
// Expected lines further down rely on these values, "Votes skipped: 1" in the damage case for one,
// so a change here reaches them too. The messages count is a plain figure and need not match how
// many messages a test writes.
packet_facts sample_facts() {
    packet_facts facts;
    facts.packet = "DEMOBBS.QWK";
    facts.bbs_name = "The Demo Board";
    facts.location = "Springfield";
    facts.sysop = "Sam Sysop";
    facts.bbs_id = "DEMOBBS";
    // Holds the same moment as packed_at in another notation. The summary prints the ISO form of
    // packed_at, so this raw text shows only once a case resets packed_at.
    facts.date_line = "03-05-2024,21:14:07";
    facts.packed_at = date_of("2024-03-05T21:14:07");
    facts.user_name = "JOHN READER";
    facts.conferences = {{0, "Main Board"}, {2, "Modems"}, {7, "Chat"}};
    facts.messages = 2;
    facts.votes_skipped = 1;
    return facts;
}

// Fills every optional header line: a reference, a date with seconds and zone, and the private
// mark. The text has no line end of its own, yet the expected blocks show one after it, so the
// writer adds it.
message full_message() {
    message m;
    m.conference = 2;
    m.conference_name = "Modems";
    m.number = 17;
    m.from = "Ada Lovell";
    m.to = "John Reader";
    m.subject = "Re: 9600 baud";
    m.date = date_of("2024-03-04T20:01:33-05:00");
    m.is_private = true;
    m.reference = 12;
    m.text = "Try ATZ first.\n\n--- Ada";
    return m;
}

// Calls begin_packet alone on a new writer, so the result is the summary without any message or
// packet end.
std::string summary_of(const packet_facts& facts) {
    std::string out;
    make_text_writer()->begin_packet(facts, test_origin(0), out);
    return out;
}

// Writes a message with no begin_packet before it, so write_message has to give a complete block
// from its arguments alone, without anything kept from a summary.
std::string block_of(const message& m) {
    std::string out;
    make_text_writer()->write_message(sample_facts(), m, out);
    return out;
}

// Follows the full order of calls, begin_packet, write_message twice, end_packet, on one writer
// and one string. The second message leaves the reference and the private flag at their defaults,
// which must drop the Reference line and the "(private)" mark.
TEST(text_writer, small_packet_reads_as_expected) {
    packet_facts facts = sample_facts();
    message bare;
    bare.conference = 7;
    bare.conference_name = "Chat";
    bare.number = 18;
    bare.from = "Bo Tester";
    bare.to = "All";
    bare.subject = "Hello";
    // A date without seconds or zone must come out just as short; the writer may not fill in
    // either.
    bare.date = date_of("2024-03-05T08:00");
    bare.text = "Hi all.";
    auto writer = make_text_writer();
    std::string out;
    writer->begin_packet(facts, test_origin(0), out);
    writer->write_message(facts, full_message(), out);
    writer->write_message(facts, bare, out);
    writer->end_packet(facts, out);

    // Values start in column 16: the longest label, "Votes skipped:", takes 14 characters and one
    // blank follows it. The expected text stops at the blank line that closes the last message, so
    // end_packet adds nothing here.
    EXPECT_EQ(out, PACKET_LINE +
                       "\n"
                       "Packet:        DEMOBBS.QWK\n"
                       "BBS:           The Demo Board\n"
                       "BBS id:        DEMOBBS\n"
                       "Location:      Springfield\n"
                       "Sysop:         Sam Sysop\n"
                       "Packet date:   2024-03-05T21:14:07\n"
                       "User:          JOHN READER\n"
                       "Conferences:   3\n"
                       "Messages:      2\n"
                       "Votes skipped: 1\n"
                       "\n" +
                       MESSAGE_LINE +
                       "\n"
                       "Conference:    2 Modems\n"
                       "Number:        17\n"
                       "From:          Ada Lovell\n"
                       "To:            John Reader (private)\n"
                       "Subject:       Re: 9600 baud\n"
                       "Date:          2024-03-04T20:01:33-05:00\n"
                       "Reference:     12\n"
                       "\n"
                       "Try ATZ first.\n"
                       "\n"
                       "--- Ada\n"
                       "\n" +
                       MESSAGE_LINE +
                       "\n"
                       "Conference:    7 Chat\n"
                       "Number:        18\n"
                       "From:          Bo Tester\n"
                       "To:            All\n"
                       "Subject:       Hello\n"
                       "Date:          2024-03-05T08:00\n"
                       "\n"
                       "Hi all.\n"
                       "\n");
}

struct summary_case {
    const char* name;
    // A plain function pointer, so the lambdas given for it may capture nothing. Each works on the
    // copy of the sample that the test hands it.
    void (*change)(packet_facts&);
    std::vector<std::string> lines; // the lines that differ from the sample's, in order
};

// GoogleTest finds this overload through the type's namespace, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes rather than by name.
void PrintTo(const summary_case& c, std::ostream* os) {
    *os << c.name;
}

class text_summary_test : public testing::TestWithParam<summary_case> {};

// Looks only for the lines a case lists, so the other lines of the summary may change without
// touching the cases. The last two checks hold for every case, whatever it lists.
TEST_P(text_summary_test, summary_shows_what_the_packet_lacks_or_suffered) {
    packet_facts facts = sample_facts();
    GetParam().change(facts);
    std::string summary = summary_of(facts);
    size_t at = 0;
    for (const std::string& line : GetParam().lines) {
        // The line ends on both sides make this match whole lines only. Even the Packet line has
        // one before it, since the separator comes first.
        size_t found = summary.find("\n" + line + "\n", at);
        ASSERT_NE(found, std::string::npos) << "no line \"" << line << "\" in order in\n"
                                            << summary;
        // Steps past the leading line end only. The one that closes this line is also the one that
        // opens the next, so skipping the whole match would miss a line that follows directly, as
        // Location follows BBS.
        at = found + 1;
    }
    // Catches a field printed with no value: the padding after its label would then stand right
    // before the line end.
    EXPECT_EQ(summary.find(" \n"), std::string::npos) << "a line ends in a blank:\n" << summary;
    // One line end closes the last field and the other makes the blank line that parts the summary
    // from the first message.
    EXPECT_EQ(summary.substr(summary.size() - 2), "\n\n");
}

// The lambda at the end turns each case's name into part of the test's name, so names must be
// unique and hold only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    packets, text_summary_test,
    testing::Values(
        summary_case{"no_bbs_id_and_a_date_line_that_is_no_date",
                     [](packet_facts& f) {
                         f.bbs_id.reset();
                         // With no parsed date the writer falls back to the packet's own date
                         // line; the next case empties that too and gets "(unknown)".
                         f.packed_at.reset();
                         f.date_line = "sometime in March";
                     },
                     {"BBS id:        (none)", "Packet date:   sometime in March"}},
        summary_case{"no_date_at_all",
                     [](packet_facts& f) {
                         f.packed_at.reset();
                         f.date_line.clear();
                     },
                     {"Packet date:   (unknown)"}},
        summary_case{"empty_fields_named",
                     [](packet_facts& f) {
                         // These four are plain strings, so empty is their way of being absent,
                         // and it reads "(none)" just as a reset bbs_id does.
                         f.bbs_name.clear();
                         f.location.clear();
                         f.sysop.clear();
                         f.user_name.clear();
                     },
                     {"BBS:           (none)", "Location:      (none)", "Sysop:         (none)",
                      "User:          (none)"}},
        summary_case{"messages_dat_missing_said_after_the_counts",
                     [](packet_facts& f) {
                         // Zero counts still get their lines, and the Damage line must come after
                         // them. It names no offset here, as the missing file is told by a flag
                         // and not by a damage record.
                         f.messages = 0;
                         f.votes_skipped = 0;
                         f.messages_missing = true;
                     },
                     {"Messages:      0", "Votes skipped: 0",
                      "Damage:        MESSAGES.DAT is missing; no message was read"}},
        summary_case{"controls_from_the_packet_shown_not_run",
                     [](packet_facts& f) {
                         // A C0 control becomes the picture at U+2400 plus its code, so 0x1B gives
                         // U+241B and 0x07 gives U+2407. DEL has its own, U+2421, a tab becomes a
                         // blank, and the C1 control U+009D, which has no picture, becomes U+FFFD.
                         f.packet = "A\x1b]0;title\x07.QWK";
                         f.bbs_name = "The \x1b[2JBoard\xC2\x9D";
                         f.date_line = "\x7F\t03-05";
                         f.packed_at.reset();
                         // The reason quotes bytes from the packet, so it needs the same treatment
                         // as the fields.
                         f.damaged = damage{128, "block count \"\x1b[H\" is not a number"};
                     },
                     {"Packet:        A\u241B]0;title\u2407.QWK",
                      "BBS:           The \u241B[2JBoard\uFFFD", "Packet date:   \u2421 03-05",
                      "Damage:        at byte 128: block count \"\u241B[H\" is not a number; "
                      "nothing after it was read"}},
        summary_case{
            "damage_named_with_its_offset",
            [](packet_facts& f) {
                f.damaged = damage{9856, "block count \"abc\" is not a number of 1 or more"};
            },
            {"Votes skipped: 1",
             "Damage:        at byte 9856: block count \"abc\" is not a number of 1 or "
             "more; nothing after it was read"}},
        summary_case{"reply_packet_marked",
                     [](packet_facts& f) {
                         f.packet = "DEMOBBS.REP";
                         f.reply = true;
                     },
                     {"Packet:        DEMOBBS.REP (reply packet)"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct message_case {
    const char* name;
    void (*change)(message&);
    // Must list every header line, because the test compares the block as a whole; a line that a
    // case makes vanish is simply left out. The body begins with the blank line that ends the
    // header.
    std::string header; // the header lines after the separator
    std::string body;   // what follows them
};

void PrintTo(const message_case& c, std::ostream* os) {
    *os << c.name;
}

class text_message_test : public testing::TestWithParam<message_case> {};

TEST_P(text_message_test, message_block_keeps_its_shape) {
    message m = full_message();
    GetParam().change(m);
    EXPECT_EQ(block_of(m), MESSAGE_LINE + "\n" + GetParam().header + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    messages, text_message_test,
    testing::Values(
        message_case{"absent_values_named_and_no_reference_line",
                     [](message& m) {
                         m.conference.reset();
                         m.conference_name.clear();
                         m.number.reset();
                         m.date.reset();
                         // Reference 0 means no reference and drops the line altogether, while the
                         // other absent values keep their lines and say "(none)" or "(unknown)".
                         m.reference = 0;
                         m.is_private = false;
                         m.subject.clear();
                     },
                     "Conference:    (none)\n"
                     "Number:        (none)\n"
                     "From:          Ada Lovell\n"
                     "To:            John Reader\n"
                     "Subject:       (none)\n"
                     "Date:          (unknown)\n",
                     "\nTry ATZ first.\n\n--- Ada\n\n"},
        message_case{"empty_text_leaves_no_body",
                     [](message& m) {
                         // Without text only the blank line after the header remains, so blocks
                         // stay one blank line apart. The private mark follows even a missing
                         // addressee.
                         m.text.clear();
                         m.to.clear();
                     },
                     "Conference:    2 Modems\n"
                     "Number:        17\n"
                     "From:          Ada Lovell\n"
                     "To:            (none) (private)\n"
                     "Subject:       Re: 9600 baud\n"
                     "Date:          2024-03-04T20:01:33-05:00\n"
                     "Reference:     12\n",
                     "\n"},
        message_case{"line_ends_in_fields_cannot_break_the_block",
                     [](message& m) {
                         // Each line-end character becomes one blank, so "\r\n" in the subject
                         // leaves two. Left as it is, a line end in a field would begin a new line
                         // that could pass for a header or for the start of the text.
                         m.from = "Ada\nLovell";
                         m.subject = "one\r\ntwo";
                         m.conference_name = "Mo\ndems";
                         m.text = "plain";
                     },
                     "Conference:    2 Mo dems\n"
                     "Number:        17\n"
                     "From:          Ada Lovell\n"
                     "To:            John Reader (private)\n"
                     "Subject:       one  two\n"
                     "Date:          2024-03-04T20:01:33-05:00\n"
                     "Reference:     12\n",
                     "\nplain\n\n"},
        message_case{"invalid_utf8_repaired",
                     [](message& m) {
                         m.from = "Ada \xFF";
                         // A lead byte without its continuation (0xC3 before a blank) becomes one
                         // U+FFFD, and so does the two-byte stump at the end, one for both bytes.
                         // The whole character E2 94 80 between them must survive.
                         m.text =
                             "a run of plain bytes, caf\xC3 \xE2\x94\x80 and more of them\xF0\x9F";
                     },
                     "Conference:    2 Modems\n"
                     "Number:        17\n"
                     "From:          Ada \xEF\xBF\xBD\n"
                     "To:            John Reader (private)\n"
                     "Subject:       Re: 9600 baud\n"
                     "Date:          2024-03-04T20:01:33-05:00\n"
                     "Reference:     12\n",
                     "\na run of plain bytes, caf\xEF\xBF\xBD \xE2\x94\x80 and more of "
                     "them\xEF\xBF\xBD\n\n"},
        // Fields show every control as a picture (line ends and tabs as blanks), texts their C1
        // controls and the C0 ones that only a faulty reader would leave; Ctrl-A and the ANSI
        // sequences stay in a text, where only --keep-codes puts them, but not an ESC that
        // begins a string (OSC and the like). Other characters around U+0080, the lead byte of
        // the C1 controls among them, stay.
        message_case{"controls_shown_as_pictures_not_run",
                     [](message& m) {
                         // The literal is split because a hex escape takes every hex digit that
                         // follows: "\x01dems" would swallow the d and the e.
                         m.conference_name = "Mo\x7F\x01"
                                             "dems";
                         // U+00A0 lies just past the C1 range and U+00C0 ends in byte 0x80, so a
                         // check that looks at single bytes instead of characters would damage
                         // them.
                         m.from = "Ada\tLovell \xC2\xA0\xC3\x80";
                         // U+0080 and U+009F are the two ends of the C1 range, and both must be
                         // replaced.
                         m.to = "\xC2\x9B"
                                "2J\xC2\x80\xC2\x9F";
                         m.subject = "\x1b]52;c;ZXZpbA==\x07\x1b[1mbold\x1b\\";
                         // ESC stays only where "[" follows; before "]" or a backslash, or as the
                         // last byte, it becomes a picture. Line feed, tab and Ctrl-A stay, but a
                         // lone CR is shown as U+240D here, where a field would make it a blank.
                         m.text = "\x1b[31mred\x1b[0m \x01hhigh\n\tx\x08\r\xC2\x9D"
                                  "0;title\xC2\x9C \xC2\xBF \x1b]8;;http://x/\x1b\\\x1b";
                     },
                     "Conference:    2 Mo\u2421\u2401dems\n"
                     "Number:        17\n"
                     "From:          Ada Lovell \u00A0\u00C0\n"
                     "To:            \uFFFD"
                     "2J\uFFFD\uFFFD (private)\n"
                     "Subject:       \u241B]52;c;ZXZpbA==\u2407\u241B[1mbold\u241B\\\n"
                     "Date:          2024-03-04T20:01:33-05:00\n"
                     "Reference:     12\n",
                     "\n\x1b[31mred\x1b[0m \x01hhigh\n\tx\u2408\u240D\uFFFD"
                     "0;title\uFFFD \u00BF \u241B]8;;http://x/\u241B\\\u241B\n\n"},
        // A MIME message's other parts follow its text, one line each, their names shown as
        // fields are.
        message_case{"attachments_listed_after_the_text",
                     [](message& m) {
                         m.reference = 0;
                         m.mime = true;
                         // A named part puts type and size in parentheses, an unnamed one leads
                         // with its type. Size 1 reads "1 byte", while 0 takes the plural.
                         m.attachments = {{"photo.jpg", "image/jpeg", 20480},
                                          {std::nullopt, "application/pgp-signature", 1},
                                          {"two\nlines.txt", "text/plain", 0}};
                     },
                     "Conference:    2 Modems\n"
                     "Number:        17\n"
                     "From:          Ada Lovell\n"
                     "To:            John Reader (private)\n"
                     "Subject:       Re: 9600 baud\n"
                     "Date:          2024-03-04T20:01:33-05:00\n",
                     "\nTry ATZ first.\n\n--- Ada\n"
                     "\n"
                     "Attachment:    photo.jpg (image/jpeg, 20480 bytes)\n"
                     "Attachment:    application/pgp-signature, 1 byte\n"
                     "Attachment:    two lines.txt (text/plain, 0 bytes)\n\n"},
        message_case{"attachments_of_a_message_without_text",
                     [](message& m) {
                         m.reference = 0;
                         // With no text, the blank line after the header also serves as the one
                         // before the attachments, so there are not two in a row.
                         m.text.clear();
                         m.mime = true;
                         m.attachments = {{"a.pdf", "application/pdf", 3}};
                     },
                     "Conference:    2 Modems\n"
                     "Number:        17\n"
                     "From:          Ada Lovell\n"
                     "To:            John Reader (private)\n"
                     "Subject:       Re: 9600 baud\n"
                     "Date:          2024-03-04T20:01:33-05:00\n",
                     "\nAttachment:    a.pdf (application/pdf, 3 bytes)\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
