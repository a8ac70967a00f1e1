/*
 * Writes the head of the text report: the board, the packet's date and time, the user and the
 * conference count, set between two separator lines. The summary opens the stream itself, so it
 * has to run before anything else is printed to the report.
 */
#include "summary.h"

#include "../platform/platform.h"

namespace {

// It ends every message section, so it goes in as one piece.
constexpr char SEPARATOR[] =
    "\n----------------------------------------------------------------------\n";
// The array holds 70 hyphens, two line feeds and the terminating NUL: 70 + 3 = 73 bytes.
static_assert(sizeof SEPARATOR == SEPARATOR_WIDTH + 3);

} // namespace

void write_separator_line(report_stream* report) {
    constexpr size_t ROOM = 2 * sizeof SEPARATOR;
    report_commit(report, put_literal<SEPARATOR>(report_reserve(report, ROOM)));
}

void write_packet_summary(const packet_info& info, report_stream* report) {
    int fd = create_fresh_file("messages.txt");
    if (fd < 0) {
        fatal("\n\tUnable to open MESSAGES.TXT for output.");
    }
    open_report_stream(report, fd);
    write_separator_line(report);
    report_print(report, "        BBS Name: %s\n", info.bbs_name);
    report_print(report, "    BBS Location: %s\n", info.bbs_location);
    report_print(report, "BBS Phone Number: %s\n", info.bbs_phone);
    report_print(report, "     Packet Date: %s\n", info.packet_date);
    report_print(report, "     Packet Time: %s\n", info.packet_time);
    report_print(report, "       User Name: %s\n\n", info.user_name);
    // A count of 1 takes the singular; 0 and 2 both print "conferences".
    report_print(report, "You have access to %d conference%s.\n", info.conference_count,
                 info.conference_count == 1 ? "" : "s");
    write_separator_line(report);
}
