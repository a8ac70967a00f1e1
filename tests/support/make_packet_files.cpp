// Writes the sample packet's files into the directory named on the command line.
#include "sample_packet.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_packet_files DIRECTORY\n");
        return 2;
    }
    write_packet_files(argv[1], sample_packet());
    return 0;
}
