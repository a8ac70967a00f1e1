/*
 * Checks how the text of a CONTROL.DAT becomes packet_facts: board details taken by line position,
 * then pairs of number and name lines for the conferences, then the screen names. Inputs are
 * typically built as head() plus the lines a case is about, passed through read(), and the
 * conferences compared as the strings listed() makes of them. Where screen names or input in
 * pieces matter, the tests call read_control_dat or control_dat_reader themselves. The expected
 * values also fix the limits on what is kept and the difference between an absent value and an
 * empty one.
 */
#include "export/reader/charset.h"
#include "export/reader/control_dat.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using exporter::packet_facts;

// Lines 1 to 11, ended by `end`.
std::string head(const std::string& end = "\r\n", const std::string& serial = "0,BOARDID",
                 const std::string& date = "01-16-2026,03:05:15") {
    // The facts are found by position, so the serial must stay fifth, the date sixth and the user
    // name seventh. The empty eighth line counts as a line too. Since the last line is also ended,
    // a caller can append the first conference number directly.
    std::string out;
    for (const std::string& line :
         {std::string("A BOARD"), std::string("Springfield"), std::string("555-0100"),
          std::string("A SYSOP"), serial, date, std::string("A USER"), std::string(),
          std::string("0"), std::string("0"), std::string("99")}) {
        out += line + end;
    }
    return out;
}

// Leaves out the optional screens argument, so the tests built on this helper see the facts alone.
packet_facts read(const std::string& contents, const std::string& charset = "CP437") {
    exporter::text_decoder decoder(charset);
    packet_facts facts;
    exporter::read_control_dat(contents, decoder, facts);
    return facts;
}

// Keeps the reader's order, so comparisons check order as well as content. An empty name still
// shows, as "1/".
std::vector<std::string> listed(const packet_facts& facts) {
    std::vector<std::string> out;
    for (const exporter::conference_name& c : facts.conferences) {
        out.push_back(std::to_string(c.number) + "/" + c.name);
    }
    return out;
}

TEST(ControlDat, TheBoardsFactsComeFromTheirLines) {
    packet_facts facts = read(head() + "0\r\nMAIN\r\n");
    EXPECT_EQ(facts.bbs_name, "A BOARD");
    EXPECT_EQ(facts.location, "Springfield");
    EXPECT_EQ(facts.phone, "555-0100");
    EXPECT_EQ(facts.sysop, "A SYSOP");
    EXPECT_EQ(facts.bbs_id, "BOARDID");
    EXPECT_EQ(facts.date_line, "01-16-2026,03:05:15");
    EXPECT_EQ(iso_text(facts.packed_at), "2026-01-16T03:05:15");
    EXPECT_EQ(facts.user_name, "A USER");
    EXPECT_EQ(listed(facts), (std::vector<std::string>{"0/MAIN"}));
}

TEST(ControlDat, LinesAreDecodedWithoutNulsAndOtherwiseUnchanged) {
    std::string long_name(300, 'N');
    // The s suffix keeps the text after the NUL; as a plain C string the literal would stop at
    // "US". In CP437 byte 82 is é and E9 is Θ, which gives the UTF-8 bytes expected below. The
    // first line ends in a lone LF and the others in CRLF, so both endings work within one file.
    packet_facts facts =
        read(long_name + "\n \x01\x82t\xE9 \r\n555\r\nS\r\n0,ID\r\n\r\nUS\0ER\r\n"s);
    EXPECT_EQ(facts.bbs_name, long_name);
    // Blanks and control characters stay; only the character set is decoded.
    EXPECT_EQ(facts.location, " \x01\xC3\xA9t\xCE\x98 ");
    // No string holds a NUL.
    EXPECT_EQ(facts.user_name, "USER");
}

TEST(ControlDat, LineFeedAndCrLfFilesReadTheSameAndCtrlZEndsTheFile) {
    std::string pairs = "0\nMAIN\n1\nCHAT\n";
    packet_facts lf = read(head("\n") + pairs);
    packet_facts crlf = read(head("\r\n") + "0\r\nMAIN\r\n1\r\nCHAT\r\n");
    EXPECT_EQ(listed(lf), listed(crlf));
    EXPECT_EQ(lf.bbs_name, crlf.bbs_name);
    // The literal is split after \x1A because a hex escape takes in all the hex digits that
    // follow, and the 1 would become part of it.
    packet_facts cut = read(head() + "0\r\nMAIN\r\n\x1A"
                                     "1\r\nCHAT\r\n");
    EXPECT_EQ(listed(cut), (std::vector<std::string>{"0/MAIN"}));
}

// Later commas belong to the id: " ID ,X\t" is left after the first comma and trims to "ID ,X".
// Nothing after the comma gives an empty id, while a line without a comma, or no line at all,
// gives no id.
TEST(ControlDat, TheBoardIdIsWhatFollowsTheFirstCommaTrimmed) {
    EXPECT_EQ(read(head("\r\n", "00000, ID ,X\t")).bbs_id, "ID ,X");
    EXPECT_EQ(read(head("\r\n", "00000,")).bbs_id, "");
    EXPECT_EQ(read(head("\r\n", "NO COMMA")).bbs_id, std::nullopt);
    EXPECT_EQ(read("").bbs_id, std::nullopt);
}

// Seconds may be missing, and are then missing from the result too. Blanks around the date are
// accepted, but other text after it is not. The day is checked against the calendar: 02-29 passes
// in 2024, a leap year, and fails in 2026.
TEST(ControlDat, ThePackingDateIsTakenOnlyWhenItIsOne) {
    struct date_case {
        const char* line;
        std::optional<std::string> packed_at;
    };
    for (const date_case& c : std::vector<date_case>{
             {"01-16-2026,03:05:15", "2026-01-16T03:05:15"},
             {"06-29-2026,19:52", "2026-06-29T19:52"},
             {"  02-29-2024,23:59:59\t", "2024-02-29T23:59:59"},
             {"02-29-2026,10:00", std::nullopt},
             {"13-01-2026,10:00", std::nullopt},
             {"01-16-2026,24:00", std::nullopt},
             {"01-16-2026,03:05:15 and more", std::nullopt},
             {"01/16/2026,03:05", std::nullopt},
             {"01-16-26,03:05", std::nullopt},
             {"", std::nullopt},
         }) {
        packet_facts facts = read(head("\r\n", "0,ID", c.line));
        EXPECT_EQ(iso_text(facts.packed_at), c.packed_at) << c.line;
        // The line is kept as written, outer blanks included, even when no date could be made of
        // it.
        EXPECT_EQ(facts.date_line, c.line);
    }
}

TEST(ControlDat, TheConferenceListEndsWhereItsPairsEnd) {
    struct list_case {
        const char* fault;
        std::string pairs;
        std::vector<std::string> listed;
    };
    for (const list_case& c : std::vector<list_case>{
             {"numbers and names are trimmed",
              " \t2001\t \r\n  LOCAL CHAT  \r\n",
              {"2001/LOCAL CHAT"}},
             {"negative and long numbers are numbers",
              "-5\r\nMINUS\r\n70000\r\nBIG\r\n",
              {"-5/MINUS", "70000/BIG"}},
             {"a number listed twice keeps its first name",
              "5\r\nFIRST\r\n5\r\nSECOND\r\n",
              {"5/FIRST"}},
             {"an empty name line is a name", "1\r\n\r\n2\r\nTWO\r\n", {"1/", "2/TWO"}},
             {"a line that is not a number ends the list",
              "1\r\nONE\r\nTWO\r\n2\r\nX\r\n",
              {"1/ONE"}},
             {"a blank line ends the list", "1\r\nONE\r\n  \r\n2\r\nX\r\n", {"1/ONE"}},
             {"a sign other than minus ends the list", "+1\r\nONE\r\n", {}},
             {"digits with a blank inside end the list", "1 2\r\nONE\r\n", {}},
             {"a number too big to hold is passed over with its name and the list goes on",
              "1\r\nONE\r\n99999999999999999999\r\nX\r\n-9223372036854775808\r\nY\r\n2\r\nTWO\r\n",
              {"1/ONE", "2/TWO"}},
             {"any number of 64 bits is held, leading zeros or not",
              "9223372036854775807\r\nMAX\r\n-9223372036854775807\r\nMIN\r\n"
              "000000000000000000000042\r\nZEROS\r\n",
              {"9223372036854775807/MAX", "-9223372036854775807/MIN", "42/ZEROS"}},
             {"a number line without its name line ends the list", "1\r\nONE\r\n2\r\n", {"1/ONE"}},
             {"line 11 is no count", "", {}},
         }) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(listed(read(head() + c.pairs)), c.listed);
    }
}

// The three lines after the list name the welcome, news and goodbye screens, the first of them
// being the line that ended the list.
TEST(ControlDat, TheScreensAreNamedAfterTheList) {
    struct screens_case {
        const char* fault;
        std::string after_head;
        std::vector<std::string> names; // welcome, news, goodbye
    };
    // Names are trimmed, and one whose line never comes stays empty. An empty line that ends the
    // list still takes the welcome screen's place, so the next line is the news. In the case
    // ending in "2", that line was already taken as a number and does not become a screen name.
    for (const screens_case& c : std::vector<screens_case>{
             {"the lines after the pairs",
              "1\r\nONE\r\n HELLO \r\nBBSNEWS\r\nGOODBYE\r\nX\r\n",
              {"HELLO", "BBSNEWS", "GOODBYE"}},
             {"a list that ends at an empty line names no welcome screen",
              "1\r\nONE\r\n\r\nNEWS\r\nBYE",
              {"", "NEWS", "BYE"}},
             {"an empty list", "HELLO\nNEWS\n", {"HELLO", "NEWS", ""}},
             {"a number line without its name ends the file", "1\r\nONE\r\n2\r\n", {"", "", ""}},
             {"Ctrl-Z ends the file", "HELLO\r\n\x1ANEWS\r\nBYE\r\n", {"HELLO", "", ""}},
         }) {
        SCOPED_TRACE(c.fault);
        exporter::text_decoder decoder("CP437");
        packet_facts facts;
        exporter::screen_names screens;
        exporter::read_control_dat(head() + c.after_head, decoder, facts, &screens);
        EXPECT_EQ((std::vector<std::string>{screens.welcome, screens.news, screens.goodbye}),
                  c.names);
    }
    // The list is the same whether the screens are asked for or not.
    std::string contents = head() + "1\r\nONE\r\nHELLO\r\n2\r\nTWO\r\n";
    // HELLO ends the list here, so the "2" and "TWO" after it are the news and goodbye lines and
    // not a second pair.
    exporter::text_decoder decoder("CP437");
    packet_facts facts;
    exporter::screen_names screens;
    exporter::read_control_dat(contents, decoder, facts, &screens);
    EXPECT_EQ(listed(facts), listed(read(contents)));
}

// Boards write "NAME, Sysop" on the sysop's line; the name is what is kept.
TEST(ControlDat, TheSysopIsNamedWithoutTheTitle) {
    // The title goes only when a comma and the bare word Sysop, in either case, end the line;
    // blanks around them do not matter. The name is trimmed along with that removal, but a line
    // without the title keeps its outer blanks.
    for (const auto& [line, sysop] : std::vector<std::pair<std::string, std::string>>{
             {"Jane Doe, Sysop", "Jane Doe"},
             {"  JANE DOE ,SYSOP  ", "JANE DOE"},
             {"Jane Doe, Co-Sysop", "Jane Doe, Co-Sysop"},
             {"Sysop", "Sysop"},
             {", Sysop", ""},
             {"Jane Sysop", "Jane Sysop"},
             {" Jane Doe ", " Jane Doe "},
         }) {
        std::string contents = head();
        contents.replace(contents.find("A SYSOP"), 7, line);
        EXPECT_EQ(read(contents).sysop, sysop) << line;
    }
}

TEST(ControlDat, WhatIsKeptOfAHugeFileIsBounded) {
    const size_t limit = exporter::CONTROL_LINE_LIMIT;
    std::string long_line(3 * limit, 'L');
    // A number line is one whatever its length; a name is kept to the line limit.
    packet_facts facts = read(long_line + "\r\n" + head().substr(head().find('\n') + 1) +
                              std::string(2 * limit, ' ') + "7\t\r\n" + long_line + "\r\n");
    EXPECT_EQ(facts.bbs_name, long_line.substr(0, limit));
    ASSERT_EQ(facts.conferences.size(), 1u);
    EXPECT_EQ(facts.conferences[0].number, 7);
    EXPECT_EQ(facts.conferences[0].name, long_line.substr(0, limit));

    std::string many;
    for (size_t i = 0; i < exporter::CONFERENCE_LIMIT + 10; ++i) {
        many += std::to_string(i) + "\nC\n";
    }
    EXPECT_EQ(read(head() + many).conferences.size(), exporter::CONFERENCE_LIMIT);

    // Numbers are distinct and names are exactly the line limit long, adding up to about twice
    // CONFERENCE_NAMES_LIMIT, so about half should be kept. This tells the limit on names from the
    // limit on conferences only while the expected count is below CONFERENCE_LIMIT.
    std::string long_names;
    std::string name(limit, 'N');
    for (size_t i = 0; i < 2 * exporter::CONFERENCE_NAMES_LIMIT / limit; ++i) {
        long_names += std::to_string(i) + "\n" + name + "\n";
    }
    EXPECT_EQ(read(head() + long_names).conferences.size(),
              exporter::CONFERENCE_NAMES_LIMIT / limit);
}

TEST(ControlDat, AFileReadInPiecesReadsAsAWholeOne) {
    // The CR before the 2 is not trimmed as a blank, so that line is no number and ends the list
    // after ONE. The stray CRs and the line three bytes over the limit put awkward places where
    // pieces may meet.
    const std::string contents = head("\r\n") + "1\r\nONE\r\n\r2\r\n" +
                                 std::string(exporter::CONTROL_LINE_LIMIT + 3, 'x') +
                                 "\r\r\n3\r\nTHREE\r";
    packet_facts whole = read(contents);
    EXPECT_EQ(listed(whole), (std::vector<std::string>{"1/ONE"}));
    for (size_t piece : {1, 2, 3, 7}) {
        exporter::text_decoder decoder("CP437");
        packet_facts facts;
        exporter::control_dat_reader reader(decoder, facts);
        // Feeding stops early once add() returns false. With pieces of one byte, each CR arrives
        // apart from its LF, so the reader has to remember it between calls. finish() follows in
        // either case.
        for (size_t at = 0; at < contents.size() && reader.add(contents.substr(at, piece));
             at += piece) {
        }
        reader.finish();
        EXPECT_EQ(listed(facts), listed(whole)) << piece;
        EXPECT_EQ(facts.user_name, whole.user_name) << piece;
        EXPECT_EQ(facts.date_line, whole.date_line) << piece;
    }
    // "ONE\r\r\n" loses a single CR to its line ending, and the other stays in the name.
    packet_facts crlf_names = read(head() + "1\r\nONE\r\r\n2\r\nTWO\r");
    // A CR is dropped before an LF only: the last line, without one, keeps it.
    EXPECT_EQ(listed(crlf_names), (std::vector<std::string>{"1/ONE\r", "2/TWO\r"}));
}

} // namespace
