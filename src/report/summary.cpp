#include "summary.h"

#include "../platform/platform.h"

#include <cstring>

namespace {

report_stream the_report;

// The separator as it stands in the file, CR LF line ends included: it ends every message
// section, so it goes into the report in one piece.
struct separator_text {
    char bytes[SEPARATOR_WIDTH + 4];
};

constexpr separator_text make_separator() {
    separator_text separator{};
    separator.bytes[0] = '\r';
    separator.bytes[1] = '\n';
    for (int i = 0; i < SEPARATOR_WIDTH; ++i) {
        separator.bytes[2 + i] = '-';
    }
    separator.bytes[SEPARATOR_WIDTH + 2] = '\r';
    separator.bytes[SEPARATOR_WIDTH + 3] = '\n';
    return separator;
}

constexpr separator_text SEPARATOR = make_separator();

} // namespace

void write_separator_line(report_stream* report) {
    if (report->used + sizeof SEPARATOR.bytes > REPORT_BUFFER_SIZE) {
        flush_report(report);
    }
    std::memcpy(report->buffer + report->used, SEPARATOR.bytes, sizeof SEPARATOR.bytes);
    report->used += sizeof SEPARATOR.bytes;
}

report_stream* write_packet_summary(const packet_info& info) {
    int fd = create_fresh_file("messages.txt");
    if (fd < 0) {
        console_print("\n\tUnable to open MESSAGES.TXT for output.");
        end_process(1);
    }
    report_stream* report = &the_report;
    open_report_stream(report, fd);
    write_separator_line(report);
    report_print(report, "        BBS Name: %s\n", info.bbs_name);
    report_print(report, "    BBS Location: %s\n", info.bbs_location);
    report_print(report, "BBS Phone Number: %s\n", info.bbs_phone);
    report_print(report, "     Packet Date: %s\n", info.packet_date);
    report_print(report, "     Packet Time: %s\n", info.packet_time);
    report_print(report, "       User Name: %s\n\n", info.user_name);
    report_print(report, "You have access to %d conference%s.\n", info.conference_count,
                 info.conference_count == 1 ? "" : "s");
    write_separator_line(report);
    return report;
}
