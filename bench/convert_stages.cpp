// Runs the conversion stages of a pakview run, and nothing else, on an unpacked packet
// directory: no archiver, no copy out, no clean-up. The report is left there as messages.txt.
#include "packet/control_file.h"
#include "packet/index_file.h"
#include "platform/platform.h"
#include "report/conversion.h"
#include "report/summary.h"

#include <cstdio>

namespace {

// Too large for the stack, as in the program's own run.
packet_info info;
conference_table table;

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: convert_stages PACKET_DIRECTORY\n");
        return 2;
    }
    if (!change_directory(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    message_counters counters{0, 0};
    read_control_file(info, table);
    report_stream* report = write_packet_summary(info);
    index_conferences(table);
    convert_messages(report, info, table, argv[1], counters);
    return 0;
}
