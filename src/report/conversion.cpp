#include "conversion.h"

#include "../packet/message_file.h"
#include "../packet/text_fields.h"
#include "../platform/platform.h"
#include "summary.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t MESSAGE_READ_BUFFER_SIZE = 65536;

char message_read_buffer[MESSAGE_READ_BUFFER_SIZE];
unsigned char work_buffer[LINE_BUFFER_SIZE];

// Every failure closes both files, the report kept as far as it was written.
[[noreturn]] void fail_closed(report_stream* report, FILE* messages) {
    close_report(report);
    if (messages != nullptr) {
        std::fclose(messages);
    }
    end_process(1);
}

// Writes the block up to its first NUL, each line mark and line feed as CR LF.
void write_text_block(report_stream* report, const unsigned char* block) {
    if (report->used + 2 * BLOCK_SIZE > REPORT_BUFFER_SIZE) {
        flush_report(report);
    }
    unsigned char* out = report->buffer + report->used;
    for (const unsigned char* in = block; *in != '\0'; ++in) {
        unsigned char c = *in;
        if (c == LINE_END_MARK || c == '\n') {
            *out++ = '\r';
            c = '\n';
        }
        *out++ = c;
    }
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
        work_buffer[BLOCK_SIZE] = '\0';
        if (remaining == 1) {
            trim_trailing_space(reinterpret_cast<char*>(work_buffer));
        }
        write_text_block(report, work_buffer);
    }
}

void write_message_section(report_stream* report, FILE* messages, const char* conference_name,
                           const char* user_name, message_counters& counters) {
    char* field = reinterpret_cast<char*>(work_buffer);
    const message_header& header = header_buffer;
    // Every field leaves header_buffer before the first text block overwrites the buffer.
    report_print(report, "Conference: %s\n", conference_name);
    copy_header_field(field, header.number, sizeof header.number);
    report_print(report, "Message:    %u\n", static_cast<uint16_t>(to_int16(field)));
    ++counters.messages_written;
    copy_header_field(field, header.from, sizeof header.from);
    trim_trailing_space(field);
    report_print(report, "From:       %s\n", field);
    copy_header_field(field, header.to, sizeof header.to);
    trim_trailing_space(field);
    report_print(report, "To:         %s\t", field);
    if (std::strcmp(field, user_name) != 0) {
        report_print(report, "\n");
    } else if (header.status == '+') {
        report_print(report, "[RECEIVER ONLY]\n");
    } else {
        report_print(report, "[PUBLIC]\n");
    }
    copy_header_field(field, header.subject, sizeof header.subject);
    trim_trailing_space(field);
    report_print(report, "Subject:    %s\n", field);
    char date[sizeof header.date + 1];
    char time[sizeof header.time + 1];
    copy_header_field(date, header.date, sizeof header.date);
    copy_header_field(time, header.time, sizeof header.time);
    report_print(report, "Date:       %s %s\n\n", date, time);
    copy_header_field(field, header.block_count, sizeof header.block_count);
    write_message_text(report, messages, to_int16(field));
    write_separator_line(report);
}

} // namespace

void convert_messages(report_stream* report, const packet_info& info, conference_table& table,
                      const char* packet_name, message_counters& counters) {
    FILE* messages = open_packet_file("messages.dat");
    if (messages == nullptr) {
        console_print("Unable to open required file MESSAGES.DAT.");
        fail_closed(report, nullptr);
    }
    std::setvbuf(messages, message_read_buffer, _IOFBF, sizeof message_read_buffer);
    if (read_text_block(messages, work_buffer) != 0) {
        console_print("\n\tCan't read Sparkware's copyright message in MESSAGES.DAT.");
        fail_closed(report, messages);
    }
    for (int16_t i = 0; i < table.used; ++i) {
        conference_entry& entry = table.entries[i];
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
            if (read_header_record(messages) != 0) {
                console_print("\n\tCan't read message header in MESSAGES.DAT file.");
                console_print("\n\t\tConference: %d [%s]", i, entry.name);
                console_print("\n\t\t Message #: %d", entry.message_count);
                fail_closed(report, messages);
            }
            write_message_section(report, messages, entry.name, info.user_name, counters);
        }
    }
    counters.total_messages =
        static_cast<uint16_t>(counters.total_messages + counters.messages_written);
    int failure = close_report(report);
    std::fclose(messages);
    if (failure != 0) {
        // A report cut short must not pass for a complete one.
        console_print("\n\tUnable to write MESSAGES.TXT: %s.", std::strerror(failure));
        end_process(1);
    }
    console_print("\n\nTotal Messages in %s: %u\n", packet_name, counters.total_messages);
}
