/*
 * Runs the message converter on small, hand-built message files and checks the report and the
 * console text it leaves. A test fills `packet`; convert() turns that into MESSAGES.DAT, and
 * convert_present() derives the conference table from the same packet, so the two agree unless a
 * test passes other file contents or changes the packet in between. The conversion takes place in
 * a child process, because the failures under test end the process. The report comes back as the
 * return value, while exit status and console output land in `run`, which the next conversion
 * overwrites.
 */
#include "child_process.h"
#include "files.h"
#include "packet/message_file.h"
#include "packet_builder.h"
#include "platform/platform.h"
#include "report/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// At file scope because a stream is too large for a test's stack; a conversion opens it anew
// before use.
report_stream report;
// Only the first `used` entries are filled for a conversion; those past them may still hold what
// an earlier one left.
conference_table table;

// Begins with a line end of its own, so a text that ended in CR LF is followed by an empty line
// before the hyphens.
const std::string SEPARATOR = "\r\n" + std::string(70, '-') + "\r\n";

// `position` is the place in the table counted from 0, not the conference number: conference 9 as
// the third entry shows as 2. The leading carriage return writes each line over the one before,
// and the five blanks cover the tail of a slightly longer name.
std::string progress(int position, const std::string& name) {
    return "\rWorking on Conference " + std::to_string(position) + " [" + name + "]     ";
}

struct Conversion : ::testing::Test {
    temp_dir dir;
    // Declared after `dir` and so destroyed before it: the directory exists for as long as it is
    // the current one.
    scoped_current_directory inside{dir.path};
    test_packet packet;
    child_result run;

    Conversion() { packet.user_name = "SAMPLE USER"; }

    // Converts the MESSAGES.DAT in the directory with the table from `packet`, each
    // conference's message count its number of messages.
    std::string convert_present(const char* report_path = "") {
        table.used = static_cast<int16_t>(packet.conferences.size());
        for (size_t i = 0; i < packet.conferences.size(); ++i) {
            conference_entry& entry = table.entries[i];
            entry.number = static_cast<int16_t>(packet.conferences[i].number);
            // The cast keeps the low 16 bits: 40000 messages are stored as -25536, which the
            // converter has to take as 40000 again.
            entry.message_count = static_cast<int16_t>(packet.conferences[i].messages.size());
            // A name longer than the field is cut, and the result still ends in a NUL.
            std::snprintf(entry.name, sizeof entry.name, "%s", packet.conferences[i].name.c_str());
        }
        packet_info info{};
        std::snprintf(info.user_name, sizeof info.user_name, "%s", packet.user_name.c_str());
        run = run_in_child([&] {
            // A given path must exist already, since it is opened without O_CREAT; this is how a
            // device takes the report's place.
            int fd = *report_path ? open(report_path, O_WRONLY) : create_fresh_file("messages.txt");
            open_report_stream(&report, fd);
            message_counters counters{0, 0};
            convert_messages(&report, info, table, "PACKET.QWK", counters);
        });
        // With a report path given, no messages.txt is made and the result is an empty string.
        return fs::exists("messages.txt") ? read_file("messages.txt") : "";
    }

    // Converts `messages_file`, or the MESSAGES.DAT built from `packet` when it is empty.
    std::string convert(const std::string& messages_file = "", const char* report_path = "") {
        // An empty argument selects the default, so a message file of no bytes cannot be asked for
        // this way.
        write_file("MESSAGES.DAT", messages_file.empty() ? messages_dat(packet) : messages_file);
        return convert_present(report_path);
    }
};

// The byte 0xE3 marks the end of a line in message text, so this text gives two lines. Most fields
// are left alone by the tests, which change only what their case is about.
test_message worked_example() {
    test_message m;
    m.status = ' ';
    m.number = "1234";
    m.date = "06-14-93";
    m.time = "18:30";
    m.to = "ALL";
    m.from = "SAMPLE SENDER";
    m.subject = "Meeting notes";
    m.text = "Hello all.\xE3See you Friday.\xE3";
    return m;
}

TEST_F(Conversion, WritesTheWorkedExampleByteForByte) {
    packet.conferences = {{0, "MAIN", {worked_example()}, true}};
    // The tab after the addressee is written even when no mark follows it.
    EXPECT_EQ(convert(), "Conference: MAIN\r\n"
                         "Message:    1234\r\n"
                         "From:       SAMPLE SENDER\r\n"
                         "To:         ALL\t\r\n"
                         "Subject:    Meeting notes\r\n"
                         "Date:       06-14-93 18:30\r\n"
                         "\r\n"
                         "Hello all.\r\n"
                         "See you Friday.\r\n" +
                             SEPARATOR);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, progress(0, "MAIN") + "\n\nTotal Messages in PACKET.QWK: 1\n");
}

TEST_F(Conversion, MarksTheToLineOfMailForTheUser) {
    // The addressee must equal the user name exactly: another case, a leading blank or a mere
    // prefix leaves the line without a mark. For a match, '+' gives RECEIVER ONLY and the other
    // statuses tried here give PUBLIC.
    struct {
        std::string to;
        char status;
        std::string line;
    } cases[] = {
        {"SAMPLE USER", '+', "To:         SAMPLE USER\t[RECEIVER ONLY]\r\n"},
        {"SAMPLE USER", '*', "To:         SAMPLE USER\t[PUBLIC]\r\n"},
        {"SAMPLE USER", ' ', "To:         SAMPLE USER\t[PUBLIC]\r\n"},
        {"SAMPLE USER", '-', "To:         SAMPLE USER\t[PUBLIC]\r\n"},
        {"Sample User", '+', "To:         Sample User\t\r\n"},
        {" SAMPLE USER", '+', "To:          SAMPLE USER\t\r\n"},
        {"SAMPLE", '+', "To:         SAMPLE\t\r\n"},
    };
    for (const auto& c : cases) {
        test_message m = worked_example();
        m.to = c.to;
        m.status = c.status;
        packet.conferences = {{0, "MAIN", {m}, true}};
        // The line end in front pins the match to the start of a line.
        EXPECT_NE(convert().find("\r\n" + c.line), std::string::npos) << c.to << c.status;
    }
}

TEST_F(Conversion, TextBlocksBecomeLinesUpToTheirFirstNul) {
    // Blocks are 128 bytes, and the fillers bring the first one to exactly that: 18 + 110, 12 +
    // 116 and 8 + 120. Literals with a NUL inside need their length spelled out, or the string
    // would stop there.
    struct {
        std::string text;
        std::string written;
    } cases[] = {
        // A NUL ends its block; the next block is written from its start.
        {std::string("0123456789\0skipped", 18) + std::string(110, 'y') + "next\xE3",
         "0123456789next\r\n"},
        {std::string("\0all of this", 12) + std::string(116, 'q') + "B", "B"},
        // Trailing blanks survive in any block but the last.
        {"first   " + std::string(120, ' ') + "last   ",
         "first   " + std::string(120, ' ') + "last"},
        // Only the last block is trimmed, and only before its first NUL.
        {std::string("abc   \0zzz", 10), "abc"},
        // The line mark is not white space: it survives at the very end.
        {"end\xE3   ", "end\r\n"},
        {"lf\nand cr lf\r\nstay", "lf\r\nand cr lf\r\r\nstay"},
        {"\x01\x1A\xFF\xB0", "\x01\x1A\xFF\xB0"},
        {std::string(128, ' '), ""},
    };
    for (const auto& c : cases) {
        test_message m = worked_example();
        m.text = c.text;
        packet.conferences = {{0, "MAIN", {m}, true}};
        std::string report_text = convert();
        // The searched string is 9 characters long, so `start` is the first character of the text;
        // the separator's length is then taken off the end.
        size_t start = report_text.find("18:30\r\n\r\n") + 9;
        EXPECT_EQ(report_text.substr(start, report_text.size() - start - SEPARATOR.size()),
                  c.written)
            << c.text;
    }
}

// A message of the header block alone goes straight from the header's empty line to the separator,
// and the next message is still found.
TEST_F(Conversion, AOneBlockMessageHasNoText) {
    test_message m = worked_example();
    m.text = "";
    packet.conferences = {{0, "MAIN", {m, worked_example()}, true}};
    std::string text = convert();
    EXPECT_NE(text.find("18:30\r\n\r\n" + SEPARATOR + "Conference: MAIN"), std::string::npos);
    EXPECT_EQ(run.status, 0);
}

TEST_F(Conversion, ABlockCountBeyondTheFileTakesInWhatFollowsAndEndsTheRun) {
    // 0, blank, -1 and 99 all ask for more text blocks than the file holds.
    for (const char* count : {"0", "      ", "-1", "99"}) {
        test_message m = worked_example();
        m.block_count = count;
        test_message next = worked_example();
        next.from = "NEXT SENDER";
        packet.conferences = {{0, "MAIN", {m, next}, true}};
        std::string text = convert(messages_dat(packet));
        // The run fails without an error text: the progress line is the last thing on the console.
        EXPECT_EQ(run.status, 1) << count;
        EXPECT_EQ(run.console, progress(0, "MAIN")) << count;
        // The next header was written as this message's text; the report was closed.
        EXPECT_NE(text.find("NEXT SENDER"), std::string::npos) << count;
        // The name turns up only as raw text, never on a From line, so the block was not read as a
        // header too.
        EXPECT_EQ(text.find("From:       NEXT SENDER"), std::string::npos) << count;
    }
}

// The count includes the header block, so 1 means no text at all. The 128 T's are then read as the
// second message's header, and its From field is full of them.
TEST_F(Conversion, ASmallerBlockCountTakesTheNextHeaderFromTheText) {
    test_message m = worked_example();
    m.block_count = "1";
    m.text = std::string(128, 'T');
    packet.conferences = {{0, "MAIN", {m, worked_example()}, true}};
    std::string text = convert();
    EXPECT_NE(text.find("From:       TTTTTTTTTTTTTTTTTTTTTTTTT\r\n"), std::string::npos);
}

// Numbers are reduced to 16 bits without a sign: -1 shows as 65535, and 70000 as 70000 - 65536 =
// 4464.
TEST_F(Conversion, ShowsTheNumberUnsignedAndTheSubjectWithoutThePassword) {
    test_message m = worked_example();
    m.number = "-1";
    test_message wrapped = worked_example();
    wrapped.number = "70000";
    packet.conferences = {{0, "MAIN", {m, wrapped}, true}};
    std::string file = messages_dat(packet);
    // The first 128 bytes of the file are the notice block, so 128 + 96 is offset 96 in the first
    // message's header.
    file.replace(128 + 96, 12, "SECRETSECRET");
    file.replace(128 + 123, 2, std::string("\x07\x00", 2));
    std::string text = convert(file);
    EXPECT_NE(text.find("Message:    65535\r\n"), std::string::npos);
    EXPECT_NE(text.find("Message:    4464\r\n"), std::string::npos);
    EXPECT_NE(text.find("Subject:    Meeting notes\r\n"), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

// The first two messages go to MAIN, none to EMPTY and the third to CHAT, purely by the counts in
// the table. The fourth lies beyond all counts and is left unread, without an error.
TEST_F(Conversion, PairsMessagesWithConferencesByOrderAndCountAlone) {
    test_message a = worked_example();
    a.from = "FIRST";
    test_message b = worked_example();
    b.from = "SECOND";
    test_message c = worked_example();
    c.from = "THIRD";
    test_message surplus = worked_example();
    surplus.from = "SURPLUS";
    packet.conferences = {
        {0, "MAIN", {a, b}, true}, {5, "EMPTY", {}, true}, {9, "CHAT", {c}, true}};
    std::string file = messages_dat(packet) + message_blocks(surplus);
    std::string text = convert(file);
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(text.find("Conference: MAIN\r\nMessage:    1234\r\nFrom:       SECOND"),
              text.find("Conference: CHAT\r\nMessage:    1234\r\nFrom:       THIRD"));
    EXPECT_EQ(text.find("SURPLUS"), std::string::npos);
    EXPECT_EQ(run.console, progress(0, "MAIN") + progress(1, "EMPTY") + progress(2, "CHAT") +
                               "\n\nTotal Messages in PACKET.QWK: 3\n");
}

// 40000 + 25537 = 65537, which is 1 in 16 bits. Messages without text keep the file to one block
// for each.
TEST_F(Conversion, CountsAreUnsigned16BitAndTheTotalWraps) {
    test_message tiny = worked_example();
    tiny.text = "";
    packet.conferences = {{0, "BIG", std::vector<test_message>(40000, tiny), true},
                          {1, "MORE", std::vector<test_message>(25537, tiny), true}};
    convert();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.console.find("Total Messages in PACKET.QWK: 1\n"), std::string::npos);
}

// With no conferences in the packet, only the leading block is read. Its 128 bytes are required
// but not copied to the report; 127 are an error.
TEST_F(Conversion, AnEmptyTableStillNeedsAWholeNoticeBlock) {
    EXPECT_EQ(convert(std::string(128, 'n')), "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, "\n\nTotal Messages in PACKET.QWK: 0\n");

    convert(std::string(127, 'n'));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, "\n\tCan't read Sparkware's copyright message in MESSAGES.DAT.");
}

TEST_F(Conversion, AMissingHeaderEndsTheRunAndKeepsWhatWasWritten) {
    test_message first = worked_example();
    packet.conferences = {{0, "MAIN", {first}, true}};
    std::string file = messages_dat(packet) + std::string(50, 'h');
    // Done after the file was built: the table now promises five messages, while the file holds
    // one and 50 bytes of a second header. That short header is reported as number 3.
    packet.conferences[0].messages.resize(5, first);
    std::string text = convert(file);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, progress(0, "MAIN") +
                               "\n\tCan't read message header in MESSAGES.DAT file."
                               "\n\t\tConference: 0 [MAIN]"
                               "\n\t\t Message #: 3");
    EXPECT_NE(text.find("See you Friday.\r\n" + SEPARATOR), std::string::npos);
}

TEST_F(Conversion, AMissingOrLinkedMessageFileEndsTheRunOnTheIndexLine) {
    packet.conferences = {{0, "MAIN", {worked_example()}, true}};
    // Called directly, since convert() would write the missing file first.
    convert_present();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, "Unable to open required file MESSAGES.DAT.");

    // A link is not followed, even to a good message file.
    write_file(dir / "elsewhere.dat", messages_dat(packet));
    fs::create_symlink(dir / "elsewhere.dat", "messages.dat");
    convert_present();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, "Unable to open required file MESSAGES.DAT.");
}

// Writing to /dev/full fails with "No space left on device". The progress line still comes first,
// and the failure turns into exit status 1.
TEST_F(Conversion, AReportThatCannotBeWrittenIsAFailure) {
    packet.conferences = {{0, "MAIN", {worked_example()}, true}};
    convert("", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              progress(0, "MAIN") + "\n\tUnable to write MESSAGES.TXT: No space left on device.");
}

TEST_F(Conversion, LineEndsNulsAndTrailingBlanksAtEveryPlaceOfABlock) {
    // Blocks are scanned a word at a time: each special byte goes to every offset once.
    const std::string head = "Conference: MAIN\r\nMessage:    1234\r\nFrom:       SAMPLE SENDER\r\n"
                             "To:         ALL\t\r\nSubject:    Meeting notes\r\n"
                             "Date:       06-14-93 18:30\r\n\r\n";
    packet.conferences = {{0, "MAIN", {}, true}};
    std::vector<std::string> expected;
    for (int at = 0; at < 128; ++at) {
        std::string lines(128, 'a');
        // The three special bytes are at distances of 3 and 64, so they never fall on the same
        // offset; the remainder wraps them round to the block's start.
        lines[at] = '\xE3';
        lines[(at + 3) % 128] = '\n';
        lines[(at + 64) % 128] = '\xE3';
        std::string shown;
        for (char c : lines) {
            shown += c == 'a' ? "a" : "\r\n";
        }
        // Past a NUL, line ends must not count.
        std::string cut = std::string(at, 'd') + '\0' + std::string(127 - at, '\xE3');
        // Half of the bytes before the NUL are letters, the rest blanks. For `at` = 5 that is
        // "bb", three blanks, the NUL and 122 line feeds, of which only "bb" may be written; for
        // `at` = 0 nothing is.
        std::string last = std::string(at / 2, 'b') + std::string(at - at / 2, ' ') + '\0' +
                           std::string(127 - at, '\n');
        test_message m = worked_example();
        m.text = lines + cut + last;
        packet.conferences[0].messages.push_back(m);
        expected.push_back(head + shown + std::string(at, 'd') + std::string(at / 2, 'b') +
                           SEPARATOR);
    }
    std::string text = convert();
    ASSERT_EQ(run.status, 0);
    size_t next = 0;
    for (int at = 0; at < 128; ++at) {
        // Each message is compared where the one before ended, so a single byte too many or too
        // few shows at its own offset.
        ASSERT_EQ(text.substr(next, expected[at].size()), expected[at]) << "offset " << at;
        next += expected[at].size();
    }
    // Nothing may follow the last message.
    EXPECT_EQ(next, text.size());
}

} // namespace
