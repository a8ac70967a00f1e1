// CONTROL.DAT is read as a DOS text file: CR LF reads as LF, the first Ctrl-Z ends the file,
// and each read takes at most 128 characters, so a longer line comes in pieces that each count
// as a line of the layout.
#include "control_file.h"

#include "../platform/platform.h"
#include "text_fields.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int LINE_READ_LIMIT = 129;
constexpr int DATE_TIME_SIZE = 26;
constexpr int NOTHING_HELD = -2;

struct text_reader {
    FILE* file;
    bool ended;
    int held; // a byte read ahead after a carriage return, or NOTHING_HELD
};

int next_text_byte(text_reader& reader) {
    if (reader.ended) {
        return EOF;
    }
    int c = reader.held;
    if (c == NOTHING_HELD) {
        c = getc(reader.file);
    } else {
        reader.held = NOTHING_HELD;
    }
    if (c == EOF || c == EOF_MARK) {
        reader.ended = true;
        return EOF;
    }
    if (c == '\r') {
        int after = getc(reader.file);
        if (after == '\n') {
            return '\n';
        }
        reader.held = after;
    }
    return c;
}

// Reads up to `limit` - 1 bytes, through the first line feed, into `line` and terminates it.
// Returns false when the file has ended before a byte was read.
bool read_line(text_reader& reader, char* line, int limit) {
    int length = 0;
    while (length < limit - 1) {
        int c = next_text_byte(reader);
        if (c == EOF) {
            break;
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    line[length] = '\0';
    return length > 0;
}

bool read_trimmed_line(text_reader& reader, char* line) {
    if (!read_line(reader, line, LINE_READ_LIMIT)) {
        line[0] = '\0';
        return false;
    }
    trim_trailing_space(line);
    return true;
}

// The conversion of a number line: white space, a sign, then at least one digit.
bool read_conference_number(const char* line, int16_t* number) {
    const char* next = skip_leading_space(line);
    if (*next == '-' || *next == '+') {
        ++next;
    }
    if (*next < '0' || *next > '9') {
        return false;
    }
    *number = to_int16(skip_leading_space(line));
    return true;
}

} // namespace

void read_control_file(packet_info& info, conference_table& table) {
    text_reader reader{open_packet_file("control.dat"), false, NOTHING_HELD};
    if (reader.file == nullptr) {
        fatal("\n\tRequired file CONTROL.DAT not found.");
    }
    char line[LINE_BUFFER_SIZE];
    info = packet_info{};
    table.used = 0;

    read_trimmed_line(reader, line);
    copy_cut(info.bbs_name, line, sizeof info.bbs_name);
    if (read_trimmed_line(reader, line)) {
        copy_cut(info.bbs_location, line[0] == '\0' ? "Not provided." : line,
                 sizeof info.bbs_location);
    }
    read_trimmed_line(reader, line);
    copy_cut(info.bbs_phone, line, sizeof info.bbs_phone);
    read_trimmed_line(reader, line);
    read_trimmed_line(reader, line);

    char date_time[DATE_TIME_SIZE];
    read_trimmed_line(reader, line);
    copy_cut(date_time, line, DATE_TIME_SIZE);
    copy_cut(info.packet_date, date_time, sizeof info.packet_date);
    copy_cut(info.packet_time, std::strlen(date_time) > 11 ? date_time + 11 : "",
             sizeof info.packet_time);

    read_trimmed_line(reader, line);
    copy_cut(info.user_name, line, sizeof info.user_name);
    for (int skipped = 0; skipped < 3; ++skipped) {
        read_trimmed_line(reader, line);
    }
    read_trimmed_line(reader, line);
    info.conference_count = to_int16(line);

    while (table.used < CONFERENCE_CAPACITY) {
        int16_t number;
        if (!read_trimmed_line(reader, line) || line[0] == '\0' ||
            !read_conference_number(line, &number)) {
            break;
        }
        if (!read_trimmed_line(reader, line)) {
            std::fclose(reader.file);
            fatal("\n\tCorrupted conference name in CONTROL.DAT.");
        }
        conference_entry& entry = table.entries[table.used++];
        entry.number = number;
        entry.message_count = 0;
        copy_cut(entry.name, skip_leading_space(line), sizeof entry.name);
    }
    std::fclose(reader.file);
}
