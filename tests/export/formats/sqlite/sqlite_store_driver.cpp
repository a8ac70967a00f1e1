// Stores packets in a loop until it is killed, for the tests that kill an import midway: packet
// k, from FIRST on, holds MESSAGES messages; packets share transactions committed every BATCH
// milliseconds, and once one is committed with packet k, "k" and a line end go to standard
// output.
//
//   sqlite_store_driver DATABASE FIRST MESSAGES BATCH
#include "sqlite_fixture.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace sqlite_fixture;

int main(int argc, char** argv) {
    if (argc != 5) {
        return 2;
    }
    exporter::store_options options;
    options.batch = std::chrono::milliseconds(std::atoi(argv[4]));
    exporter::sqlite_store store(argv[1], options);
    int messages = std::atoi(argv[3]);
    std::string filler;
    for (int w = 0; w < 200; ++w) {
        filler += " word" + std::to_string(w);
    }
    for (int k = std::atoi(argv[2]);; ++k) {
        store.begin_packet(facts("P" + std::to_string(k)), "P" + std::to_string(k) + ".QWK",
                           sha(k));
        for (int i = 1; i <= messages; ++i) {
            store.add_message(note(i, "packet " + std::to_string(k) + " modem" + filler));
        }
        if (!store.commit_packet()) {
            continue;
        }
        std::string line = std::to_string(k) + "\n";
        if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return 1;
        }
    }
}
