// Writes the generated seeds of the fuzz corpus into CORPUS/TARGET/seed-*: the kinds of input
// that the tests build, and the sample packet's files. Inputs that fuzzing found are kept
// beside them under other names and are left alone.
#include "current_packet.h"
#include "fuzz_export_reader.h"
#include "packet_builder.h"
#include "sample_packet.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Root of the corpus tree. main sets it before it calls the seed functions, since seed joins its
// paths onto it; left empty, it would make those paths relative to the current directory.
fs::path corpus;

// The target names the subdirectory and the name becomes the file name, so two seeds of one target
// need different names or they share a path. The directory is created on demand, which lets a run
// start from an empty corpus.
void seed(const char* target, const std::string& name, const std::string& contents) {
    fs::create_directories(corpus / target);
    write_file(corpus / target / ("seed-" + name), contents);
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A level-0 LHarc member header for `method`, its checksum right unless `checksum_offset`.
std::string lharc_member(const std::string& method, int checksum_offset = 0) {
    // The explicit length 14 keeps the NUL bytes, at the first of which a plain literal would end.
    // The name's length byte, 0x0B for the 11 characters of CONTROL.DAT, stands in a literal of
    // its own because the C after it would be read as another digit of the hex escape.
    std::string body = method + std::string("\x10\0\0\0\x10\0\0\0\x00\x60\x94\x5D\x20\x00", 14) +
                       "\x0B"
                       "CONTROL.DAT" +
                       std::string("\x12\x34", 2);
    unsigned sum = 0;
    for (unsigned char c : body) {
        sum += c;
    }
    std::string out;
    // The size byte counts the body alone, without itself and the checksum byte: 5 bytes of
    // method, 14, 1, 11 and 2 make 33.
    out += static_cast<char>(body.size());
    // The sum is taken modulo 256, so an offset of 1 gives a checksum that is one too high, and a
    // negative offset would wrap round correctly as well.
    out += static_cast<char>((sum + static_cast<unsigned>(checksum_offset)) & 0xFF);
    return out + body + repeat("packed data ", 2);
}

// These seeds are the first bytes of archives of several kinds, along with near misses: inputs
// that stop short, have a wrong checksum or fit two kinds at once. Strings that hold NUL bytes are
// given with their length, which has to be kept in step when the bytes are changed.
void detect_seeds() {
    const char* t = "fuzz_detect";
    seed(t, "empty", "");
    seed(t, "one-byte", "P");
    seed(t, "zip-two-bytes", "PK");
    seed(t, "sample-packet", read_file(fs::path(EXAMPLES_DIR) / "SAMPLE.QWK"));
    seed(t, "arj", std::string("\x60\xEA\x2A\x00\x1E\x07\x01\x0B\x10\x00\x02", 11));
    seed(t, "zoo-three-bytes", "ZOO");
    seed(t, "zoo", std::string("ZOO 2.10 Archive.\x1A\0\0\xDC\xA7\xC4\xFD", 24));
    // The three parts are 2, 13 and 9 bytes long, 24 together. The two seeds made from them differ
    // by the one byte that follows, so they stand on either side of a length limit.
    std::string arc = std::string("\x1A\x08", 2) + std::string("CONTROL.DAT\0\0", 13) +
                      std::string("\x10\0\0\0\x94\x5D\x60\x00\x12", 9);
    seed(t, "arc-25-bytes", arc + "x");
    seed(t, "arc-24-bytes", arc);
    seed(t, "lharc-lh0", lharc_member("-lh0-"));
    seed(t, "lharc-lh1", lharc_member("-lh1-"));
    seed(t, "lha-lh5", lharc_member("-lh5-"));
    seed(t, "lha-lhd", lharc_member("-lhd-"));
    seed(t, "lha-method-e3", lharc_member("-lh\xE3-"));
    seed(t, "lharc-method-blank", lharc_member("-lh -"));
    seed(t, "lharc-bad-checksum", lharc_member("-lh5-", 1));
    // The size byte still promises 33 bytes after the first two, 35 in all, but the input ends
    // after 20.
    seed(t, "lharc-header-past-end", lharc_member("-lh5-").substr(0, 20));
    seed(t, "lharc-six-bytes", std::string("\x00\x00-lh5", 6));
    // The smallest header that agrees with itself: size 5 covers just the method, whose bytes add
    // up to 0x163, and the checksum byte is 0x63.
    seed(t, "lharc-seven-bytes", std::string("\x05\x63-lh5-", 7));
    // The header fills all 127 bytes that are read; one byte fewer would fail.
    std::string long_header = "-lh5-" + std::string(120, 'x');
    // The header is 125 bytes, which is the size byte 0x7D, and with the size and checksum bytes
    // it makes 127. Its bytes add up to 14755, so the checksum is 0xA3.
    unsigned sum = 0;
    for (unsigned char c : long_header) {
        sum += c;
    }
    seed(t, "lharc-header-127-bytes",
         std::string(1, '\x7D') + static_cast<char>(sum & 0xFF) + long_header + "tail");
    // Bytes 0 and 1 read "PK", yet the LHarc test comes first and passes.
    std::string pk = "-lh5-" + std::string(75, 'a');
    // The previous total has to be cleared first. This header is 80 bytes long, and 80 is the
    // letter P, so the size byte comes out right without further work; the checksum still has to
    // become K, 0x4B.
    sum = 0;
    for (unsigned char c : pk) {
        sum += c;
    }
    // One filler byte is raised until the sum ends in 0x4B. The bytes add up to 7630, which ends
    // in 0xCE; 0x4B less 0xCE is 125 modulo 256, and 97 + 125 = 222 still fits in the byte. The
    // new sum, 7755, ends in 0x4B.
    pk[5] = static_cast<char>(pk[5] + ((0x4B - sum) & 0xFF));
    seed(t, "lharc-that-reads-pk", "PK" + pk + "tail");
    seed(t, "unknown-text", "CONTROL.DAT is not an archive\r\n");
}

// Lines 1 to 11 of a control file.
std::string control_head(const std::string& end = "\r\n", const std::string& location = "Bayport",
                         const std::string& date_time = "12-20-2026,19:42:07",
                         const std::string& count = "2") {
    std::string out;
    for (const std::string& line :
         {std::string("THE LANTERN ROOM BBS"), location, std::string("207-555-0142"),
          std::string("SYSOP NAME"), std::string("00000,LANTERN"), date_time,
          std::string("JANE READER"), std::string(""), std::string("0"), std::string("0"), count}) {
        out += line + end;
    }
    return out;
}

// The seeds vary one thing at a time around a control file that is otherwise in order: line ends,
// the place where the file stops, the forms of a number, the date, and lengths around the buffer
// sizes.
void control_seeds() {
    const char* t = "fuzz_control";
    test_packet sample = sample_packet();
    seed(t, "sample-crlf", control_dat(sample));
    // The same packet is changed in place, so each seed differs from the one before in its line
    // end alone.
    sample.line_end = "\n";
    seed(t, "sample-lf", control_dat(sample));
    sample.line_end = "\r";
    seed(t, "sample-cr-only", control_dat(sample));
    seed(t, "empty", "");
    std::string pairs = "0\r\nMAIN\r\n1\r\n   CHAT  \t\r\n";
    // The end mark stands after the last name with one more pair behind it. Its literal is split
    // because the digit 2 would otherwise become part of the hex escape.
    seed(t, "ctrl-z-after-last-name",
         control_head() + pairs +
             "\x1A"
             "2\r\nLOST\r\n");
    seed(t, "ctrl-z-in-line-1", "BOARD\x1AName\r\nSpringfield\r\n");
    seed(t, "ends-before-line-11", control_head().substr(0, 60));
    std::string ten_lines = control_head();
    ten_lines.resize(ten_lines.rfind("2\r\n"));
    seed(t, "exactly-ten-lines", ten_lines);
    // The list ends with a conference number that has no name line after it.
    seed(t, "number-line-last", control_head() + "0\r\nMAIN\r\n1\r\n");
    // The number lines have in turn a leading tab and plus sign, a minus sign, a value past 16
    // bits, letters after the digit, and a sign without digits.
    seed(t, "number-forms",
         control_head() + "\t+12\r\nA\r\n-1\r\nB\r\n70000\r\nC\r\n7 MAIN\r\nD\r\n+\r\nE\r\n");
    seed(t, "list-ends-at-letter", control_head() + pairs + "HELLO\r\nNEWS\r\nGOODBYE\r\n");
    seed(t, "list-ends-at-blank-line", control_head() + pairs + "  \t\r\n3\r\nLATER\r\n");
    seed(t, "empty-location", control_head("\r\n", "") + pairs);
    seed(t, "blank-location", control_head("\r\n", " \t ") + pairs);
    seed(t, "letters-for-count", control_head("\r\n", "Bayport", "12-20-2026,19:42:07", "many"));
    seed(t, "date-without-seconds", control_head("\r\n", "Bayport", "12-20-2026,19:42") + pairs);
    seed(t, "date-line-10-chars", control_head("\r\n", "Bayport", "12-20-2026") + pairs);
    seed(t, "date-line-11-chars", control_head("\r\n", "Bayport", "12-20-2026,") + pairs);
    seed(t, "date-line-40-chars",
         control_head("\r\n", "Bayport", "12-20-2026,19:42:07 and more text after") + pairs);
    // Written out in full because control_head lets just three of the lines vary. Board name,
    // location, phone, user name and conference name are all overlong, the last one behind five
    // leading blanks.
    std::string long_fields = std::string(100, 'N') + "\r\n" + std::string(90, 'L') + "\r\n" +
                              std::string(40, '5') + "\r\nS\r\n0\r\n12-20-2026,19:42:07\r\n" +
                              std::string(40, 'U') + "\r\n\r\n0\r\n0\r\n2\r\n0\r\n     " +
                              std::string(40, 'C') + "\r\n";
    seed(t, "fields-past-capacity", long_fields);
    for (int length : {127, 128, 255, 256}) {
        seed(t, "line-of-" + std::to_string(length),
             std::string(static_cast<size_t>(length), 'B') + "\r\n" +
                 control_head().substr(control_head().find('\n') + 1) + pairs);
    }
    seed(t, "number-line-of-128", control_head() + pairs + std::string(128, '3') + "\r\nX\r\n");
    seed(t, "four-and-five-digit-numbers",
         control_head("\n") + "2001\nLOCAL CHAT AND GENERAL\n10003\nNETWORK: A LONG NAME\n");
    seed(t, "repeated-and-negative-numbers",
         control_head() + "5\r\nFIVE\r\n5\r\nFIVE AGAIN\r\n-5\r\nMINUS\r\n\r\n");
    seed(t, "empty-name-line", control_head() + "0\r\n\r\n1\r\nONE\r\n");
    seed(t, "bytes-8-bit",
         control_head() + "0\r\n\xC9\xCD\xBB CAF\x90 \xFF\r\n\xFF"
                          "1\r\nHIGH\r\n");
    // One pair more than the table holds.
    seed(t, "table-capacity-plus-one", control_head("\n") + repeat("0\n\n", 6551));
}

// An input here is the bare contents of an index file, made of five-byte records. The seeds vary
// what stands at the end of the file and where the end mark 0x1A appears: alone, filling a whole
// record, or between ordinary records.
void index_seeds() {
    const char* t = "fuzz_index";
    const std::string Z(1, '\x1A');
    seed(t, "empty", "");
    seed(t, "short-last-record", std::string(7, 'x'));
    seed(t, "end-mark-after-records", std::string(10, 'x') + Z);
    seed(t, "end-record-in-the-middle", "aaaaa" + std::string(5, '\x1A') + "ccccc");
    // Four end marks and a NUL have the length of one record, but the record is not made up of end
    // marks throughout.
    seed(t, "end-marks-and-nul", Z + Z + Z + Z + std::string(1, '\0'));
    seed(t, "all-ff", std::string(5, '\xFF'));
    seed(t, "lone-end-mark", Z);
    seed(t, "end-record-only", std::string(5, '\x1A'));
    seed(t, "four-bytes", "abcd");
    seed(t, "records-300", std::string(5 * 300, 'r'));
    seed(t, "records-2000", index_records(2000, 1, 0));
    test_packet sample = sample_packet();
    // Counting starts at 1 because the first block of the messages file holds no message. The
    // counter runs on from one conference to the next, since their messages share one file.
    int block = 1;
    for (const test_conference& conference : sample.conferences) {
        std::string records;
        for (const test_message& message : conference.messages) {
            records += index_records(1, block, conference.number);
            // A message advances the counter by its full length in 128-byte blocks; one of 384
            // bytes moves it by 3.
            block += static_cast<int>(message_blocks(message).size() / 128);
        }
        seed(t, "sample-conference-" + std::to_string(conference.number), records);
    }
}

// The pieces of a fuzz_conversion input; joined in its layout.
struct packet_pieces {
    std::string control;
    std::string messages;
    // A list rather than a map, because two conferences with the same number give the same name
    // twice, and the order of the packet is kept.
    std::vector<std::pair<std::string, std::string>> indexes; // name, records
};

// The packet is written to a temporary directory and read back, so the pieces are what the tests'
// own builder puts into files. A conference without an index adds no entry to the list.
packet_pieces pieces_of(const test_packet& packet) {
    temp_dir dir;
    write_packet_files(dir.path, packet);
    packet_pieces pieces{read_file(dir / "CONTROL.DAT"), read_file(dir / "MESSAGES.DAT"), {}};
    for (const test_conference& conference : packet.conferences) {
        char name[32];
        // The name has to match the one the packet's files were written under. The width of 3
        // includes a sign: 7 gives 007.NDX, -5 gives -05.NDX, and 1234 is not shortened.
        std::snprintf(name, sizeof name, "%03d.NDX", conference.number);
        if (conference.has_index) {
            pieces.indexes.emplace_back(name, read_file(dir / name));
        }
    }
    return pieces;
}

// An index piece starts with its name on a line of its own. Nothing is escaped, so contents that
// held the separator would be cut there when the input is taken apart.
std::string join(const packet_pieces& pieces) {
    const std::string separator = "\n==file==\n";
    std::string out = pieces.control + separator + pieces.messages;
    for (const auto& [name, records] : pieces.indexes) {
        out += separator + name + "\n" + records;
    }
    return out;
}

// The addressee equals the user name that one_conference gives the packet. The block count is text
// so that a seed can hold one that is wrong, negative or blank.
test_message text_message(const std::string& text, const std::string& block_count = "") {
    test_message m;
    m.to = "SAMPLE USER";
    m.text = text;
    m.block_count = block_count;
    return m;
}

// One conference 0 with the given messages, as small as a packet gets.
test_packet one_conference(const std::vector<test_message>& messages) {
    test_packet packet;
    packet.user_name = "SAMPLE USER";
    // The conference has an index, and the seeds that edit indexes[0] after pieces_of depend on
    // that entry being there.
    packet.conferences = {test_conference{0, "MAIN", messages, true}};
    return packet;
}

void conversion_seeds() {
    const char* t = "fuzz_conversion";
    test_packet sample = sample_packet();
    seed(t, "sample-packet", join(pieces_of(sample)));
    packet_pieces lower = pieces_of(sample);
    for (auto& [name, records] : lower.indexes) {
        for (char& c : name) {
            // Just the three letters of the extension are changed, so 000.NDX becomes 000.ndx.
            c = static_cast<char>(c == 'N' ? 'n' : c == 'D' ? 'd' : c == 'X' ? 'x' : c);
        }
    }
    seed(t, "sample-lower-case-index-names", join(lower));
    test_packet no_index = sample;
    no_index.conferences[1].has_index = false;
    seed(t, "sample-index-missing", join(pieces_of(no_index)));
    packet_pieces without_messages = pieces_of(sample);
    seed(t, "control-only", without_messages.control);
    seed(t, "empty", "");
    // These 28 bytes replace the whole messages file, which therefore ends inside its first
    // 128-byte block.
    without_messages.messages = "too short for a notice block";
    seed(t, "short-notice-block", join(without_messages));

    test_packet empty_table = one_conference({});
    empty_table.conferences.clear();
    seed(t, "empty-table", join(pieces_of(empty_table)));
    std::string hello = "Hello\xE3World\xE3";
    for (const auto& [name, count] :
         std::vector<std::pair<std::string, std::string>>{{"zero", "0"},
                                                          {"minus-one", "-1"},
                                                          {"one", "1"},
                                                          {"large", "99999"},
                                                          {"blank", " "},
                                                          {"too-small", "2"}}) {
        // The text is 212 bytes and needs two blocks, three with the header, which is what makes
        // the count of 2 too small. The message that follows shows where reading goes on after a
        // wrong count.
        test_message m = text_message(hello + std::string(200, 'x'), count);
        seed(t, "block-count-" + name, join(pieces_of(one_conference({m, text_message(hello)}))));
    }
    packet_pieces header_missing = pieces_of(one_conference({text_message(hello)}));
    // The index now has three records for a single message. That message takes blocks 1 and 2, so
    // the added records start at block 3, where the file has ended.
    header_missing.indexes[0].second += index_records(2, 3, 0);
    seed(t, "index-counts-more-than-messages", join(header_missing));
    packet_pieces cut_text = pieces_of(one_conference({text_message(std::string(300, 't'))}));
    // 300 characters need three blocks; taking 30 bytes off the file leaves 98 in the last one.
    cut_text.messages.resize(cut_text.messages.size() - 30);
    seed(t, "text-block-cut-short", join(cut_text));
    packet_pieces surplus = pieces_of(one_conference({text_message(hello), text_message(hello)}));
    // One five-byte record remains for two messages.
    surplus.indexes[0].second.resize(5);
    seed(t, "messages-beyond-the-count", join(surplus));

    test_message nul_text =
        text_message(std::string("ten bytes.\0skipped", 18) + std::string(110, ' ') +
                     "\xE3"
                     "next block");
    test_message line_ends = text_message("lf\ncr lf\r\nend mark last\xE3");
    // The first block ends in eight blanks and the second is blank throughout, so trailing blanks
    // reach back across a block boundary.
    test_message trailing =
        text_message(std::string(120, 'a') + std::string(8, ' ') + std::string(128, ' '));
    seed(t, "text-nul-line-feeds-trailing-blanks",
         join(pieces_of(one_conference({nul_text, line_ends, trailing}))));
    test_message receiver_only = text_message(hello);
    receiver_only.status = '+';
    test_message public_mail = text_message(hello);
    public_mail.status = '*';
    test_message other_case = text_message(hello);
    // Differs from the packet's user name in letter case alone.
    other_case.to = "Sample User";
    test_message odd_numbers = text_message(hello);
    odd_numbers.number = "-1";
    test_message big_number = text_message(hello);
    big_number.number = "70000";
    seed(t, "addressees-and-numbers",
         join(pieces_of(
             one_conference({receiver_only, public_mail, other_case, odd_numbers, big_number}))));

    test_packet numbers;
    numbers.user_name = "SAMPLE USER";
    numbers.conferences = {test_conference{-5, "MINUS FIVE", {text_message(hello)}, true},
                           test_conference{1234, "FOUR DIGITS", {text_message(hello)}, true},
                           test_conference{7, "SEVEN", {text_message(hello)}, true},
                           test_conference{7, "SEVEN AGAIN", {text_message(hello)}, true}};
    packet_pieces numbered = pieces_of(numbers);
    numbered.indexes.pop_back(); // both sevens count the same file
    seed(t, "negative-long-and-repeated-numbers", join(numbered));
    // "repeat N" makes MESSAGES.DAT outgrow the report's buffer of the fuzz build (4 KiB) several
    // times, at boundaries that fall in header lines, text blocks and separators alike, and
    // stay within the target's limit of 8 KiB.
    test_message header_only = text_message("");
    header_only.block_count = "1";
    packet_pieces mixed = pieces_of(
        one_conference({header_only, text_message(std::string(128, '\xE3')), text_message(hello)}));
    mixed.messages = "repeat 12\n" + mixed.messages;
    // The index has to match the repeated file: three messages, twelve times over, are 36 records.
    // The records that pieces_of read cover just the first three.
    mixed.indexes[0].second = index_records(3 * 12, 1, 0);
    seed(t, "repeat-messages-past-the-report-buffer", join(mixed));
    packet_pieces long_text =
        pieces_of(one_conference({text_message(std::string(128, '\xE3'), "0")}));
    // Sixty copies of a header and its text block would come to 15360 bytes, so here the limit and
    // not the number 60 decides where the file ends.
    long_text.messages = "repeat 60\n" + long_text.messages;
    seed(t, "repeat-text-past-the-report-buffer", join(long_text));
    packet_pieces corrupt = pieces_of(one_conference({text_message(hello)}));
    corrupt.control += "1\r\n";
    seed(t, "control-name-line-missing", join(corrupt));
}

// A fuzz_export_reader input: the options byte, then the packet's files.
std::string reader_input(unsigned char options, const std::string& control,
                         const std::string& messages, const std::string* headers = nullptr) {
    // Without headers the separator is left out too, so the target sees HEADERS.DAT as missing. An
    // empty string would give it a file of no bytes instead.
    const std::string separator = "\n==file==\n";
    std::string out = std::string(1, static_cast<char>(options)) + control + separator + messages;
    return headers == nullptr ? out : out + separator + *headers;
}

std::string reader_input(unsigned char options, const current_packet& packet) {
    std::string headers = current_headers_dat(packet);
    return reader_input(options, current_control_dat(packet), current_messages_dat(packet),
                        &headers);
}

current_message plain_message(const std::string& text, uint16_t conference = 0) {
    current_message m;
    m.text = text;
    m.conference = conference;
    return m;
}

// The seeds start from the sample packet under several options and then take up one part of the
// reader at a time: the message walk, the header sections, character sets, control codes, the
// bounds, and MIME. The later ones matter most when a size in fuzz_export_reader.h is changed.
void export_reader_seeds() {
    const char* t = "fuzz_export_reader";
    // Lengths below are computed from these sizes where a seed has to cross a bound, so it still
    // does so after a size has changed.
    const exporter::reader_sizes& sizes = FUZZ_READER_SIZES;
    // The values repeat the bits that the target takes apart, with CP437 as the zero that needs no
    // name. LATIN1 | KEEP_CODES is 5: bit 0 is set, and 5 >> 1 selects entry 2, ISO-8859-1.
    const unsigned char KEEP_CODES = 1, UTF8 = 1 << 1, LATIN1 = 2 << 1, SHIFT_JIS = 3 << 1,
                        REPLY = 8;
    current_packet sample = current_sample_packet();
    seed(t, "sample-packet", reader_input(0, sample));
    seed(t, "sample-keep-codes", reader_input(KEEP_CODES, sample));
    seed(t, "sample-utf8-by-default", reader_input(UTF8, sample));
    seed(t, "sample-latin1-keep-codes", reader_input(LATIN1 | KEEP_CODES, sample));
    seed(t, "empty", "");
    seed(t, "options-only", std::string(1, '\0'));
    // The cut at 200 bytes has to fall before the separator. Then the target finds one piece and
    // treats MESSAGES.DAT as missing.
    seed(t, "control-only", reader_input(0, current_control_dat(sample), "").substr(0, 200));

    current_packet damaged = sample;
    // The third message is damaged three times in place, each count replacing the last; the later
    // seed starts again from the sample so that none of this carries over.
    damaged.messages[2].block_count = "abc";
    seed(t, "block-count-not-a-number", reader_input(0, damaged));
    damaged.messages[2].block_count = "0";
    seed(t, "block-count-zero", reader_input(0, damaged));
    damaged.messages[2].block_count = "99";
    seed(t, "block-count-past-the-end", reader_input(0, damaged));
    damaged = sample;
    // One byte fewer than a header block after the last whole message.
    damaged.messages_tail = std::string(127, '\xE3');
    seed(t, "header-cut-short", reader_input(0, damaged));

    current_packet votes;
    votes.messages = {vote_record(0), vote_record(0), plain_message(""), vote_record(1)};
    seed(t, "votes-and-a-header-only-message", reader_input(0, votes));

    current_packet merged;
    merged.messages = {plain_message("first"), plain_message("second")};
    merged.messages[0].headers = {"Subject: first", "Sender: S", "From: F", "Message-ID: <1@x>"};
    merged.messages[1].number = "2";
    merged.messages[1].headers = {"Message-ID = <2@x>", "In-Reply-To: <1@x>"};
    // Sections are named by the message's offset in hexadecimal. The first message is at 128, or
    // 80, and takes two blocks, so the second is at 256, or 100. The tail names both a second
    // time, with a name that is no number in between.
    merged.headers_tail = section_name(128) +
                          "\nTo = merged later\nSubject: not the first\n"
                          "[zz]\nSubject: lost\n"
                          "[100]\nReferences: <a@x>\n  <b@x>\n\t<c@x>\n   \n  <lost@x>\n"
                          "utf8: true\nUtf8 = TRUE\nWhenWritten: 20240229235959+0100 x\n";
    seed(t, "headers-merged-continued-and-bad", reader_input(0, merged));

    current_packet qwke;
    // The fixed header fields of a packet hold 25 characters, and these values have 35, 31 and 36,
    // so the whole ones are found just in the text. To is given twice, with different values.
    current_message long_fields = plain_message(
        qwke_line("To", "SAMPLE USER WITH A LONG NAME INDEED") +
        qwke_line("From", "A SENDER OF MANY WORDS AND MORE") + qwke_line("To", "SAMPLE USER 2") +
        qwke_line("Subject", "A subject that the header cuts short") +
        "\xE3"
        "Subject: not a header line\xE3");
    long_fields.to = "SAMPLE USER WITH A LONG NAME INDEED";
    long_fields.from = "A SENDER OF MANY WORDS AND MORE";
    long_fields.subject = "A subject that the header cuts short";
    qwke.messages = {long_fields};
    seed(t, "qwke-header-lines", reader_input(0, qwke));

    current_packet doors;
    // Messages carry numbers whose high byte is not zero. 0x2005 is not listed, but its low byte 5
    // is; 0x2006 is listed itself, and so is 6; for 0x2107 neither the number nor its low byte 7
    // is listed.
    doors.conferences = {{5, "FIVE"}, {0x2006, "BIG"}, {6, "SIX"}};
    doors.messages = {plain_message("a", 0x2005), plain_message("b", 0x2006),
                      plain_message("c", 0x2107), plain_message("d", 9)};
    seed(t, "old-door-conference-bytes", reader_input(0, doors));

    current_packet utf8;
    // Byte 0xE3 ends a line in packet text but also begins many three-byte UTF-8 characters.
    // Around whole characters stand sequences cut short after two and three bytes, an overlong
    // form, a surrogate and a value above U+10FFFF.
    current_message invalid = plain_message(
        "\xE3\x81\x82\xE3\x81\xE3\xF0\x9F\x98x\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\r\xE3\x81\x82");
    invalid.subject = "Caf\xC3\xA9 \xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3\x81\x82\xE3";
    invalid.headers = {"Utf8 = true", "Message-ID: <\xFF@x>"};
    utf8.messages = {invalid};
    seed(t, "utf8-ill-formed", reader_input(0, utf8));

    current_packet codes;
    // Cursor movements with a missing, zero, huge or double argument stand beside sequences that
    // are cut off by a line end. The literal is broken before 7 and B, which would otherwise be
    // read as digits of the hex escapes.
    codes.messages = {plain_message(
        "\x1B[1;31mred\x1B[0m\x1B[5Cfive\x1B[C\x1B[0C\x1B[999C\x1B[1;5C\x1B[?25h\x1B[1 q"
        "\x1B[12\xE3\x1B"
        "7\x1B\xE3\x01"
        "B\x01\x82\x01\xE3\x02\x07\x0B\x0C\x1A\x1F\x7F\t\x09end")};
    seed(t, "codes-and-control-characters", reader_input(0, codes));
    seed(t, "codes-kept", reader_input(KEEP_CODES, codes));
    seed(t, "codes-latin1", reader_input(LATIN1, codes));

    current_packet line_ends;
    const char line_end_bytes[] = "a\r\0\nb\0c\r\xE3"
                                  "d\n\re\rf  \0  \t";
    // The length comes from the array, less its closing NUL, because a string made from the
    // pointer alone would end at the first NUL in the middle.
    line_ends.messages = {plain_message(std::string(line_end_bytes, sizeof line_end_bytes - 1))};
    seed(t, "nul-bytes-and-line-ends", reader_input(0, line_ends));

    current_packet sjis;
    // A whole two-byte character comes first, then a lead byte whose second byte is missing
    // because the line ends there.
    sjis.messages = {plain_message("\x82\xA0\nx\x82\n\x1B$B\x02")};
    seed(t, "shift-jis-text", reader_input(SHIFT_JIS, sjis));

    current_message reply = plain_message("reply text\xE3" + qwke_line("To", "x"));
    reply.number = "4001";
    // The target ignores the control piece of a reply packet, so it is empty. The 128 blanks stand
    // for the first block of the file, which comes before any message.
    seed(t, "reply-packet",
         reader_input(REPLY, "", std::string(128, ' ') + current_message_blocks(reply)));
    seed(t, "reply-packet-one-short-block", reader_input(REPLY, "", "BOARD"));
    seed(t, "messages-file-cut-in-its-first-block",
         reader_input(0, current_control_dat(sample), "12345"));

    current_packet broken_headers;
    current_message carried = plain_message("the text\xE3");
    // The values contain bytes that end lines elsewhere: 0xE3 within the subject, a carriage
    // return at the start or in the middle. In To the 0xE3 begins a UTF-8 character, and the
    // second message marks the same bytes as UTF-8, so both readings are covered.
    carried.headers = {"Subject: the subject\xE3the text\xE3", "Sender: \rlost", "From: F\rG",
                       "To: T\xE3\x81\x82", "SenderNetAddr: a@b\r\xE3"};
    current_message utf8_carried = carried;
    utf8_carried.headers.push_back("Utf8: true");
    broken_headers.messages = {carried, utf8_carried};
    seed(t, "header-values-with-line-ends", reader_input(0, broken_headers));

    current_packet large_numbers;
    large_numbers.conferences = {{1, "ONE"}};
    // The first number is too large for 64 signed bits and the second is the largest that fits.
    // The message belongs to conference 2, whose number is written with a long run of zeros in
    // front.
    std::string control = current_control_dat(large_numbers) +
                          "99999999999999999999\r\nTOO LARGE\r\n9223372036854775807\r\nMAX\r\n"
                          "0000000000000000000002\r\nTWO\r\n";
    large_numbers.messages = {plain_message("x", 2)};
    seed(t, "conference-numbers-too-large",
         reader_input(0, control, current_messages_dat(large_numbers)));
    const size_t past_line = sizes.control.line + 44;
    // With a limit of 256 the long lines have 300 bytes. The number line is 300 blanks and then
    // its digit, which therefore lies beyond the limit.
    control = std::string(past_line, 'B') + "\r\n" + current_control_dat(large_numbers) +
              std::string(past_line, ' ') + "1\r\n" + std::string(past_line, 'N') + "\r\n";
    seed(t, "control-lines-past-the-limit",
         reader_input(0, control, current_messages_dat(large_numbers)));
    // Short names past the count of conferences kept, long ones past the bytes of names.
    current_packet many_conferences;
    current_packet long_names;
    many_conferences.conferences.clear();
    long_names.conferences.clear();
    // With the limit at 32 this makes 40 conferences, numbered 0 to 39. Long names are 1024 / 16 =
    // 64 bytes, so sixteen of them already add up to the bound on names.
    for (int i = 0; i < static_cast<int>(sizes.control.conferences) + 8; ++i) {
        many_conferences.conferences.push_back({i, std::to_string(i) + "C"});
        long_names.conferences.push_back({i, std::string(sizes.control.names / 16, 'L')});
    }
    many_conferences.messages = {plain_message("x", 40)};
    seed(t, "conferences-past-their-count-limit", reader_input(0, many_conferences));
    // Conference 30 is within the limit on the count, but its name comes after those that use up
    // the bytes for names.
    long_names.messages = {plain_message("x", 30)};
    seed(t, "conference-names-past-their-limit", reader_input(0, long_names));

    current_packet long_sections;
    long_sections.messages = {plain_message("one"), plain_message("two")};
    const size_t past_section = sizes.headers.section + 88;
    long_sections.messages[0].headers = {"Subject: " + std::string(past_section, 's')};
    // With 600 zeros in front, 100 is still the offset of the second message, but the name is
    // longer than the 512 bytes of a section. After it come a name that is never closed, one with
    // text behind its bracket, and a last one that ends the file without a line end.
    long_sections.headers_tail =
        "[80]\nTo: again\n[" + std::string(past_section, '0') + "100]\nTo: leading zeros\n[100" +
        std::string(past_section / 2, ' ') + "\n[80]x]\nTo: under a bad name\n[100]";
    seed(t, "headers-sections-long-and-named-again", reader_input(0, long_sections));
    current_packet named_again;
    named_again.messages = {plain_message("one")};
    for (size_t i = 0; i < sizes.headers.spare_pieces + 8; ++i) {
        named_again.headers_tail += "[80]\nTo: again " + std::to_string(i) + "\n";
    }
    seed(t, "section-named-past-the-spare-pieces", reader_input(0, named_again));

    current_packet forward;
    std::string forwards;
    // A six-byte sequence moves the cursor 255 columns. The loop stops once the columns pass 2048
    // + 512 = 2560, which takes eleven sequences, so 66 bytes of input ask for 2805 columns.
    while (forwards.size() / 6 * 255 < sizes.text_limit + sizes.text_limit / 4) {
        forwards += "\x1B[255C";
    }
    forward.messages = {plain_message(forwards + "end"), plain_message("after")};
    seed(t, "cursor-forward-past-the-text-limit", reader_input(0, forward));
    seed(t, "cursor-forward-kept-past-the-text-limit", reader_input(KEEP_CODES, forward));

    current_packet many;
    many.messages = {plain_message(""), plain_message(std::string(128, '\xE3')),
                     plain_message("Hello\xE3World")};
    std::string repeated = current_messages_dat(many);
    // The number just has to be large enough that FUZZ_MESSAGES_FILE_LIMIT, 6144 bytes, ends the
    // file.
    seed(t, "repeat-messages-past-every-buffer",
         reader_input(0, current_control_dat(many), "repeat 9000\n" + repeated));
    // One message whose block count covers every repeated block after it, as many as fit.
    current_packet long_text;
    long_text.messages = {plain_message(std::string(128, 'x'))};
    std::string one = current_messages_dat(long_text);
    // The first block is written once and the message's two blocks are repeated: (6144 - 128) /
    // 256 gives 23 repeats, and the block count becomes 46. The repeated headers are then part of
    // the first message's text.
    size_t repeats = (FUZZ_MESSAGES_FILE_LIMIT - 128) / 256;
    std::string blocks = std::to_string(2 * repeats);
    blocks.resize(6, ' ');
    // The count field is six characters at byte 116 of the header, which itself starts after the
    // file's first block. The text is padded to six so that the bytes behind it keep their places.
    one.replace(128 + 116, 6, blocks);
    seed(t, "repeat-text-past-every-buffer",
         reader_input(0, current_control_dat(long_text),
                      "repeat " + std::to_string(repeats) + "\n" + one));

    // MIME the board imported, with the screens and a bulletin CONTROL.DAT names.
    current_packet board;
    // Line breaks in the literal follow 0xE3 wherever the next letter is a C or c, which would
    // otherwise extend the hex escape.
    current_message mime = plain_message("preamble\xE3--b\xE3"
                                         "Content-Type: text/plain; charset=iso-8859-1\xE3"
                                         "Content-Transfer-Encoding: quoted-printable\xE3\xE3"
                                         "caf=E9 \xE3--b\xE3"
                                         "Content-Type: image/gif; name=a.gif\xE3\xE3GIF\xE3--b--");
    mime.headers = {"Content-Type: multipart/mixed; boundary=b", "Format = flowed"};
    board.messages = {mime, plain_message("Content-Transfer-Encoding: base64\xE3"
                                          "Content-Type: text/html\xE3\xE3PHA+aGk8L3A+")};
    // The target offers its screen as hello, in small letters, and has no file for ../NEWS.
    board.control_tail = {"HELLO", "../NEWS", "BLT-0.1"};
    std::string headers = current_headers_dat(board);
    const std::string separator = "\n==file==\n";
    // The screen has an end mark with more bytes behind it, and the bulletin is 266 bytes long
    // against a bound of 256 for one file.
    seed(t, "mime-and-board-files",
         reader_input(0, current_control_dat(board), current_messages_dat(board), &headers) +
             separator +
             "\x1B[1m\xC9\xCD\r\nhello\x1A"
             "SAUCE" +
             separator + std::string(sizes.board_files.file + 10, '\xB0'));
}

// A fuzz_export_mime input: the options byte, Content-Type, Content-Transfer-Encoding, body.
std::string mime_input(unsigned char options, const std::string& content_type,
                       const std::string& encoding, const std::string& body) {
    // The first two lines are split off by their line ends, so the type and the encoding must not
    // contain one; the body may.
    return std::string(1, static_cast<char>(options)) + content_type + "\n" + encoding + "\n" +
           body;
}

void export_mime_seeds() {
    const char* t = "fuzz_export_mime";
    // These bits must agree with those that the fuzz_export_mime target reads. The seeds that set
    // NO_TYPE or NO_ENCODING leave the matching line empty.
    const unsigned char KEEP_CODES = 1, UTF8 = 1 << 1, NO_TYPE = 8, NO_ENCODING = 16;
    const std::string mixed = "multipart/mixed; boundary=b";
    seed(t, "empty", "");
    seed(t, "alternative-html-first",
         mime_input(0, "multipart/alternative; boundary=\"=_a\"", "7bit",
                    "--=_a\nContent-Type: text/html; charset=utf-8\n\n<p>x&amp;y<br>z</p>\n"
                    "--=_a\nContent-Type: text/plain; charset=iso-8859-1; format=flowed\n"
                    "Content-Transfer-Encoding: quoted-printable\n\nGr=FC=DFe =\nsoft \nhard\n"
                    "--=_a--\n"));
    // The attachments are named by the type's name parameter, by a file name with an encoded word
    // inside quotes, and by the percent-encoded filename* form; the forwarded message has no name
    // at all.
    seed(t, "attachments-named-every-way",
         mime_input(0, mixed, "",
                    "--b\n\nbody\n--b\nContent-Type: Application/PDF; name=\"n.pdf\"\n"
                    "Content-Disposition: attachment; filename=\"=?utf-8?q?r=C3=A9?=.pdf\"\n"
                    "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b\n"
                    "Content-Disposition: attachment; filename*=utf-8''a%20%C3%A9\n\nx\n--b\n"
                    "Content-Type: message/rfc822\n\nSubject: s\n\nforwarded\n--b--"));
    seed(t, "html-only",
         mime_input(UTF8, mixed, "",
                    "--b\nContent-Type: text/html\n\n<html><head><style>x</style></head><body>"
                    "<h1>T</h1><ul><li>a<li>b</ul><pre> p\n  q</pre><table><tr><td>1<td>2"
                    "</table><script>s</script>&eacute;&#x263A;&nbsp;\n--b--"));
    seed(t, "base64-single-part", mime_input(NO_TYPE, "", "base64", "SGVsbG8sIHdvcmxk\n"));
    seed(t, "quoted-printable-codes",
         mime_input(KEEP_CODES, "text/plain; charset=utf-8", "quoted-printable",
                    "=1B[1mbold=1B[0m=01Bx=07\r\n=1B[200Cz=\n"));
    // Type and encoding are absent from outside, and the text itself opens with header lines, the
    // boundary on a continuation line.
    seed(t, "inline-entity",
         mime_input(NO_TYPE | NO_ENCODING, "", "",
                    "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"c\"\n\n"
                    "--c\nContent-Type: text/plain; charset=shift_jis\n\n\x93\xfa\n--c--"));
    seed(t, "eight-bit-single-part-left-as-it-is",
         mime_input(0, "text/plain; charset=utf-8", "8bit", "caf\xC3\xA9"));
    std::string nested;
    // Part i is opened by boundary b0, b1 and so on and declares the next one, so the parts nest
    // 40 deep. None of them is closed, and the last boundary declared, b40, is never used.
    for (int i = 0; i < 40; ++i) {
        nested += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                  std::to_string(i + 1) + "\n\n";
    }
    seed(t, "nested", mime_input(0, "multipart/mixed; boundary=b0", "", nested + "\ndeep"));
    std::string charsets;
    // The same five bytes are labelled with charset names that are unknown, look like a path,
    // carry a conversion suffix or are empty, and with real charsets that the bytes do not fit.
    for (const char* name : {"x-unknown", "../../etc/x", "utf-8//TRANSLIT", "utf-8", "us-ascii",
                             "UTF-16", "iso-2022-jp", ""}) {
        charsets += "--b\nContent-Type: text/plain; charset=\"" + std::string(name) +
                    "\"\n\n\xC9\xFF\x1B$B\n";
    }
    seed(t, "bad-charsets", mime_input(0, mixed, "", charsets));
    // The first part has 300 extra header lines, 1500 bytes of them, before its text, and the
    // input ends without a closing boundary.
    seed(t, "unclosed-and-flooded",
         mime_input(0, mixed, "",
                    "--b\nContent-Type: text/plain\n" + repeat("X: y\n", 300) +
                        "\nafter\n--b\nContent-Type: image/gif\n\nGIF89a"));
}

} // namespace

// Takes the corpus directory as its one argument and returns 2 when the count of arguments is
// wrong, before anything is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus CORPUS_DIRECTORY\n");
        return 2;
    }
    // This has to come before the calls below, which write through seed. They do not depend on one
    // another, so their order is free.
    corpus = argv[1];
    detect_seeds();
    control_seeds();
    index_seeds();
    conversion_seeds();
    export_reader_seeds();
    export_mime_seeds();
    return 0;
}
