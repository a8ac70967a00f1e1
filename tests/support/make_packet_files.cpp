// Writes the files of a bundled example packet into the directory named on the command line:
// the classic sample, or with "current" the packet of current BBS software.
#include "current_packet.h"
#include "sample_packet.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2) {
        write_packet_files(argv[1], sample_packet());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[2], "current") == 0) {
        write_packet_file_list(argv[1], current_packet_files(current_sample_packet()));
        return 0;
    }
    std::fprintf(stderr, "usage: make_packet_files DIRECTORY [current]\n");
    return 2;
}
