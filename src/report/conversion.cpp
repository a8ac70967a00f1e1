#include "conversion.h"

#include "../packet/message_file.h"
#include "../packet/text_fields.h"
#include "../platform/platform.h"
#include "summary.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t MESSAGE_READ_BUFFER_SIZE = 256 * 1024;

char message_read_buffer[MESSAGE_READ_BUFFER_SIZE];
// A block, and the padding that lets its lines be copied at a fixed width.
padded_block work_buffer;
static_assert(PADDED_BLOCK_SIZE == BLOCK_SIZE);

// Every failure closes both files, the report kept as far as it was written.
void close_both(report_stream* report, FILE* messages) {
    close_report(report);
    if (messages != nullptr) {
        std::fclose(messages);
    }
}

constexpr uint64_t EIGHT_BLANKS = 0x2020202020202020u;
constexpr int WORD_SIZE = 8;

uint64_t load_word(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Where the text [begin, end) ends without its trailing white space. That is mostly padding
// of blanks, passed over eight at a time.
const unsigned char* end_before_white_space(const unsigned char* begin, const unsigned char* end) {
    while (end - begin >= WORD_SIZE && load_word(end - WORD_SIZE) == EIGHT_BLANKS) {
        end -= WORD_SIZE;
    }
    while (end > begin && is_white_space(end[-1])) {
        --end;
    }
    return end;
}

// Writes the block's text up to its first NUL, each line mark a line end; the last block of a
// message without its trailing white space.
void write_text_block(report_stream* report, const padded_block& block, bool last) {
    const void* nul = std::memchr(block.text, '\0', BLOCK_SIZE);
    const unsigned char* end =
        nul == nullptr ? block.text + BLOCK_SIZE : static_cast<const unsigned char*>(nul);
    if (last) {
        end = end_before_white_space(block.text, end);
    }
    unsigned char* out = report_reserve(report, 3 * PADDED_BLOCK_SIZE);
    report_commit(
        report, put_marked_lines(out, block, static_cast<size_t>(end - block.text), LINE_END_MARK));
}

void write_message_text(report_stream* report, FILE* messages, int16_t block_count) {
    uint16_t remaining = static_cast<uint16_t>(block_count);
    for (;;) {
        --remaining;
        if (remaining == 0) {
            return;
        }
        if (read_text_block(messages, work_buffer.text) != 0) {
            close_both(report, messages);
            fatal(nullptr); // this failure has no message
        }
        write_text_block(report, work_buffer, remaining == 1);
    }
}

// Room for the header lines of a section: their labels, and every field doubled, as it would
// be if each of its bytes were a line feed.
constexpr size_t HEADER_LINES_ROOM = 96 + 2 * (16 + 5 + 25 + 25 + 25 + 8 + 5);

// The length of a header field's text: its bytes up to the first NUL, as copy_header_field
// takes them, less trailing white space when `trimmed`.
size_t field_length(const char* field, size_t width, bool trimmed) {
    const void* nul = std::memchr(field, '\0', width);
    size_t length =
        nul == nullptr ? width : static_cast<size_t>(static_cast<const char*>(nul) - field);
    if (trimmed) {
        const unsigned char* begin = reinterpret_cast<const unsigned char*>(field);
        length = static_cast<size_t>(end_before_white_space(begin, begin + length) - begin);
    }
    return length;
}

unsigned char* put_field(unsigned char* out, const char* field, size_t width, bool trimmed) {
    return put_text(out, field, field_length(field, width, trimmed));
}

// The header lines go straight into the report's buffer.
void write_header_lines(report_stream* report, const conference_entry& entry, size_t name_length,
                        const char* user_name, size_t user_name_length) {
    const message_header& header = header_buffer;
    char number[sizeof header.number + 1];
    copy_header_field(number, header.number, sizeof header.number);
    size_t to_length = field_length(header.to, sizeof header.to, true);
    bool to_user =
        to_length == user_name_length && std::memcmp(header.to, user_name, user_name_length) == 0;
    unsigned char* out = report_reserve(report, HEADER_LINES_ROOM);
    out = put_literal<"Conference: ">(out);
    out = put_text(out, entry.name, name_length);
    out = put_literal<"\nMessage:    ">(out);
    out = put_number(out, static_cast<uint16_t>(to_int16(number)));
    out = put_literal<"\nFrom:       ">(out);
    out = put_field(out, header.from, sizeof header.from, true);
    out = put_literal<"\nTo:         ">(out);
    out = put_text(out, header.to, to_length);
    if (!to_user) {
        out = put_literal<"\t\n">(out);
    } else if (header.status == '+') {
        out = put_literal<"\t[RECEIVER ONLY]\n">(out);
    } else {
        out = put_literal<"\t[PUBLIC]\n">(out);
    }
    out = put_literal<"Subject:    ">(out);
    out = put_field(out, header.subject, sizeof header.subject, true);
    out = put_literal<"\nDate:       ">(out);
    out = put_field(out, header.date, sizeof header.date, false);
    out = put_literal<" ">(out);
    out = put_field(out, header.time, sizeof header.time, false);
    out = put_literal<"\n\n">(out);
    report_commit(report, out);
}

void write_message_section(report_stream* report, FILE* messages, const conference_entry& entry,
                           size_t name_length, const char* user_name, size_t user_name_length,
                           message_counters& counters) {
    write_header_lines(report, entry, name_length, user_name, user_name_length);
    ++counters.messages_written;
    char block_count[sizeof header_buffer.block_count + 1];
    copy_header_field(block_count, header_buffer.block_count, sizeof header_buffer.block_count);
    write_message_text(report, messages, to_int16(block_count));
    write_separator_line(report);
}

} // namespace

void convert_messages(report_stream* report, const packet_info& info, conference_table& table,
                      const char* packet_name, message_counters& counters) {
    FILE* file = open_packet_file("messages.dat");
    if (file == nullptr) {
        close_both(report, nullptr);
        fatal("Unable to open required file MESSAGES.DAT.");
    }
    std::setvbuf(file, message_read_buffer, _IOFBF, sizeof message_read_buffer);
    if (read_text_block(file, work_buffer.text) != 0) {
        close_both(report, file);
        fatal("\n\tCan't read Sparkware's copyright message in MESSAGES.DAT.");
    }
    size_t user_name_length = std::strlen(info.user_name);
    for (int16_t i = 0; i < table.used; ++i) {
        conference_entry& entry = table.entries[i];
        size_t name_length = std::strlen(entry.name);
        console_print("\rWorking on Conference %d [%s]     ", i, entry.name);
        counters.total_messages =
            static_cast<uint16_t>(counters.total_messages + counters.messages_written);
        counters.messages_written = 0;
        for (;;) {
            int16_t taken = entry.message_count;
            entry.message_count = static_cast<int16_t>(taken - 1);
            if (taken == 0) {
                break;
            }
            if (read_header_record(file) != 0) {
                close_both(report, file);
                fatal("\n\tCan't read message header in MESSAGES.DAT file."
                      "\n\t\tConference: %d [%s]\n\t\t Message #: %d",
                      i, entry.name, entry.message_count);
            }
            write_message_section(report, file, entry, name_length, info.user_name,
                                  user_name_length, counters);
        }
    }
    counters.total_messages =
        static_cast<uint16_t>(counters.total_messages + counters.messages_written);
    int failure = close_report(report);
    std::fclose(file);
    if (failure != 0) {
        // A report cut short must not pass for a complete one.
        fatal("\n\tUnable to write MESSAGES.TXT: %s.", std::strerror(failure));
    }
    console_print("\n\nTotal Messages in %s: %u\n", packet_name, counters.total_messages);
}
