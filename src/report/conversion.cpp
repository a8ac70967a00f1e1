#include "conversion.h"

#include "../packet/message_file.h"
#include "../packet/text_fields.h"
#include "../platform/platform.h"
#include "summary.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t MESSAGE_READ_BUFFER_SIZE = 256 * 1024;

char message_read_buffer[MESSAGE_READ_BUFFER_SIZE];
// A block, and room behind it for the fixed-size copies of write_text_block.
unsigned char work_buffer[2 * BLOCK_SIZE];

// Every failure closes both files, the report kept as far as it was written.
[[noreturn]] void fail_closed(report_stream* report, FILE* messages) {
    close_report(report);
    if (messages != nullptr) {
        std::fclose(messages);
    }
    end_process(1);
}

constexpr uint64_t EIGHT_BLANKS = 0x2020202020202020u;
constexpr int WORD_SIZE = 8;

uint64_t load_word(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Eight bytes as one number with the first byte lowest, whatever the byte order.
uint64_t load_first_byte_lowest(const unsigned char* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        return load_word(bytes);
    }
    uint64_t word = 0;
    for (int i = WORD_SIZE - 1; i >= 0; --i) {
        word = word << 8 | bytes[i];
    }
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

bool is_line_end(unsigned char c) {
    return c == LINE_END_MARK || c == '\n';
}

// A 1 for every byte of a block that ends a line before `text_length`, a 0 for all others.
// The loop has a fixed length and no branch, so that compilers make it vector compares.
struct line_end_flags {
    unsigned char at[BLOCK_SIZE];
};

line_end_flags flag_line_ends(const unsigned char* block, size_t text_length) {
    line_end_flags flags;
    for (int i = 0; i < BLOCK_SIZE; ++i) {
        flags.at[i] = is_line_end(block[i]) ? 1 : 0;
    }
    std::memset(flags.at + text_length, 0, BLOCK_SIZE - text_length);
    return flags;
}

// Writes the block's text, up to its first NUL, each line mark and line feed as CR LF. Each
// piece between line ends is copied as a whole block's width, of which only the piece counts:
// copies of one fixed size need no branch, and both buffers have room for them.
void write_text_block(report_stream* report, const unsigned char* block, bool last) {
    // The text at most doubles, and the last copy may reach a block's width beyond it.
    if (report->used + 3 * BLOCK_SIZE > REPORT_BUFFER_SIZE) {
        flush_report(report);
    }
    const void* nul = std::memchr(block, '\0', BLOCK_SIZE);
    const unsigned char* end =
        nul == nullptr ? block + BLOCK_SIZE : static_cast<const unsigned char*>(nul);
    if (last) {
        end = end_before_white_space(block, end);
    }
    size_t length = static_cast<size_t>(end - block);
    line_end_flags flags = flag_line_ends(block, length);
    unsigned char* out = report->buffer + report->used;
    size_t start = 0; // the first byte not yet written
    for (size_t word_start = 0; word_start < length; word_start += WORD_SIZE) {
        // Each flag is the lowest bit of its byte; taking the lowest set bit takes them in order.
        for (uint64_t word = load_first_byte_lowest(flags.at + word_start); word != 0;
             word &= word - 1) {
            size_t line_end = word_start + static_cast<size_t>(std::countr_zero(word) / 8);
            std::memcpy(out, block + start, BLOCK_SIZE);
            out += line_end - start;
            *out++ = '\r';
            *out++ = '\n';
            start = line_end + 1;
        }
    }
    std::memcpy(out, block + start, BLOCK_SIZE);
    out += length - start;
    report->used = static_cast<size_t>(out - report->buffer);
}

void write_message_text(report_stream* report, FILE* messages, int16_t block_count) {
    uint16_t remaining = static_cast<uint16_t>(block_count);
    for (;;) {
        --remaining;
        if (remaining == 0) {
            return;
        }
        if (read_text_block(messages, work_buffer) != 0) {
            fail_closed(report, messages);
        }
        write_text_block(report, work_buffer, remaining == 1);
    }
}

// Room for the header lines of a section (about 320 bytes even if every byte of its fields
// were a line feed).
constexpr size_t HEADER_LINES_ROOM = 512;
constexpr size_t NUMBER_DIGITS = 5;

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

// The header lines are written straight into the report's buffer, line ends as CR LF.
template <size_t N> unsigned char* put_literal(unsigned char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

// Writes `length` bytes of `text`, each line feed as CR LF; a field seldom holds one.
unsigned char* put_text(unsigned char* out, const char* text, size_t length) {
    if (std::memchr(text, '\n', length) == nullptr) {
        std::memcpy(out, text, length);
        return out + length;
    }
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            *out++ = '\r';
        }
        *out++ = static_cast<unsigned char>(text[i]);
    }
    return out;
}

unsigned char* put_number(unsigned char* out, uint16_t number) {
    char digits[NUMBER_DIGITS];
    size_t first = sizeof digits;
    do {
        digits[--first] = static_cast<char>('0' + number % 10);
        number = static_cast<uint16_t>(number / 10);
    } while (number != 0);
    return put_text(out, digits + first, sizeof digits - first);
}

unsigned char* put_field(unsigned char* out, const char* field, size_t width, bool trimmed) {
    return put_text(out, field, field_length(field, width, trimmed));
}

void write_header_lines(report_stream* report, const conference_entry& entry, size_t name_length,
                        const char* user_name, size_t user_name_length) {
    const message_header& header = header_buffer;
    char number[sizeof header.number + 1];
    copy_header_field(number, header.number, sizeof header.number);
    size_t to_length = field_length(header.to, sizeof header.to, true);
    bool to_user =
        to_length == user_name_length && std::memcmp(header.to, user_name, user_name_length) == 0;
    if (report->used + HEADER_LINES_ROOM > REPORT_BUFFER_SIZE) {
        flush_report(report);
    }
    unsigned char* out = report->buffer + report->used;
    out = put_literal(out, "Conference: ");
    out = put_text(out, entry.name, name_length);
    out = put_literal(out, "\r\nMessage:    ");
    out = put_number(out, static_cast<uint16_t>(to_int16(number)));
    out = put_literal(out, "\r\nFrom:       ");
    out = put_field(out, header.from, sizeof header.from, true);
    out = put_literal(out, "\r\nTo:         ");
    out = put_text(out, header.to, to_length);
    if (!to_user) {
        out = put_literal(out, "\t\r\n");
    } else if (header.status == '+') {
        out = put_literal(out, "\t[RECEIVER ONLY]\r\n");
    } else {
        out = put_literal(out, "\t[PUBLIC]\r\n");
    }
    out = put_literal(out, "Subject:    ");
    out = put_field(out, header.subject, sizeof header.subject, true);
    out = put_literal(out, "\r\nDate:       ");
    out = put_field(out, header.date, sizeof header.date, false);
    out = put_literal(out, " ");
    out = put_field(out, header.time, sizeof header.time, false);
    out = put_literal(out, "\r\n\r\n");
    report->used = static_cast<size_t>(out - report->buffer);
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
        console_print("Unable to open required file MESSAGES.DAT.");
        fail_closed(report, nullptr);
    }
    std::setvbuf(file, message_read_buffer, _IOFBF, sizeof message_read_buffer);
    if (read_text_block(file, work_buffer) != 0) {
        console_print("\n\tCan't read Sparkware's copyright message in MESSAGES.DAT.");
        fail_closed(report, file);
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
                console_print("\n\tCan't read message header in MESSAGES.DAT file.");
                console_print("\n\t\tConference: %d [%s]", i, entry.name);
                console_print("\n\t\t Message #: %d", entry.message_count);
                fail_closed(report, file);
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
        console_print("\n\tUnable to write MESSAGES.TXT: %s.", std::strerror(failure));
        end_process(1);
    }
    console_print("\n\nTotal Messages in %s: %u\n", packet_name, counters.total_messages);
}
