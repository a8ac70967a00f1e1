/*
 * Runs an mbox writer over small made-up packets and checks the text it appends to a string. Each
 * table case edits a fresh copy of one sample packet and message, and write_one then takes them
 * through begin_packet, write_message and end_packet in that order. The output must pass a general
 * check of its form, hold the case's expected pieces and lack its forbidden ones. Three further
 * tests compare a plain message byte for byte, look at identifiers made from content, and use one
 * writer for two packets.
 */
#include "../writer_origin.h"
#include "export/formats/mbox/mbox_writer.h"
#include "export/text/utf8.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace exporter;

namespace {

// Facts shared by the tests, returned by value so that a case can change its copy. Conference 2
// knows the identifiers of messages 12 and 13, which cases reach by setting a message's reference.
packet_facts sample_facts() {
    packet_facts facts;
    facts.packet = "DEMOBBS.QWK";
    facts.bbs_id = "DEMOBBS";
    facts.packed_at = date_of("2024-03-05T21:14:07");
    facts.message_ids.add(2, 12, "<12.2@demo.example>");
    facts.message_ids.add(2, 13, "<13.2@demo.example>\r\nBcc: x@y");
    return facts;
}

// A message with its usual fields filled and no reference, net address or identifier of its own,
// so by default the addresses and the Message-ID are made from the names, numbers and board.
message sample_message() {
    message m;
    m.offset = 9856;
    m.conference = 2;
    m.conference_name = "Modems";
    m.number = 17;
    m.from = "Ada Lovell";
    m.to = "John Reader";
    m.subject = "9600 baud";
    // The zone makes the two dates differ: 20:01:33 at -05:00 is 01:01:33 UTC on the next day, so
    // the From line shows Mar 5 while the Date field keeps Mar 4.
    m.date = date_of("2024-03-04T20:01:33-05:00");
    m.text = "Try ATZ first.\n\n--- Ada";
    return m;
}

// Makes a new writer for each call, so nothing can carry over between calls. Tests compare its
// result with that of a reused writer.
std::string write_one(const packet_facts& facts, const message& m) {
    auto writer = make_mbox_writer();
    std::string out;
    writer->begin_packet(facts, test_origin(0), out);
    writer->write_message(facts, m, out);
    writer->end_packet(facts, out);
    return out;
}

// Splits at '\n' alone, so a stray '\r' stays in its line and fails the visible ASCII check when
// it is in a header.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The piece after the last line end is kept even when empty, so a text with n line ends gives
    // n + 1 lines: "a\n\n" becomes "a", "" and "".
    lines.push_back(text.substr(start));
    return lines;
}

// The bytes an encoded word's Q text stands for.
std::string decode_q(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            bytes.push_back(' ');
        } else if (text[i] == '=' && i + 2 < text.size()) {
            // Two hex digits make one byte, so "=C3=AB" gives the bytes C3 and AB. An '=' with
            // fewer than two characters after it falls through and is copied as it stands.
            bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return bytes;
}

// Used on one decoded word at a time: a character split across two encoded words leaves an
// incomplete sequence in the first and fails here. Empty input passes.
bool is_well_formed_utf8(const std::string& bytes) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = at + bytes.size();
    while (at < end) {
        utf8_sequence sequence = next_utf8_sequence(at, end);
        if (!sequence.well_formed) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

// What every message must be, whatever its fields hold: one From line, then only the fields the
// writer makes, each once, in lines that fit and hold nothing but visible ASCII; encoded words
// of at most 75 characters, each of whole UTF-8 characters; no body line that a reader could take
// for the start of a message; an empty line at the end.
void expect_well_formed(const std::string& out, bool long_token = false) {
    static const std::set<std::string> known = {
        "From",         "To",           "Subject",
        "Date",         "Message-ID",   "In-Reply-To",
        "References",   "Organization", "X-QWK-Conference",
        "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
        "Status"};
    // The address must be one run without blanks. The day is padded with a blank, not a zero, so
    // "Mar  5" has two blanks: the separator and the padding.
    static const std::regex from_line(
        "From [!-~]+ (Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] [0-9]{4}");
    // The group captures the Q text alone for decode_q. Blanks and '?' are not in its set, as they
    // would end the word early for a reader.
    static const std::regex encoded_word(R"(=\?UTF-8\?Q\?([A-Za-z0-9!*+/=_-]*)\?=)");
    std::vector<std::string> lines = lines_of(out);
    // A failed ASSERT in a helper leaves only this function; the calling test goes on to its own
    // checks. It must come first because lines[0] is read next.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], from_line)) << lines[0];
    std::set<std::string> seen;
    size_t line = 1;
    // Walks the header and stops at the first empty line. The index is declared outside the loop
    // because the body check carries on from that spot.
    for (; line < lines.size() && !lines[line].empty(); ++line) {
        const std::string& text = lines[line];
        for (char c : text) {
            // Works whether char is signed or not: a byte of 0x80 or more is either negative, and
            // so below ' ', or above '~'.
            EXPECT_TRUE(c >= ' ' && c <= '~') << "control or 8-bit byte in " << text;
        }
        bool encoded = text.find("=?") != std::string::npos;
        if (!long_token) {
            // The limits do not count the line end, which lines_of has removed. RFC 2047 allows 76
            // characters for a line with an encoded word, RFC 5322 recommends at most 78 for
            // others.
            EXPECT_LE(text.size(), encoded ? 76u : 78u) << text;
        }
        // A line that starts with a blank continues the field above and has no name. Reading
        // text[0] is fine because the loop stops at an empty line.
        if (text[0] != ' ') {
            std::string name = text.substr(0, text.find(':'));
            EXPECT_TRUE(known.count(name)) << "unexpected field in " << text;
            // insert reports false for a name already there. Text that breaks out of its field is
            // thus caught either as an unknown name, such as Bcc, or as a second To.
            EXPECT_TRUE(seen.insert(name).second) << "field twice: " << name;
        }
        for (std::sregex_iterator word(text.begin(), text.end(), encoded_word), end; word != end;
             ++word) {
            // The length includes the 12 characters of "=?UTF-8?Q?" and "?=", leaving 63 for text.
            // Ten SMILEs at 12 each therefore split 4, 5, 1: after "Subject: " the 76-character
            // line has room for 55, and on the next line the word's own limit of 63 allows five.
            EXPECT_LE(word->length(), 75) << word->str();
            EXPECT_TRUE(is_well_formed_utf8(decode_q((*word)[1]))) << word->str();
        }
    }
    // These eight must be there whatever the input. The other five known fields depend on the
    // message and the packet, so a case that needs one of them names it in its expected text.
    for (const char* name : {"From", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type",
                             "Content-Transfer-Encoding", "Status"}) {
        EXPECT_TRUE(seen.count(name)) << "no " << name << " field";
    }
    // The first ++line steps over the empty line that ends the header. rfind with position 0 tests
    // only the start of the line, so "ok From here" passes.
    for (++line; line < lines.size(); ++line) {
        EXPECT_NE(lines[line].rfind("From ", 0), 0u) << "unquoted body line " << lines[line];
    }
    // Guards the subtraction below, which would wrap round for an output shorter than two bytes.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n") << "no empty line after the message";
}

// One row of the table. The name also becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct mbox_case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they may
    // still use constants and functions of this namespace.
    void (*change)(packet_facts&, message&);
    // Searched for as substrings. A "\n" at both ends ties a piece to whole lines; pieces without
    // one at an end match only part of a line. An empty list leaves just the general check of
    // form.
    std::vector<std::string> expected; // text the output must hold, whole lines
    std::vector<std::string> absent = {};
    bool long_token = false; // a line may hold one identifier or address longer than a line
};

std::string repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// One character of four bytes and its Q form, three characters for each byte and so twelve in all.
// The sizes decide where the long SMILE subject must split.
const std::string SMILE = "\xF0\x9F\x98\x80";
const std::string Q_SMILE = "=F0=9F=98=80";

// Expected text is spelled out in full, including where lines fold, so a change to the writer's
// folding or escaping has to be matched here.
std::vector<mbox_case> mbox_cases() {
    return {
        // Field syntax.
        {"display_name_quotes_and_backslashes_escaped",
         [](packet_facts&, message& m) { m.to = "John \"JR\" \\ Reader"; },
         {"\nTo: \"John \\\"JR\\\" \\\\ Reader\" <John.JR.Reader@DEMOBBS.qwk.invalid>\n"}},
        {"non_ascii_name_written_as_encoded_words",
         [](packet_facts&, message& m) { m.from = "Zoë Gärtner"; },
         {"\nFrom: =?UTF-8?Q?Zo=C3=AB_G=C3=A4rtner?= <Zo.G.rtner@DEMOBBS.qwk.invalid>\n"}},
        {"ascii_text_that_reads_as_an_encoded_word_is_encoded",
         [](packet_facts&, message& m) {
             // Left as it is, a reader would decode this and show "Admin". Writing '=' and '?' as
             // =3D and =3F makes it decode to the literal text, and the address has '.' for the
             // first '?' so that no "=?" stands there.
             m.from = "=?utf-8?q?Admin?=";
             m.subject = "about =?utf-8?b?QQ==?= words";
         },
         {"\nFrom: =?UTF-8?Q?=3D=3Futf-8=3Fq=3FAdmin=3F=3D?=\n "
          "<=.utf-8?q?Admin?=@DEMOBBS.qwk.invalid>\n",
          "\nSubject: about =?UTF-8?Q?=3D=3Futf-8=3Fb=3FQQ=3D=3D=3F=3D?= words\n"}},
        {"only_the_words_that_are_not_ascii_are_encoded",
         [](packet_facts&, message& m) { m.subject = "Re: Grüße aus Köln und Genf"; },
         {"\nSubject: Re: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus =?UTF-8?Q?K=C3=B6ln?= und Genf\n"}},
        {"neighbouring_non_ascii_words_share_encoded_words_with_their_blanks",
         [](packet_facts&, message& m) { m.subject = "für  Köln  und"; },
         {"\nSubject: =?UTF-8?Q?f=C3=BCr__K=C3=B6ln?=  und\n"}},
        {"long_subject_folded_at_its_blanks",
         [](packet_facts&, message& m) {
             // The first line ends after "do" at 72 characters, since " eiusmod" would make it 80.
             // The line end goes before the blank, so joining the lines again gives back the same
             // subject.
             m.subject = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                         "tempor incididunt ut labore et dolore magna aliqua";
         },
         {"\nSubject: Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do\n"
          " eiusmod tempor incididunt ut labore et dolore magna aliqua\n"}},
        {"encoded_words_split_between_characters_never_inside_one",
         [](packet_facts&, message& m) { m.subject = repeat(SMILE, 10); },
         {"\nSubject: =?UTF-8?Q?" + repeat(Q_SMILE, 4) + "?=\n =?UTF-8?Q?" + repeat(Q_SMILE, 5) +
          "?=\n =?UTF-8?Q?" + Q_SMILE + "?=\n"}},
        {"long_cjk_subject_in_several_encoded_words",
         [](packet_facts&, message& m) { m.subject = repeat("日本語の件名", 12); },
         {}},
        {"word_too_long_for_a_line_is_encoded_to_be_split",
         [](packet_facts&, message& m) { m.subject = "see " + repeat("abcdefghij", 12); },
         {"\nSubject: see =?UTF-8?Q?abcdefghij"}},
        {"long_run_of_blanks_kept_without_a_long_line",
         [](packet_facts&, message& m) { m.subject = "wide" + std::string(100, ' ') + "gap"; },
         {"\nSubject: wide =?UTF-8?Q?___"}},
        {"long_display_name_folded_inside_its_quoted_string_or_split_after_a_blank",
         [](packet_facts&, message& m) {
             // The ë in "née" makes the whole name encoded words. The first one ends in '_'
             // because readers drop the blank between neighbouring encoded words, so a blank that
             // matters has to be inside one.
             m.from = "The Honourable Augusta Ada King, Countess of Lovelace, née Byron";
             // Pure ASCII, so it stays a quoted string and folds at a blank within the quotes.
             // With " Else\"" the first line would be 80 characters long.
             m.to = "The Honourable Augusta Ada King Countess of Lovelace and of Somewhere Else";
         },
         {"\nFrom: =?UTF-8?Q?The_Honourable_Augusta_Ada_King=2C_Countess_of_?=\n"
          " =?UTF-8?Q?Lovelace=2C_n=C3=A9e_Byron?=\n"
          " <The.Honourable.Augusta.Ada.King.Countess.of.Love@DEMOBBS.qwk.invalid>\n",
          "\nTo: \"The Honourable Augusta Ada King Countess of Lovelace and of Somewhere\n"
          " Else\" <The.Honourable.Augusta.Ada.King.Countess.of.Love@DEMOBBS.qwk.invalid>\n"}},
        {"empty_fields",
         [](packet_facts&, message& m) {
             // With no name there is no display name either, and the address stands without angle
             // brackets.
             m.from = "";
             // This name can be shown, but none of its characters may stand in a local part, so
             // the address falls back to "unknown".
             m.to = "★";
             m.subject = "";
             m.text = "";
             m.conference_name = "";
         },
         {"\nFrom: unknown@DEMOBBS.qwk.invalid\n",
          "\nTo: =?UTF-8?Q?=E2=98=85?= <unknown@DEMOBBS.qwk.invalid>\n", "\nSubject:\n",
          "\nX-QWK-Conference: 2\n", "Content-Transfer-Encoding: 8bit\nStatus: O\n\n\n"}},

        // Addresses.
        {"sender_net_addr_with_at_is_the_from_address_and_nothing_else",
         [](packet_facts&, message& m) { m.sender_net_addr = "ada@example.org"; },
         {"From ada@example.org Tue Mar  5 01:01:33 2024\n",
          "\nFrom: \"Ada Lovell\" <ada@example.org>\n",
          "\nTo: \"John Reader\" <John.Reader@DEMOBBS.qwk.invalid>\n"}},
        {"sender_net_addr_that_is_no_plain_address_is_not_used",
         [](packet_facts&, message& m) { m.sender_net_addr = "Ada <ada@example.org>"; },
         {"From Ada.Lovell@DEMOBBS.qwk.invalid ", "\nFrom: \"Ada Lovell\" <Ada.Lovell@"}},
        {"sender_net_addr_without_at_is_not_used",
         [](packet_facts&, message& m) { m.sender_net_addr = "1:103/705"; },
         {"\nFrom: \"Ada Lovell\" <Ada.Lovell@DEMOBBS.qwk.invalid>\n"}},
        {"local_part_keeps_atext_and_dots_the_rest",
         [](packet_facts&, message& m) {
             // Each run of dots and other characters not allowed becomes a single dot, and dots at
             // the ends go: a local part may not start or end with a dot or hold two together. The
             // apostrophe is allowed and stays.
             m.from = "..J. R. \"Bob\" O'Neil (sysop)..";
             m.to = "Müller & Søn";
         },
         {"<J.R.Bob.O'Neil.sysop@DEMOBBS.qwk.invalid>\n", "<M.ller.&.S.n@DEMOBBS.qwk.invalid>\n"}},
        {"local_part_and_board_cut_to_fit_a_line",
         [](packet_facts& f, message& m) {
             // The local part is cut to 48 characters and the board to 14. With " <", "@",
             // ".qwk.invalid" and ">" that is 2 + 48 + 1 + 14 + 12 + 1 = 78, exactly a full line.
             m.to = repeat("abcdefghi ", 8);
             f.bbs_id = "ABOARDWITHALONGID";
         },
         {"\n <abcdefghi.abcdefghi.abcdefghi.abcdefghi.abcdefgh@ABOARDWITHALON.qwk.invalid>\n"}},
        {"board_id_made_a_dot_atom",
         [](packet_facts& f, message&) { f.bbs_id = " My BBS (main)\n"; },
         {"<Ada.Lovell@My.BBS.main.qwk.invalid>\n",
          "\nMessage-ID: <17.2.My.BBS.main@qwk.invalid>\n"}},
        {"no_board_id",
         [](packet_facts& f, message&) { f.bbs_id.reset(); },
         {"<Ada.Lovell@unknown.qwk.invalid>\n", "\nMessage-ID: <17.2.unknown@qwk.invalid>\n"}},

        // Dates.
        {"date_with_zone_in_utc_on_the_from_line_across_a_new_year",
         [](packet_facts&, message& m) { m.date = date_of("2024-12-31T23:30:05-01:00"); },
         {"Lovell@DEMOBBS.qwk.invalid Wed Jan  1 00:30:05 2025\n",
          "\nDate: Tue, 31 Dec 2024 23:30:05 -0100\n"}},
        {"date_in_utc_marked_z",
         [](packet_facts&, message& m) { m.date = date_of("2024-03-01T00:10:00Z"); },
         {"invalid Fri Mar  1 00:10:00 2024\n", "\nDate: Fri, 01 Mar 2024 00:10:00 +0000\n"}},
        {"date_east_of_utc_back_across_a_leap_day",
         [](packet_facts&, message& m) { m.date = date_of("2024-03-01T01:00:00+05:30"); },
         {"invalid Thu Feb 29 19:30:00 2024\n", "\nDate: Fri, 01 Mar 2024 01:00:00 +0530\n"}},
        {"date_without_seconds_or_zone",
         [](packet_facts&, message& m) { m.date = date_of("1993-06-14T18:30"); },
         {"invalid Mon Jun 14 18:30:00 1993\n", "\nDate: Mon, 14 Jun 1993 18:30:00 -0000\n"}},
        {"no_date_takes_the_packet_date",
         [](packet_facts&, message& m) { m.date.reset(); },
         {"invalid Tue Mar  5 21:14:07 2024\n", "\nDate: Tue, 05 Mar 2024 21:14:07 -0000\n"}},
        {"impossible_date_takes_the_packet_date",
         [](packet_facts&, message& m) { m.date = date_of("2023-02-29T10:00"); },
         {"\nDate: Tue, 05 Mar 2024 21:14:07 -0000\n"}},
        {"zone_out_of_range_is_no_zone",
         [](packet_facts&, message& m) { m.date = date_of("2024-03-04T20:01:33+25:00"); },
         {"invalid Mon Mar  4 20:01:33 2024\n", "\nDate: Mon, 04 Mar 2024 20:01:33 -0000\n"}},
        {"no_date_anywhere_no_date_field_and_the_epoch_on_the_from_line",
         [](packet_facts& f, message& m) {
             // The Date field can be left out, but the From line has to hold a date to be
             // recognised, so it takes the epoch.
             m.date.reset();
             f.packed_at.reset();
         },
         {"invalid Thu Jan  1 00:00:00 1970\n"},
         {"\nDate:"}},

        // Identifiers.
        {"headers_dat_identifiers_kept",
         [](packet_facts&, message& m) {
             // Message 12 has an identifier in the packet, yet the message's own In-Reply-To and
             // References must win over it.
             m.reference = 12;
             m.message_id = "<17.2@demo.example>";
             m.in_reply_to = "<orig@elsewhere.example>";
             m.references = "<root@x.example> <orig@elsewhere.example>";
         },
         {"\nMessage-ID: <17.2@demo.example>\nIn-Reply-To: <orig@elsewhere.example>\n"
          "References: <root@x.example> <orig@elsewhere.example>\n"}},
        {"identifiers_not_of_the_form_replaced_by_made_ones",
         [](packet_facts&, message& m) {
             // Message 9 is not among the packet's identifiers, so one is made from number,
             // conference and board, in the same form as the writer makes for a message itself.
             m.reference = 9;
             m.message_id = "17.2@demo.example";
             m.in_reply_to = "<no-at-sign>";
             m.references = "none at all";
         },
         {"\nMessage-ID: <17.2.DEMOBBS@qwk.invalid>\nIn-Reply-To: <9.2.DEMOBBS@qwk.invalid>\n"
          "References: <9.2.DEMOBBS@qwk.invalid>\n"}},
        {"reference_in_the_packet_replies_to_its_message_id",
         [](packet_facts&, message& m) { m.reference = 12; },
         {"\nIn-Reply-To: <12.2@demo.example>\nReferences: <12.2@demo.example>\n"}},
        {"reference_in_another_conference_is_not_that_message",
         [](packet_facts&, message& m) {
             m.reference = 12;
             m.conference = 3;
         },
         {"\nMessage-ID: <17.3.DEMOBBS@qwk.invalid>\nIn-Reply-To: <12.3.DEMOBBS@qwk.invalid>\n"}},
        {"no_reference_no_reply_fields",
         [](packet_facts&, message&) {},
         {"\nMessage-ID: <17.2.DEMOBBS@qwk.invalid>\nX-QWK-Conference: 2 Modems\n"}},
        {"references_list_keeps_its_identifiers_folded_and_drops_the_rest",
         [](packet_facts&, message& m) {
             m.references = "<1.a@x.example> junk <2.b@x.example><3.c@x.example> <bad> "
                            "<4.d@x.example>\t<5.e@x.example> <6.f@x.example> <<7.g@x.example>";
         },
         {"\nReferences: <1.a@x.example> <2.b@x.example> <3.c@x.example> <4.d@x.example>\n"
          " <5.e@x.example> <6.f@x.example> <7.g@x.example>\n"},
         {"<bad>", "junk"}},
        {"message_without_number_or_conference_named_by_its_content",
         [](packet_facts&, message& m) {
             // Without both numbers the usual identifier cannot be made, so the name comes from
             // the content. The conference field is missing too, although conference_name is still
             // set.
             m.number.reset();
             m.conference.reset();
         },
         {"\nMessage-ID: <h"},
         {"X-QWK-Conference"}},
        {"longest_identifier_taken_whole",
         [](packet_facts&, message& m) {
             // 200 + 47 characters with '<', '@' and '>' come to 250, the longest form still
             // accepted. It cannot be folded, hence the long_token mark on this case.
             m.message_id = "<" + repeat("x", 200) + "@" + repeat("y", 47) + ">";
         },
         {"\nMessage-ID: <" + repeat("x", 200) + "@" + repeat("y", 47) + ">\n"},
         {},
         true},
        {"identifier_longer_than_any_real_one_replaced",
         [](packet_facts&, message& m) {
             // One character more than the case above, 251 in all, is replaced as a whole and not
             // cut, since a shortened identifier would match no other message.
             m.message_id = "<" + repeat("x", 200) + "@" + repeat("y", 48) + ">";
         },
         {"\nMessage-ID: <17.2.DEMOBBS@qwk.invalid>\n"}},

        // Hostile fields: each stays one field.
        {"line_ends_and_controls_in_fields_made_blanks",
         [](packet_facts&, message& m) {
             // Each control character becomes one blank, so "\r\n" leaves two. The text after it
             // stays, but as part of the same field.
             m.from = "Ada\r\nBcc: victim@example.org";
             m.to = "John\nX-Evil: 1";
             // The length is given because the text holds a zero byte, at which a plain literal
             // would end; 19 counts up to and including the final '!'.
             m.subject = std::string("Hi\r\n\r\nbody?\x1b[1m\x7f\x01\x00!", 19);
             m.organization = "Org\rTo: other@example.org";
             m.conference_name = "Modems\nContent-Type: text/html";
         },
         {"\nFrom: \"Ada  Bcc: victim@example.org\"\n"
          " <Ada.Bcc.victim.example.org@DEMOBBS.qwk.invalid>\n",
          "\nTo: \"John X-Evil: 1\" <John.X-Evil.1@DEMOBBS.qwk.invalid>\n",
          "\nSubject: Hi    body? [1m   !\n", "\nOrganization: Org To: other@example.org\n",
          "\nX-QWK-Conference: 2 Modems Content-Type: text/html\n"}},
        {"c1_controls_made_blanks_and_bad_utf8_repaired",
         [](packet_facts&, message& m) {
             // The literal is in pieces because a hex escape takes in all hex digits that follow:
             // "\x85b" would be read as one escape. The two C1 controls become blanks, the
             // no-break space is kept, and the lone FF byte becomes U+FFFD.
             m.subject = "a\xC2\x85"
                         "b\xC2\x9B"
                         "c\xC2\xA0"
                         "d\xFF"
                         "e";
         },
         {"\nSubject: a b =?UTF-8?Q?c=C2=A0d=EF=BF=BDe?=\n"}},
        {"identifiers_with_line_ends_replaced",
         [](packet_facts&, message& m) {
             // A good identifier followed by a line end is refused whole, not trimmed. The
             // references differ: they are searched for identifiers, so both are found and the
             // "Bcc:" between them is dropped.
             m.message_id = "<a@b>\nBcc: x@y";
             m.in_reply_to = "<c@d>\r\nBcc: x@y";
             m.references = "<e@f>\nBcc: <g@h>";
             m.reference = 13; // its Message-ID in the packet holds a line end
         },
         {"\nMessage-ID: <17.2.DEMOBBS@qwk.invalid>\nIn-Reply-To: <13.2.DEMOBBS@qwk.invalid>\n"
          "References: <e@f> <g@h>\n"}},

        // Body.
        {"from_lines_quoted_mboxrd_style",
         [](packet_facts&, message& m) {
             // Any number of '>' followed by "From " gets one more, so a reader that removes one
             // restores the text exactly. "> From spaced" and a bare "From" do not fit that
             // pattern and stay.
             m.text = "From the start\nok From here\n>From quoted\n>>>From deep\n> From spaced\n"
                      "From\nFrom:\nFromage\n\nFrom last";
         },
         {"\n\n>From the start\nok From here\n>>From quoted\n>>>>From deep\n> From spaced\n"
          "From\nFrom:\nFromage\n\n>From last\n\n"}},
        {"body_utf8_repaired_and_line_ends_kept",
         [](packet_facts&, message& m) { m.text = "caf\xC3\xA9\n\n\xE2\x82 x\r\n\ty"; },
         {"8bit\nStatus: O\n\ncaf\xC3\xA9\n\n\xEF\xBF\xBD x\r\n\ty\n\n"}},

        // MIME imported whole.
        {"multipart_from_headers_dat_passed_on",
         [](packet_facts&, message& m) {
             m.mime_version = "1.0";
             m.content_type = "multipart/alternative; boundary=\"=_b0und\"; charset=utf-8";
             m.content_transfer_encoding = "7bit";
             // The boundary has to be found in the text at the start of a line before the content
             // type is passed on.
             m.text = "preamble\n--=_b0und\nContent-Type: text/plain\n\nhi\n--=_b0und--";
         },
         {"\nMIME-Version: 1.0\n"
          "Content-Type: multipart/alternative; boundary=\"=_b0und\"; charset=utf-8\n"
          "Content-Transfer-Encoding: 7bit\nStatus: O\n\npreamble\n--=_b0und\n"},
         {"text/plain; charset=utf-8"}},
        {"multipart_with_an_encoding_it_may_not_have_sent_8bit",
         [](packet_facts&, message& m) {
             // The type is recognised whatever its case and without blanks or quotes round the
             // boundary, and is passed on as spelled. MIME-Version is 1.0 even though the message
             // gives none.
             m.content_type = "Multipart/Mixed;boundary=xyz";
             // MIME allows a multipart only 7bit, 8bit or binary. The text is written as it is, so
             // base64 here would make a reader decode plain text.
             m.content_transfer_encoding = "base64";
             m.text = "--xyz\n\nhi\n--xyz--";
         },
         {"\nMIME-Version: 1.0\nContent-Type: Multipart/Mixed;boundary=xyz\n"
          "Content-Transfer-Encoding: 8bit\n"}},
        {"multipart_whose_boundary_the_text_lacks_is_plain_text",
         [](packet_facts&, message& m) {
             m.content_type = "multipart/mixed; boundary=xyz";
             // "--xyz" does occur, but not at the start of a line, where alone it would part the
             // message.
             m.text = "no parts here, not even at --xyz";
         },
         {"\nContent-Type: text/plain; charset=utf-8\n"}},
        {"multipart_content_type_with_a_line_end_is_plain_text",
         [](packet_facts&, message& m) {
             m.content_type = "multipart/mixed; boundary=xyz\nBcc: x@y";
             // The text has proper parts, so the line end in the content type is the one reason
             // left for falling back to plain text.
             m.text = "--xyz\n\nhi\n--xyz--";
         },
         {"\nContent-Type: text/plain; charset=utf-8\n"}},
        {"multipart_keeps_its_own_content_type_when_marked_flowed",
         [](packet_facts&, message& m) {
             // format=flowed is a parameter of text/plain and must not be added to a multipart
             // type.
             m.flowed = true;
             m.content_type = "multipart/mixed; boundary=xyz";
             m.text = "--xyz\n\nhi\n--xyz--";
         },
         {"\nContent-Type: multipart/mixed; boundary=xyz\n"},
         {"format=flowed"}},

        // The packet's marks.
        {"flowed_text_says_so",
         [](packet_facts&, message& m) { m.flowed = true; },
         {"\nContent-Type: text/plain; charset=utf-8; format=flowed\n"}},
        {"read_message_read_only",
         [](packet_facts&, message& m) { m.is_read = true; },
         {"\nContent-Transfer-Encoding: 8bit\nStatus: RO\n\n"},
         {"Status: O\n"}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// mbox_case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const mbox_case& c, std::ostream* os) {
    *os << c.name;
}

class mbox_writer_test : public testing::TestWithParam<mbox_case> {};

TEST_P(mbox_writer_test, message_has_the_expected_lines_and_stays_well_formed) {
    const mbox_case& c = GetParam();
    packet_facts facts = sample_facts();
    message m = sample_message();
    // Works on copies made for this case alone, so the order in which the cases run does not
    // matter.
    c.change(facts, m);
    std::string out = write_one(facts, m);
    expect_well_formed(out, c.long_token);
    for (const std::string& expected : c.expected) {
        EXPECT_NE(out.find(expected), std::string::npos) << "missing\n"
                                                         << expected << "\nin\n"
                                                         << out;
    }
    for (const std::string& absent : c.absent) {
        EXPECT_EQ(out.find(absent), std::string::npos) << "unexpected " << absent << " in\n" << out;
    }
}

// The case's own name replaces the index in the test name, so one case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(messages, mbox_writer_test, testing::ValuesIn(mbox_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The table looks only for pieces; this compares everything, so an extra field, a changed order or
// a missing line end shows up here. The sample text does not end in a line end, so one is added
// before the closing empty line.
TEST(mbox_writer, plain_message_exactly) {
    EXPECT_EQ(write_one(sample_facts(), sample_message()),
              "From Ada.Lovell@DEMOBBS.qwk.invalid Tue Mar  5 01:01:33 2024\n"
              "From: \"Ada Lovell\" <Ada.Lovell@DEMOBBS.qwk.invalid>\n"
              "To: \"John Reader\" <John.Reader@DEMOBBS.qwk.invalid>\n"
              "Subject: 9600 baud\n"
              "Date: Mon, 04 Mar 2024 20:01:33 -0500\n"
              "Message-ID: <17.2.DEMOBBS@qwk.invalid>\n"
              "X-QWK-Conference: 2 Modems\n"
              "MIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=utf-8\n"
              "Content-Transfer-Encoding: 8bit\n"
              "Status: O\n"
              "\n"
              "Try ATZ first.\n"
              "\n"
              "--- Ada\n"
              "\n");
}

// The identifier of a message without a number must tell messages apart and stay the same from
// one export to the next, or replies and duplicates would be lost.
TEST(mbox_writer, made_identifier_of_a_message_without_number_is_stable_and_distinct) {
    auto message_id = [](const message& m) {
        std::string out = write_one(sample_facts(), m);
        // 13 is the length of the searched text, with its leading line end, so start lands on the
        // '<'.
        size_t start = out.find("\nMessage-ID: ") + 13;
        return out.substr(start, out.find('\n', start) - start);
    };
    message first = sample_message();
    first.number.reset();
    // Copied after the number is gone, so the two messages differ in their text and nothing else.
    message second = first;
    second.text += "!";
    // Each call uses a new writer, so equal results show that the identifier comes from the
    // message and the packet, not from a counter or the time.
    EXPECT_EQ(message_id(first), message_id(first));
    EXPECT_NE(message_id(first), message_id(second));
    // An 'h' and 16 hex digits stand where the number would be. The conference is still known
    // here, so it follows as usual.
    EXPECT_TRUE(std::regex_match(message_id(first),
                                 std::regex("<h[0-9a-f]{16}\\.2\\.DEMOBBS@qwk\\.invalid>")));
}

// A packet's messages follow each other with nothing between them but the empty line, and a
// writer reused for the next packet carries nothing of the last one into it.
TEST(mbox_writer, packets_written_one_after_another_hold_only_their_messages) {
    auto writer = make_mbox_writer();
    packet_facts first = sample_facts();
    packet_facts second = sample_facts();
    // Another board changes the made addresses and the Message-ID, so a board name kept from the
    // first packet would show.
    second.bbs_id = "OTHER";
    message long_fields = sample_message();
    // The longer message goes first: sixty characters of name and a net address leave the most
    // behind if the writer keeps a buffer or an address by mistake.
    long_fields.from = repeat("Long Name ", 6);
    long_fields.sender_net_addr = "someone@example.org";
    std::string out;
    writer->begin_packet(first, test_origin(0), out);
    writer->write_message(first, long_fields, out);
    writer->end_packet(first, out);
    size_t first_end = out.size();
    // write_one uses origin 0 and this call origin 1, so the comparison below also needs the
    // origin to leave no trace in the output.
    writer->begin_packet(second, test_origin(1), out);
    writer->write_message(second, sample_message(), out);
    writer->end_packet(second, out);
    // Both halves must equal what a new writer gives for the same input, which also rules out
    // extra text between packets and changes to what was already in the string.
    EXPECT_EQ(out.substr(first_end), write_one(second, sample_message()));
    EXPECT_EQ(out.substr(0, first_end), write_one(first, long_fields));
}

} // namespace
