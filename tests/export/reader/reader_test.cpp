/*
 * Builds QWK and reply packets from C++ structures, has the reader read them back, and compares
 * the facts and messages with what was put in. A case starts from text_message or the sample
 * packet, changes the fields it is about, turns the packet into a file list and hands that list to
 * a reading helper. Reading goes through a real directory, except where a case sets the read sizes
 * or compares memory with disk, which is what read_memory is for. Expected offsets come from
 * header_offset, whose index counts the vote records that the results leave out. One test drives
 * the message ID index by itself, without a packet.
 */
#include "export/reader/message_text.h"
#include "packet_dates.h"
#include "read_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;
using exporter::message;
using exporter::read_error;

// Fields not set here keep the builder's defaults, which later tests expect to read back as "A
// SENDER", "ALL" and "A subject". Changing those defaults changes the expected values of the tests
// on fields and line ends.
current_message text_message(const std::string& text, uint16_t conference = 0) {
    current_message m;
    m.text = text;
    m.conference = conference;
    return m;
}

// Copies the index into an ordered map, so that a comparison does not depend on the order for_each
// visits in. The emplace must succeed: a conference and number visited twice would otherwise be
// hidden, since a map silently keeps the first.
std::map<std::pair<int64_t, int64_t>, std::string> ids_of(const exporter::packet_facts& facts) {
    std::map<std::pair<int64_t, int64_t>, std::string> out;
    facts.message_ids.for_each([&](int64_t conference, int64_t number, std::string_view id) {
        EXPECT_TRUE(out.emplace(std::make_pair(conference, number), id).second);
    });
    return out;
}

// Gives the message of a read_error as text, so that a test can compare it in one line. A reading
// that succeeds gives "no error", which then fails the comparison instead of passing unseen.
std::string read_error_of(const packet_file_list& files) {
    try {
        read_files(files);
    } catch (const read_error& error) {
        return error.what();
    }
    return "no error";
}

// The three messages take their fields from different places: the first two have long names, zones
// and IDs, while the last has a long subject but a date without seconds or zone and no ID. The
// vote record between the first two is counted and not handed over.
TEST(ReadPacket, TheSamplePacketReadsAsItsBoardWroteIt) {
    current_packet packet = current_sample_packet();
    read_result result = read_files(current_packet_files(packet));
    const exporter::packet_facts& facts = result.facts;
    EXPECT_EQ(facts.packet, "PACKET.QWK");
    EXPECT_FALSE(facts.reply);
    EXPECT_EQ(facts.bbs_id, "CURRENT");
    EXPECT_EQ(iso_text(facts.packed_at), "2026-01-16T03:05:15");
    EXPECT_EQ(facts.messages, 3u);
    EXPECT_EQ(facts.votes_skipped, 1u);
    EXPECT_FALSE(facts.damaged);
    ASSERT_EQ(result.messages.size(), 3u);

    const message& ansi = result.messages[0];
    // The first 128-byte block of the messages file holds no message, so the first header starts
    // at 128, not 0.
    EXPECT_EQ(ansi.offset, 128u);
    EXPECT_EQ(ansi.conference, 2001);
    EXPECT_EQ(ansi.conference_name, "LOCAL GENERAL CHAT AND ANYTHING ELSE");
    EXPECT_EQ(ansi.number, 7701);
    EXPECT_EQ(ansi.from, "Ansi Artist");
    EXPECT_EQ(ansi.subject, "Box drawing with the long subject of a current board");
    EXPECT_EQ(iso_text(ansi.date), "2026-01-16T03:05:15-08:00");
    EXPECT_EQ(ansi.text, "Yellow and   plain\n╔══╗ café");

    const message& reply = result.messages[1];
    // Index 2, although this is the second message read: the vote record is at index 1 of the
    // packet and takes up its place in the file.
    EXPECT_EQ(reply.offset, header_offset(packet, 2));
    EXPECT_EQ(reply.conference_name, "NETWORK NEWS");
    EXPECT_EQ(reply.reference, 7701);
    EXPECT_EQ(reply.in_reply_to, "<7701.local@current.example>");
    EXPECT_EQ(iso_text(reply.date), "2026-01-16T04:00:00Z");
    EXPECT_EQ(reply.text, "Café and あ in UTF-8\nsecond line");

    const message& qwke = result.messages[2];
    EXPECT_TRUE(qwke.is_private);
    EXPECT_EQ(qwke.subject, "A subject longer than twenty-five bytes");
    EXPECT_EQ(qwke.text, "Blue text");
    EXPECT_EQ(iso_text(qwke.date), "2026-01-16T03:05");
    EXPECT_EQ(qwke.message_id, std::nullopt);

    // The third message has no ID, so it has no entry here; a lookup of its number must find
    // nothing rather than an empty string.
    EXPECT_EQ(ids_of(facts), (std::map<std::pair<int64_t, int64_t>, std::string>{
                                 {{2001, 7701}, "<7701.local@current.example>"},
                                 {{4001, 7712}, "<7712.news@current.example>"}}));
}

// The handler copies the facts when on_packet is called, so `announced` shows what was known at
// that moment. For the counts and the damage to be in it, the reader must have walked the headers
// to the end of the file before it announces the packet.
TEST(ReadPacket, TheCountsAndTheDamageAreKnownBeforeTheFirstMessage) {
    current_packet packet;
    packet.messages = {text_message("one"), vote_record(0), text_message("two")};
    // One byte less than a header block, so the walk finds the start of a fourth record that it
    // cannot read. Index 3 of header_offset, one past the last record, is where these bytes begin.
    packet.messages_tail = std::string(127, ' ');
    read_result result = read_files(current_packet_files(packet));
    EXPECT_EQ(result.packets_announced, 1);
    EXPECT_EQ(result.announced.messages, 2u);
    EXPECT_EQ(result.announced.votes_skipped, 1u);
    ASSERT_TRUE(result.announced.damaged);
    EXPECT_EQ(result.announced.damaged->offset, header_offset(packet, 3));
    EXPECT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.facts.damaged->offset, result.announced.damaged->offset);
}

// Two ways to break a packet after a good first message: a block count that cannot be followed,
// which loses the second message too, and stray bytes after the second message, which lose nothing
// that was whole. Neither may throw, because the messages before the damage are still wanted.
TEST(ReadPacket, DamageStopsTheWalkWhereItIsAndKeepsTheMessagesBefore) {
    struct damage_case {
        const char* fault;
        std::string block_count; // of the second message
        std::string tail;        // after the second message
        std::string what;
    };
    for (const damage_case& c : std::vector<damage_case>{
             {"a count that is no number", "abc", "", "block count \"abc\" is not a number"},
             {"a count of zero", "0", "", "is not a number of 1 or more"},
             {"a negative count", "-1", "", "block count \"-1\""},
             {"a blank count", "      ", "", "block count \"\""},
             {"a count with a sign", "+2", "", "block count \"+2\""},
             {"a count past the end of the file", "3", "", "block count 3 runs past the end"},
             {"a header cut short by one byte", "", std::string(127, 'x'), "cut short"},
         }) {
        SCOPED_TRACE(c.fault);
        current_packet packet;
        current_message second = text_message("second");
        // The text "second" fits in one block, so with its header the true count is 2. The case
        // with a count of 3 therefore asks for just one block more than the file holds, the
        // closest a count can come to being right.
        second.block_count = c.block_count;
        packet.messages = {text_message("first"), second};
        packet.messages_tail = c.tail;
        read_result result = read_files(current_packet_files(packet));
        ASSERT_TRUE(result.facts.damaged);
        // The damage is placed at the header that cannot be used, not at the byte where reading
        // failed: the second header for a bad count, and the place of a third one for a tail.
        uint64_t at = c.tail.empty() ? header_offset(packet, 1) : header_offset(packet, 2);
        EXPECT_EQ(result.facts.damaged->offset, at);
        EXPECT_NE(result.facts.damaged->what.find(c.what), std::string::npos)
            << result.facts.damaged->what;
        // With a bad count the second message is dropped even though its text is in the file,
        // since its length is not known; with a tail both messages are complete and stay.
        size_t before = c.tail.empty() ? 1 : 2;
        ASSERT_EQ(result.messages.size(), before);
        EXPECT_EQ(result.facts.messages, before);
        EXPECT_EQ(result.messages[0].text, "first");
    }
}

// A file of 0, 5 or 127 bytes does not have its whole first block and is damaged at offset 0. With
// exactly 128 bytes the block is whole and nothing follows it, which is an empty packet and no
// damage.
TEST(ReadPacket, AMessagesFileCutShortInItsFirstBlockIsDamagedThereAndOneBlockHoldsNothing) {
    for (size_t size : {0, 5, 127, 128}) {
        current_packet packet;
        packet_file_list files = current_packet_files(packet);
        // Index 1 of the builder's list is MESSAGES.DAT, between CONTROL.DAT and HEADERS.DAT;
        // several tests here depend on that order.
        files[1].data.resize(size, ' ');
        packet_file_list reply = {{"BOARD.MSG", std::string(size, ' ')}};
        for (const packet_file_list& f : {files, reply}) {
            read_result result = read_files(f);
            EXPECT_EQ(result.messages.size(), 0u) << size;
            if (size == 128) {
                EXPECT_FALSE(result.facts.damaged);
            } else {
                ASSERT_TRUE(result.facts.damaged) << size;
                EXPECT_EQ(result.facts.damaged->offset, 0u);
                EXPECT_EQ(result.facts.damaged->what,
                          "the first block is cut short by the end of the file");
            }
        }
    }
}

// A record is skipped as a vote when two things hold: its status is V and it has no text blocks.
// The two middle records each meet one of them and must come through as messages.
TEST(ReadPacket, OnlyAVWithoutTextBlocksIsAVote) {
    current_message poll_with_text = vote_record(0);
    poll_with_text.text = "a V record with text is a message";
    current_message header_only = text_message("");
    current_packet packet;
    packet.messages = {vote_record(0), poll_with_text, header_only, vote_record(1)};
    read_result result = read_files(current_packet_files(packet));
    EXPECT_EQ(result.facts.votes_skipped, 2u);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].text, poll_with_text.text);
    EXPECT_EQ(result.messages[1].text, "");
    // Index 2 of the packet but 1 of the results, because the vote in front is skipped. This also
    // shows that a message of a header alone advances the walk by one block.
    EXPECT_EQ(result.messages[1].offset, header_offset(packet, 2));
}

// The number made of both bytes wins if CONTROL.DAT lists it. Otherwise, if the high byte is a
// blank and the low byte alone is listed, the low byte is the conference. In the remaining cases
// the full number stands, without a name.
TEST(ReadPacket, TheConferenceComesFromTheHeaderAndOldDoorsWroteOneByte) {
    struct conference_case {
        const char* fault;
        uint16_t bytes; // bytes 123-124
        std::vector<std::pair<int, std::string>> listed;
        int64_t conference;
        std::string name;
    };
    // 0x20 is the ASCII blank. A door that writes one byte for conference 5 and leaves a blank in
    // the other gives 0x2005, which read as one number is 8197. The rule turns that back into 5,
    // unless a conference 8197 is listed.
    const uint16_t blank_high = 0x2000;
    for (const conference_case& c : std::vector<conference_case>{
             {"both bytes make the number", 4001, {{4001, "NEWS"}}, 4001, "NEWS"},
             {"an unlisted conference has no name", 4002, {{4001, "NEWS"}}, 4002, ""},
             {"a blank high byte with a listed low byte is an old door's",
              blank_high | 5,
              {{5, "FIVE"}},
              5,
              "FIVE"},
             {"a listed number wins over the old door's rule",
              blank_high | 5,
              {{5, "FIVE"}, {blank_high | 5, "BIG"}},
              blank_high | 5,
              "BIG"},
             {"the rule needs the low byte listed",
              blank_high | 6,
              {{5, "FIVE"}},
              blank_high | 6,
              ""},
             {"the rule needs a blank high byte", 0x2100 | 5, {{5, "FIVE"}}, 0x2100 | 5, ""},
         }) {
        SCOPED_TRACE(c.fault);
        current_packet packet = packet_of(text_message("x", c.bytes));
        packet.conferences = c.listed;
        message m = read_one(packet);
        EXPECT_EQ(m.conference, c.conference);
        EXPECT_EQ(m.conference_name, c.name);
    }
}

// From strongest to weakest, the sources are HEADERS.DAT, the QWKE lines at the start of the text,
// and the 25-byte header fields. The choice is made for each field by itself: a packet with a
// better To keeps its From from the header. A value that is empty or blank does not count, so the
// next source is asked.
TEST(ReadPacket, FieldsComeFromTheBestSourceThere) {
    struct field_case {
        const char* fault;
        std::vector<std::string> headers;
        std::string qwke;
        std::string from, to, subject;
    };
    const std::string long_to = "SAMPLE USER WITH A NAME THAT GOES ON";
    for (const field_case& c : std::vector<field_case>{
             {"without other sources the 25-byte fields count",
              {},
              "",
              "A SENDER",
              "ALL",
              "A subject"},
             {"QWKE lines beat the 25-byte fields",
              {},
              qwke_line("To", "ALL OF YOU"),
              "A SENDER",
              "ALL OF YOU",
              "A subject"},
             {"HEADERS.DAT beats QWKE lines",
              {"To: Everyone", "Subject: Whole subject"},
              qwke_line("To", "ALL OF YOU"),
              "A SENDER",
              "Everyone",
              "Whole subject"},
             {"Sender beats From",
              {"From: from@x", "Sender: The Sender"},
              "",
              "The Sender",
              "ALL",
              "A subject"},
             {"From stands in for a missing Sender",
              {"From: from@x"},
              "",
              "from@x",
              "ALL",
              "A subject"},
             {"an empty HEADERS.DAT value is none",
              {"Sender:", "To:   "},
              "",
              "A SENDER",
              "ALL",
              "A subject"},
         }) {
        SCOPED_TRACE(c.fault);
        // The QWKE lines travel in front of the text, so each case also checks that they are taken
        // off and "body" alone is left, even when HEADERS.DAT overrules what they say.
        current_message m = text_message(c.qwke + "body");
        m.headers = c.headers;
        message read = read_one(packet_of(m));
        EXPECT_EQ(read.from, c.from);
        EXPECT_EQ(read.to, c.to);
        EXPECT_EQ(read.subject, c.subject);
        EXPECT_EQ(read.text, "body");
    }
}

// Fields get the character set conversion and lose trailing blanks, but unlike the text they keep
// their control characters and colour codes.
TEST(ReadPacket, FieldsAreDecodedAndOtherwiseLeftAlone) {
    current_message m = text_message("x");
    // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
    // "\x01B" would be the single byte 0x1B. The byte 0x82 is é in CP437.
    m.to = "\x01"
           "B\x1B[1mRED\x82  ";
    // The length of 11 has to be given, because a string made from the bare literal would stop at
    // the NUL and the case would test nothing. A fixed field ends at its first NUL, so "ENDS IT"
    // must be gone.
    m.from = std::string("NUL\0ENDS IT", 11);
    // The s suffix keeps the NUL inside the string. In a HEADERS.DAT value a NUL is dropped and
    // what follows it stays, in contrast to the fixed field above: 0x82, t, NUL, 0xE9 becomes
    // "étΘ".
    m.headers = {"Organization: \x82t\0\xE9  "s,   "Message-ID: <id@x>", "References: <a@x> <b@x>",
                 "SenderNetAddr: 1:2/3",           "MIME-Version: 1.0",  "Content-Type: text/plain",
                 "Content-Transfer-Encoding: 8bit"};
    message read = read_one(packet_of(m));
    EXPECT_EQ(read.to, "\x01"
                       "B\x1B[1mREDé");
    EXPECT_EQ(read.from, "NUL");
    // No string holds a NUL, a field's no more than the text.
    EXPECT_EQ(read.organization, "étΘ");
    EXPECT_EQ(read.message_id, "<id@x>");
    EXPECT_EQ(read.references, "<a@x> <b@x>");
    EXPECT_EQ(read.sender_net_addr, "1:2/3");
    EXPECT_EQ(read.mime_version, "1.0");
    EXPECT_EQ(read.content_type, "text/plain");
    EXPECT_EQ(read.content_transfer_encoding, "8bit");
    EXPECT_EQ(read.in_reply_to, std::nullopt);
}

// A name, subject or address is one line, so it is cut at CR, LF or 0xE3, the byte QWK text uses
// as line end, and blanks before the cut go too. If nothing is left, the value counts as missing:
// the Sender falls back to From, and To to the header field.
TEST(ReadPacket, ANameSubjectOrAddressFromHeadersDatEndsAtItsFirstLineEnd) {
    struct line_end_case {
        const char* fault;
        std::vector<std::string> headers;
        std::string from, to, subject;
        std::optional<std::string> address;
    };
    // In UTF-8, 0xE3 is also the first byte of a three-byte character, so it is a line end only
    // when two continuation bytes do not follow. In the fourth case E3 81 82 is a kana and stays,
    // while the E3 before "tail" cuts the value.
    for (const line_end_case& c : std::vector<line_end_case>{
             {"a subject that carries the start of the text",
              {"Subject: The subject  \xE3"
               "First line of the text\xE3second"},
              "A SENDER",
              "ALL",
              "The subject",
              std::nullopt},
             {"CR and LF end a value too",
              {"Sender: Sender\rjunk", "To: Someone\r", "SenderNetAddr: a@b.example\r\nx"},
              "Sender",
              "Someone",
              "A subject",
              "a@b.example"},
             {"a value that begins with a line end is none",
              {"Sender: \xE3lost", "From: The From", "To: \rlost"},
              "The From",
              "ALL",
              "A subject",
              std::nullopt},
             {"in UTF-8 a 0xE3 that begins a character is no line end",
              {"Utf8: true", "Subject: \xE3\x81\x82 kana\xE3tail\xE3\x81"},
              "A SENDER",
              "ALL",
              "\xE3\x81\x82 kana",
              std::nullopt},
             {"in UTF-8 a 0xE3 before too few continuation bytes is a line end",
              {"Utf8: true", "Subject: kana\xE3\x81"},
              "A SENDER",
              "ALL",
              "kana",
              std::nullopt},
         }) {
        SCOPED_TRACE(c.fault);
        current_message m = text_message("body");
        m.headers = c.headers;
        message read = read_one(packet_of(m));
        EXPECT_EQ(read.from, c.from);
        EXPECT_EQ(read.to, c.to);
        EXPECT_EQ(read.subject, c.subject);
        EXPECT_EQ(read.sender_net_addr, c.address);
    }
}

// The Utf8 key decides for the whole message, and a character set named under another key does
// not. The key's case counts, but the value's does not, as "TRUE" is accepted.
TEST(ReadPacket, Utf8TrueAloneMakesAMessageUtf8) {
    struct utf8_case {
        const char* fault;
        std::vector<std::string> headers;
        std::string text;
    };
    // These two bytes are é in UTF-8, and ├ and ⌐ in CP437, so the result shows which of the two
    // sets was used.
    const std::string bytes = "\xC3\xA9";
    for (const utf8_case& c : std::vector<utf8_case>{
             {"Utf8 true makes text and fields UTF-8", {"Utf8 = TRUE"}, "é"},
             {"Utf8 false leaves the packet's set", {"Utf8: false", "X-FTN-CHRS: UTF-8 4"}, "├⌐"},
             {"other keys do not make UTF-8", {"X-FTN-CHRS: UTF-8 4"}, "├⌐"},
             {"the key matches with its exact case", {"utf8: true"}, "├⌐"},
         }) {
        SCOPED_TRACE(c.fault);
        current_message m = text_message(bytes);
        // The subject goes into the 25-byte header field as well, to show that the switch to UTF-8
        // covers the fixed fields and not just the text.
        m.subject = bytes;
        m.headers = c.headers;
        message read = read_one(packet_of(m));
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.subject, c.text);
    }
}

// WhenWritten brings seconds and a zone and is preferred, but it must be a real date: 30 February
// is refused and the header's date used instead, without seconds or zone. A header date without
// its leading zeros is not guessed at, and the message then has no date.
TEST(ReadPacket, TheDateIsWhenWrittenWhenItIsOneElseTheHeaders) {
    struct date_case {
        std::vector<std::string> headers;
        std::string date, time;
        std::optional<std::string> expected;
    };
    for (const date_case& c : std::vector<date_case>{
             {{"WhenWritten: 20260116030515-0800"},
              "01-01-90",
              "10:00",
              "2026-01-16T03:05:15-08:00"},
             {{"WhenWritten: 20260230030515-0800"}, "01-01-90", "10:00", "1990-01-01T10:00"},
             {{}, "01-01-90", "10:00", "1990-01-01T10:00"},
             {{}, "1-1-90  ", "10:00", std::nullopt},
         }) {
        current_message m = text_message("x");
        m.headers = c.headers;
        m.date = c.date;
        m.time = c.time;
        EXPECT_EQ(iso_text(read_one(packet_of(m)).date), c.expected) << c.date;
    }
}

// The status character carries two facts at once, private and read, and the table gives the pair
// for each character. The second half checks how the number, the reference and the deletion mark
// are read from their own fields.
TEST(ReadPacket, NumberReferenceStatusAndDeletionComeFromTheirBytes) {
    struct status_case {
        char status;
        bool is_private, is_read;
    };
    // The V row can be read because its message has the text "x"; without text it would be skipped
    // as a vote and read_one would throw.
    for (const status_case& c : std::vector<status_case>{{' ', false, false},
                                                         {'*', true, false},
                                                         {'+', true, true},
                                                         {'~', true, false},
                                                         {'`', true, true},
                                                         {'-', false, true},
                                                         {'^', false, true},
                                                         {'#', false, true},
                                                         {'V', false, false}}) {
        current_message m = text_message("x");
        m.status = c.status;
        message read = read_one(packet_of(m));
        EXPECT_EQ(read.is_private, c.is_private) << c.status;
        EXPECT_EQ(read.is_read, c.is_read) << c.status;
    }
    current_message m = text_message("x");
    m.number = "  42   ";
    m.reference = "   7    ";
    // 0xE2 marks a deleted message, which is still handed over with its flag set; 0xE1 below marks
    // an active one.
    m.active = 0xE2;
    message read = read_one(packet_of(m));
    EXPECT_EQ(read.number, 42);
    EXPECT_EQ(read.reference, 7);
    EXPECT_TRUE(read.is_deleted);
    // Blanks around a number are ignored, but one inside makes it no number. The two fields then
    // differ: an unreadable number is missing, while an unreadable reference is 0. Neither counts
    // as damage, unlike a bad block count.
    m.number = "4 2";
    m.reference = "x";
    m.active = 0xE1;
    read = read_one(packet_of(m));
    EXPECT_EQ(read.number, std::nullopt);
    EXPECT_EQ(read.reference, 0);
    EXPECT_FALSE(read.is_deleted);
}

// The index is keyed by conference and number together, so number 5 exists once in each of three
// conferences. Of two messages with the same pair the first one counts, and a message without a
// number has no key and is left out.
TEST(ReadPacket, TheFirstMessageIdOfANumberIsTheOneResolvedTo) {
    current_message first = text_message("a", 1);
    first.number = "5";
    first.headers = {"Message-ID: <first@x>"};
    current_message again = first;
    again.headers = {"Message-ID: <again@x>"};
    current_message other_conference = first;
    other_conference.conference = 2;
    other_conference.headers = {"Message-ID: <other@x>"};
    current_message no_number = first;
    no_number.number = "";
    no_number.headers = {"Message-ID: <none@x>"};
    // An ID of NUL bytes alone decodes to nothing: that message has none.
    current_message nuls = first;
    nuls.conference = 3;
    nuls.headers = {"Message-ID: "s + std::string(3, '\0')};
    // Same conference and number as the message before it. Its ID must be the one found, which
    // shows that an ID that decodes to nothing does not take the place of a later real one.
    current_message after_nuls = nuls;
    after_nuls.headers = {"Message-ID: <after@x>"};
    current_packet packet;
    packet.conferences = {{1, "ONE"}, {2, "TWO"}, {3, "THREE"}};
    packet.messages = {first, again, other_conference, no_number, nuls, after_nuls};
    read_result result = read_files(current_packet_files(packet));
    EXPECT_EQ(ids_of(result.facts),
              (std::map<std::pair<int64_t, int64_t>, std::string>{
                  {{1, 5}, "<first@x>"}, {{2, 5}, "<other@x>"}, {{3, 5}, "<after@x>"}}));
    // Losing the place in the index does not change the message itself: it still carries its own
    // ID.
    EXPECT_EQ(result.messages[1].message_id, "<again@x>");
}

// The pairs are added out of order, with a repeat in between. Lookups must give the same answers
// before finish and after it, so a caller may search while the index is still being filled.
TEST(MessageIdIndex, AnIdIsFoundWhateverOrderTheyCameInAndTheFirstOfAPairCounts) {
    exporter::message_id_index ids;
    ids.add(5, 1, "<5.1@x>");
    ids.add(1, 9, "<1.9@x>");
    ids.add(5, 1, "<again@x>");
    ids.add(1, 2, "<1.2@x>");
    // The first pass searches the index as it was filled; the second calls finish once and
    // searches again. Number 5 of conference 1 lies between two known numbers and conference 9
    // past the last, two places where a search could return a neighbour.
    for (bool finished : {false, true}) {
        if (finished) {
            ids.finish();
        }
        EXPECT_EQ(ids.find(5, 1), "<5.1@x>") << finished;
        EXPECT_EQ(ids.find(1, 9), "<1.9@x>") << finished;
        EXPECT_EQ(ids.find(1, 2), "<1.2@x>") << finished;
        EXPECT_EQ(ids.find(1, 5), std::nullopt) << finished;
        EXPECT_EQ(ids.find(9, 9), std::nullopt) << finished;
    }
    EXPECT_EQ(ids.size(), 3u);
}

// A reply has no CONTROL.DAT, so there are no conference names, and the number field holds the
// conference the message is meant for. That is why 4001 comes back as the conference and the
// message has no number.
TEST(ReadPacket, AReplyPacketIsReadFromItsFirstMsgFile) {
    current_message m = text_message("reply text");
    m.number = "4001";
    m.headers = {"Subject: never read"};
    packet_file_list files = reply_packet_files("BOARD", {m});
    packet_file_list later = reply_packet_files("ZBOARD", {text_message("other")});
    // ZBOARD.MSG is a valid reply file too, with other text; the expected ID and text are those of
    // BOARD.MSG, so it must not be picked.
    files.push_back(later[0]);
    // The section is named for offset 128, where the reply's one message starts. It would match if
    // the file were read, so the unchanged subject shows that a reply packet's HEADERS.DAT is
    // ignored.
    files.push_back({"HEADERS.DAT", section_name(128) + "\r\nSubject: never read\r\n"});
    read_result result = read_files(files);
    EXPECT_TRUE(result.facts.reply);
    EXPECT_EQ(result.facts.bbs_id, "BOARD");
    ASSERT_EQ(result.messages.size(), 1u);
    const message& read = result.messages[0];
    EXPECT_EQ(read.conference, 4001);
    EXPECT_EQ(read.number, std::nullopt);
    EXPECT_EQ(read.conference_name, "");
    EXPECT_EQ(read.subject, "A subject");
    EXPECT_EQ(read.text, "reply text");

    // A conference field that is no number leaves the conference missing and still gives the
    // message. The lower-case name shows that the file is found in either case and that the ID
    // keeps its own.
    m.number = "ALL";
    files = reply_packet_files("board", {m});
    files[0].name = "board.msg";
    result = read_files(files);
    EXPECT_EQ(result.facts.bbs_id, "board");
    EXPECT_EQ(result.messages[0].conference, std::nullopt);
}

// A messages file without CONTROL.DAT is refused, and a name that merely contains .msg does not
// make a reply packet. A character set that is not known is an error as well: falling back to
// another would export wrong text without a word.
TEST(ReadPacket, APacketWithoutItsFilesCannotBeRead) {
    packet_file_list files = current_packet_files(current_sample_packet());
    EXPECT_EQ(read_error_of({files[1]}), "no CONTROL.DAT in the packet");
    EXPECT_EQ(read_error_of({{"x.msg.txt", "x"}}), "no CONTROL.DAT in the packet");
    exporter::reader_options unknown;
    unknown.charset = "NO-SUCH-SET";
    EXPECT_THROW(read_files(files, unknown), read_error);
}

// Boards and doors leave packets that hold CONTROL.DAT and their indexes alone: the board and its
// conferences are what there is to keep. A .MSG file beside CONTROL.DAT makes no reply packet.
TEST(ReadPacket, APacketWithoutMessagesDatGivesItsFactsAndNoMessage) {
    current_packet packet = current_sample_packet();
    packet_file_list files = current_packet_files(packet);
    // The BOARD.MSG here is a blank first block and a blank second one. Taken for a reply, its
    // second block would be a header with a blank block count, so reading it by mistake would show
    // up as damage.
    for (const packet_file_list& partial :
         {packet_file_list{files[0]},
          packet_file_list{files[0], files[2], {"BOARD.MSG", std::string(256, ' ')}}}) {
        read_result result = read_files(partial);
        EXPECT_EQ(result.packets_announced, 1);
        EXPECT_TRUE(result.facts.messages_missing);
        EXPECT_FALSE(result.facts.reply);
        EXPECT_EQ(result.facts.bbs_id, "CURRENT");
        EXPECT_EQ(result.facts.conferences.size(), 2u);
        EXPECT_EQ(result.facts.messages, 0u);
        EXPECT_FALSE(result.facts.damaged);
        EXPECT_TRUE(result.messages.empty());
    }
    // The same packet with its messages file must not carry the mark, which tells a missing file
    // from one that holds no messages.
    EXPECT_FALSE(read_files(files).facts.messages_missing);
}

// The file system under the temporary directory must tell upper from lower case, since the second
// part puts several spellings of one name side by side.
TEST(ReadPacket, FilesAreFoundCaseBlindAndOnlyRegularFilesCount) {
    packet_file_list files = current_packet_files(current_sample_packet());
    {
        temp_dir dir;
        write_file(dir / "control.dat", files[0].data);
        write_file(dir / "Messages.Dat", files[1].data);
        write_file(dir / "headers.DAT", files[2].data);
        // The mixed-case sender comes from HEADERS.DAT, as the header field has "ANSI ARTIST". So
        // this one check covers all three files.
        EXPECT_EQ(read_directory(dir.path).messages[0].from, "Ansi Artist");
    }
    {
        // A link, a directory and a FIFO are never read; a regular file of the same name in
        // another case is.
        temp_dir dir;
        // The links point to real files with good contents; if the reader followed them, they
        // would work and the checks below would notice.
        temp_dir elsewhere;
        write_file(elsewhere / "CONTROL.DAT", files[0].data);
        fs::create_symlink(elsewhere / "CONTROL.DAT", dir / "CONTROL.DAT");
        write_file(dir / "control.dat", files[0].data);
        fs::create_directory(dir / "MESSAGES.DAT");
        // Opening a FIFO for reading normally waits until something writes to it, so a reader that
        // opened this one could hang instead of failing.
        ASSERT_EQ(mkfifo((dir / "messages.dat").c_str(), 0600), 0);
        write_file(dir / "mESSAGES.DAT", files[1].data);
        write_file(elsewhere / "HEADERS.DAT", files[2].data);
        fs::create_symlink(elsewhere / "HEADERS.DAT", dir / "HEADERS.DAT");
        read_result result = read_directory(dir.path);
        EXPECT_EQ(result.messages.size(), 3u);
        // The 25-byte field: the linked HEADERS.DAT was not read.
        EXPECT_EQ(result.messages[0].from, "ANSI ARTIST");
    }
    {
        temp_dir dir;
        temp_dir elsewhere;
        write_packet_file_list(elsewhere.path, files);
        fs::create_symlink(elsewhere / "CONTROL.DAT", dir / "CONTROL.DAT");
        fs::create_symlink(elsewhere / "MESSAGES.DAT", dir / "MESSAGES.DAT");
        // With nothing but links under the needed names, the packet is treated as having no
        // CONTROL.DAT, even though the links lead to a complete packet.
        EXPECT_THROW(read_directory(dir.path), read_error);
    }
}

// Sizes at both ends in one packet: a text just within the limit, one with a code on each line,
// and 20,000 tiny ones. The neighbours of the large texts are checked too, because a mistake at
// the edge of a read piece would shift what comes after.
TEST(ReadPacket, AMessageLargerThanTheReadPiecesAndManySmallOnesReadWhole) {
    current_packet packet;
    std::string line = "a line of plain text that fills the blocks\xE3";
    // As large as a text is read whole: with its header, more than one read piece.
    std::string big;
    while (big.size() + line.size() <= exporter::TEXT_LIMIT) {
        big += line;
    }
    // Codes on every line: cleaning a line must not cost the size of the whole text.
    std::string coded;
    std::string coded_text;
    // 150,000 lines of 6 bytes make 900,000 bytes, which must stay within TEXT_LIMIT or the text
    // would be cut and the comparison fail. Cleaned, each line is "x" and a line end.
    for (int i = 0; i < 150000; ++i) {
        coded += "\x1B[1mx\xE3";
        coded_text += "x\n";
    }
    // The reader drops line ends at the end of a text, so the expected text gives up its last one,
    // as it does for `big` below.
    coded_text.pop_back();
    packet.messages.push_back(text_message("before"));
    packet.messages.push_back(text_message(big));
    packet.messages.push_back(text_message(coded));
    for (int i = 0; i < 20000; ++i) {
        packet.messages.push_back(text_message("small " + std::to_string(i)));
    }
    read_result result = read_files(current_packet_files(packet));
    ASSERT_EQ(result.messages.size(), packet.messages.size());
    EXPECT_EQ(result.messages[0].text, "before");
    std::string expected = big;
    std::replace(expected.begin(), expected.end(), '\xE3', '\n');
    expected.pop_back();
    EXPECT_EQ(result.messages[1].text, expected);
    EXPECT_EQ(result.messages[2].text, coded_text);
    EXPECT_EQ(result.messages.back().text, "small 19999");
    // The last offset is the sum of the sizes of all records before it, so any slip in stepping
    // over them would show here.
    EXPECT_EQ(result.messages.back().offset, header_offset(packet, packet.messages.size() - 1));
}

// The note a cut text ends with, for `left_out` bytes of the message not read.
std::string cut_note(uint64_t left_out) {
    return "[pakview-export: the text is cut here; " + std::to_string(left_out) +
           " more bytes of this message are left out]";
}

// Four messages in one packet: one with too many bytes, one that is short but draws too much, one
// of exactly the limit, and a plain one that must still be found after them. The limit applies
// with codes removed and with codes kept.
TEST(ReadPacket, ATextPastTheLimitIsCutWithANoteOfWhatIsLeftOut) {
    const size_t limit = exporter::TEXT_LIMIT;
    std::string line = "forty bytes of text on a line, and more\xE3";
    std::string long_text;
    while (long_text.size() < 3 * limit) {
        long_text += line;
    }
    // 180 KiB of cursor-forward codes: 7.5 MiB of blanks drawn, whether codes are kept or not.
    std::string forward;
    while (forward.size() < 180 * 1024) {
        forward += "\x1B[255C";
    }
    // The file bytes of this text are well under the limit, so it is the drawn size that must stop
    // it. "end" comes after the last code and may not be reached.
    forward += "end";
    std::string exact(limit - 1, 'x');
    // The text is now exactly as long as the limit. The different last byte shows that it was read
    // to the end: a limit off by one would lose the y or add a note.
    exact += "y";
    current_packet packet;
    packet.messages = {text_message(long_text), text_message(forward), text_message(exact),
                       text_message("after")};
    for (bool keep_codes : {false, true}) {
        SCOPED_TRACE(keep_codes);
        exporter::reader_options options;
        options.keep_codes = keep_codes;
        read_result result = read_files(current_packet_files(packet), options);
        ASSERT_EQ(result.messages.size(), 4u);

        // The cut falls at the byte limit, even in the middle of a line. The line ends at the cut
        // are dropped, since the note starts on a line of its own.
        std::string read_part = long_text.substr(0, limit);
        std::replace(read_part.begin(), read_part.end(), '\xE3', '\n');
        read_part.erase(read_part.find_last_not_of('\n') + 1);
        // The note counts the message as it lies in the file, in whole 128-byte blocks with their
        // padding. A text of 3000 bytes, for example, takes (3000 + 127) / 128 = 24 blocks, or
        // 3072 bytes.
        size_t long_blocks = (long_text.size() + 127) / 128 * 128;
        EXPECT_EQ(result.messages[0].text, read_part + "\n" + cut_note(long_blocks - limit));

        const std::string& drawn = result.messages[1].text;
        size_t note = drawn.rfind("\n[pakview-export: the text is cut here; ");
        ASSERT_NE(note, std::string::npos);
        // The exact place of this cut is left open: it must be within the limit, but more than
        // half of it, so that a reader that gives up early does not pass.
        EXPECT_LE(exporter::drawn_size(drawn.substr(0, note), keep_codes), limit);
        EXPECT_GT(exporter::drawn_size(drawn.substr(0, note), keep_codes), limit / 2);
        // The search covers the note as well, so the note's wording must not contain "end".
        EXPECT_EQ(drawn.find("end"), std::string::npos);

        EXPECT_EQ(result.messages[2].text, exact);
        // The next header is found from the block count, not from where reading stopped, so a cut
        // text does not disturb the message after it.
        EXPECT_EQ(result.messages[3].text, "after");
    }
}

// What a reading gives, in one string, to compare two readings by.
std::string reading_of(const read_result& result) {
    const exporter::packet_facts& facts = result.facts;
    // Missing values are written as "-" or -1, so that they differ from empty ones. Dates, flags
    // and attachments are not part of the string: two readings that differ there alone compare as
    // equal.
    std::string out =
        facts.packet + "|" + facts.bbs_name + "|" + facts.bbs_id.value_or("-") + "|" +
        std::to_string(facts.messages) + "|" + std::to_string(facts.votes_skipped) + "|" +
        (facts.damaged ? std::to_string(facts.damaged->offset) + facts.damaged->what : "-") + "|" +
        std::to_string(facts.conferences.size()) + "\n";
    for (const auto& [key, id] : ids_of(facts)) {
        out += std::to_string(key.first) + "/" + std::to_string(key.second) + "=" + id + "\n";
    }
    for (const message& m : result.messages) {
        out += std::to_string(m.offset) + "|" + std::to_string(m.conference.value_or(-1)) + "|" +
               std::to_string(m.number.value_or(-1)) + "|" + m.from + "|" + m.to + "|" + m.subject +
               "|" + m.message_id.value_or("-") + "|" + m.references.value_or("-") + "|" + m.text +
               "\n";
    }
    return out;
}

// The directory reading is the standard, and the readings from memory must match it, for a normal
// packet and for a reply. The packet holds a long text, IDs, a vote and damage at its end, so that
// both the scan and the reading of messages are covered.
TEST(ReadPacket, FilesInMemoryReadAsTheirDirectoryWhateverTheReadPieces) {
    current_packet packet = current_sample_packet();
    std::string line = "a line of text\xE3";
    std::string long_text;
    // The line is 15 bytes long, so this stops at 3000, far more than the largest piece of 384
    // below: the text has to be put together from several reads.
    while (long_text.size() < 3000) {
        long_text += line;
    }
    current_message m = text_message(long_text, 2001);
    m.number = "7800";
    m.headers = {"Message-ID: <long@x>", "References: <a@x> <b@x>"};
    packet.messages.push_back(m);
    packet.messages.push_back(text_message("after"));
    current_message damaged = text_message("the last");
    // The count runs past the end of the file, so the offset and wording of the damage are
    // compared for each piece size as well.
    damaged.block_count = "99";
    packet.messages.push_back(damaged);
    packet_file_list files = current_packet_files(packet);
    packet_file_list reply = reply_packet_files("BOARD", {text_message(long_text)});

    for (const packet_file_list& list : {files, reply}) {
        std::string expected = reading_of(read_files(list));
        EXPECT_EQ(reading_of(read_memory(list)), expected);
        // Pieces of one byte, of less than a block, of a few blocks: only the reads differ.
        for (size_t piece : {size_t{1}, size_t{100}, size_t{384}}) {
            SCOPED_TRACE(piece);
            exporter::reader_sizes sizes;
            // One size is for reading the messages and the other for the scan before them; both
            // are set, because a header or text can be split between pieces in either pass.
            sizes.messages_piece = piece;
            sizes.scan_piece = piece;
            EXPECT_EQ(reading_of(read_memory(list, {}, sizes)), expected);
        }
    }
}

// A board that imports mail keeps its MIME headers in HEADERS.DAT and the body, with its own
// line ends, as the text: the formats that show text get the plain part and the list of the
// others; mbox, which asks for the message whole, gets it as the packet holds it.
current_message imported_mime() {
    current_message m;
    m.from = "A LIST";
    m.subject = "A newsletter";
    // The QWKE line stands before the MIME text and must be taken off before the parts are looked
    // for. Line ends are 0xE3 throughout, also between the part headers, so they have to become
    // real line ends first.
    m.text = qwke_line("Subject", "A newsletter with a subject longer than its field") +
             "This is MIME.\xE3--b\xE3"
             "Content-Type: text/plain; charset=utf-8; format=flowed\xE3"
             "Content-Transfer-Encoding: quoted-printable\xE3\xE3"
             "Gr=C3=BC=C3=9Fe, a paragraph that \xE3goes on.\xE3--b\xE3"
             "Content-Type: image/png; name=logo.png\xE3"
             "Content-Transfer-Encoding: base64\xE3\xE3iVBORw0KGgo=\xE3--b--\xE3";
    // Utf8 is false for the message, while its text part declares utf-8: the part's own character
    // set must win inside the part.
    m.headers = {"Utf8 = false", "MIME-Version: 1.0",
                 "Content-Type: multipart/mixed; boundary=\"b\"", "Format = flowed"};
    return m;
}

TEST(ReadPacket, AMimeMessageIsItsPlainPartWithTheOthersListed) {
    current_packet packet = packet_of(imported_mime());
    message m = read_one(packet);
    EXPECT_TRUE(m.mime);
    EXPECT_EQ(m.subject, "A newsletter with a subject longer than its field");
    EXPECT_EQ(m.text, "Grüße, a paragraph that \ngoes on.");
    EXPECT_TRUE(m.flowed);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "logo.png");
    EXPECT_EQ(m.attachments[0].type, "image/png");
    // The size is that of the decoded data: 12 base64 characters give 9 bytes, less 1 for the
    // padding sign.
    EXPECT_EQ(m.attachments[0].size, 8u);

    exporter::reader_options whole;
    // With decoding off the boundaries and part headers stay in the text, but line ends are still
    // converted and the QWKE line is still taken off.
    whole.decode_mime = false;
    message kept = read_one(packet, whole);
    EXPECT_FALSE(kept.mime);
    EXPECT_TRUE(kept.attachments.empty());
    EXPECT_EQ(kept.text.substr(0, 18), "This is MIME.\n--b\n");
    EXPECT_EQ(kept.content_type, "multipart/mixed; boundary=\"b\"");

    // Without its boundary in the text, or with an unencoded single part, the text is as the
    // packet gives it, in the character set Utf8 says.
    current_message plain = imported_mime();
    // "--c" looks like a boundary but is not the one the header declares, so the message is not
    // MIME. The byte 0x82 is then read as CP437.
    plain.text = "caf\x82 and --c";
    EXPECT_EQ(read_one(packet_of(plain)).text, "café and --c");
    plain.headers = {"Utf8 = false", "Content-Type: text/plain; charset=utf-8",
                     "Content-Transfer-Encoding: 8bit"};
    // The header claims utf-8, but for an unencoded single part the packet's own character set
    // stands: 0x82 is é in CP437, and by itself not valid UTF-8.
    message single = read_one(packet_of(plain));
    EXPECT_EQ(single.text, "café and --c");
    EXPECT_FALSE(single.mime);
    EXPECT_FALSE(single.flowed);
}

TEST(ReadPacket, AMimeMessagePastTheTextLimitIsDecodedAsFarAsItIsReadAndSaysSo) {
    current_message big = imported_mime();
    big.headers = {"Content-Type: text/plain; charset=us-ascii",
                   "Content-Transfer-Encoding: base64"};
    big.text.clear();
    while (big.text.size() < 5000) {
        big.text += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVow\xE3"; // "ABC...Z0", 36 bytes
    }
    exporter::reader_sizes sizes;
    // 2048 bytes hold 55 whole lines of 37 bytes, each giving 27 characters, so about 1,500
    // characters come out. The text is cut because the input was, although the decoded part is
    // below the limit itself.
    sizes.text_limit = 2048;
    // Read from memory because read_files has no way to pass sizes.
    read_result result = read_memory(current_packet_files(packet_of(big)), {}, sizes);
    ASSERT_EQ(result.messages.size(), 1u);
    const message& m = result.messages[0];
    EXPECT_TRUE(m.mime);
    size_t note = m.text.find("\n[pakview-export: the text is cut here; ");
    ASSERT_NE(note, std::string::npos) << m.text;
    // Two encoded lines in a row: the line ends of the base64 text must not turn up in what it
    // decodes to.
    EXPECT_EQ(m.text.substr(0, 54), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0ABCDEFGHIJKLMNOPQRSTUVWXYZ0");
    EXPECT_LE(note, sizes.text_limit);
}

// Threads read three kinds of packet at the same time, each with another way of decoding. State
// shared between readers would show as text in the wrong character set, or from the wrong packet.
TEST(ReadPacket, PacketsReadInParallelThreadsReadAsTheyDoAlone) {
    temp_dir dir;
    write_packet_file_list(dir.path, current_packet_files(current_sample_packet()));
    temp_dir other;
    current_packet latin;
    // 0xE9 is é in ISO-8859-1 but Θ in CP437, so a mixed-up decoder gives a visible difference.
    // The control character after it must not be left in the text.
    latin.messages = {text_message("caf\xE9\x02")};
    write_packet_file_list(other.path, current_packet_files(latin));
    exporter::reader_options latin1;
    latin1.charset = "ISO-8859-1";
    // MIME is first decoded in these threads at once, by libraries set up on first use.
    temp_dir mime;
    write_packet_file_list(mime.path, current_packet_files(packet_of(imported_mime())));
    // The MIME packet is deliberately not read here, as that would set up its libraries before the
    // threads start.
    std::string alone = read_directory(dir.path).messages[0].text;
    // The vector has its full size before the threads start and is not resized later, so each
    // thread can write its own element without a lock. Twelve threads make four of each kind.
    std::vector<std::string> texts(12);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i) {
        // The index is captured by value, because the loop goes on changing its own while the
        // thread runs.
        threads.emplace_back([&, i] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                texts[i] = i % 3 == 0   ? read_directory(dir.path).messages[0].text
                           : i % 3 == 1 ? read_directory(other.path, latin1).messages[0].text
                                        : read_directory(mime.path).messages[0].text;
            }
        });
    }
    // The join must come before the comparison, so that the writes are finished, and before the
    // temporary directories go out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i], i % 3 == 0   ? alone
                            : i % 3 == 1 ? "café"
                                         : "Grüße, a paragraph that \ngoes on.");
    }
}

} // namespace
