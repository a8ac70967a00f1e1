// Runs the conversion stages of a pakview run, and nothing else, on an unpacked packet
// directory: no archiver, no copy out, no clean-up. The report is left there as messages.txt.
#include "platform/platform.h"
#include "run/run.h"

#include <cstdio>

namespace {

run_state state; // too large for the stack, as in the program's own run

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
    state.packet_name = argv[1];
    convert_packet(state);
    return 0;
}
