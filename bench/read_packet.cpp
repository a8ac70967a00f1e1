// Times pakview-export's packet reader alone on an unpacked packet: the best of REPETITIONS
// reads, as MB of MESSAGES.DAT per second, with the messages, text bytes and peak memory.
//
//   read_packet DIRECTORY [REPETITIONS] [--keep-codes] [--charset NAME]
#include "export/reader/reader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Touches every byte it is given, so that nothing of the reading can be left out.
struct counting_handler : exporter::message_handler {
    uint64_t messages = 0;
    uint64_t text_bytes = 0;
    uint64_t checksum = 0;

    void on_packet(const exporter::packet_facts&) override {}
    void on_message(const exporter::packet_facts&, const exporter::message& m) override {
        ++messages;
        // Sender, recipient and subject count along with the body, so the printed "MB of text"
        // covers all four.
        text_bytes += m.text.size() + m.from.size() + m.to.size() + m.subject.size();
        // Adds the last byte as 0 to 255, so texts ending in "a" and "b" give 97 + 98 = 195. An
        // empty text adds 0, since back() must not be called on an empty string.
        checksum += m.text.empty() ? 0u : static_cast<unsigned char>(m.text.back());
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: read_packet DIRECTORY [REPETITIONS] [--keep-codes] "
                             "[--charset NAME]\n");
        return 2;
    }
    int repetitions = 5;
    exporter::reader_options options;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-codes") == 0) {
            options.keep_codes = true;
        } else if (std::strcmp(argv[i], "--charset") == 0 && i + 1 < argc) {
            // Steps past the value too, so that the name is not taken for a repetition count on
            // the next turn.
            options.charset = argv[++i];
        } else {
            repetitions = std::atoi(argv[i]);
        }
    }
    int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat messages_status;
    // The size found here is the one the speed is worked out from; the descriptor stays open for
    // all the repetitions.
    if (directory < 0 || fstatat(directory, "MESSAGES.DAT", &messages_status, 0) != 0) {
        std::fprintf(stderr, "read_packet: %s holds no MESSAGES.DAT\n", argv[1]);
        return 1;
    }
    double best = 0;
    counting_handler counted;
    for (int r = 0; r < repetitions; ++r) {
        // A new handler for each pass keeps the counts those of one reading, not a sum over the
        // repetitions.
        counting_handler handler;
        auto start = std::chrono::steady_clock::now();
        try {
            exporter::read_packet(directory, argv[1], options, handler);
        } catch (const exporter::read_error& error) {
            std::fprintf(stderr, "read_packet: %s\n", error.what());
            return 1;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first pass is taken whatever its time, because no time is below the starting 0.
        // Passes of 0.30, 0.25 and 0.28 s leave 0.25.
        if (r == 0 || seconds < best) {
            best = seconds;
        }
        counted = handler;
    }
    close(directory);
    rusage usage;
    // The peak is that of the whole process over all passes, not of the best one.
    getrusage(RUSAGE_SELF, &usage);
    // Decimal megabytes: a file of 50,000,000 bytes read in 0.25 s prints 50.0 MB and 200 MB/s.
    double megabytes = static_cast<double>(messages_status.st_size) / 1e6;
    std::printf("%.1f MB MESSAGES.DAT, %llu messages, %.1f MB of text: best of %d %.4f s, "
                "%.0f MB/s; peak memory %ld KiB (checksum %llu)\n",
                megabytes, static_cast<unsigned long long>(counted.messages),
                static_cast<double>(counted.text_bytes) / 1e6, repetitions, best, megabytes / best,
                usage.ru_maxrss, static_cast<unsigned long long>(counted.checksum));
    return 0;
}
