// A whole unpacked packet through the run's stages, from CONTROL.DAT to the last message.
//
// The input holds the packet's files one after another, cut at FILE_SEPARATOR: the first
// piece is CONTROL.DAT, the second MESSAGES.DAT, each further one (at most INDEX_FILE_LIMIT)
// an index file, its name up to the first line feed and then its records. A file whose piece
// is absent is missing; an index piece whose name is not a plain short file name is skipped.
// A MESSAGES.DAT piece that begins with the line "repeat N" stands for its first block once and
// then the rest N times (up to MESSAGES_FILE_LIMIT bytes), so that a small input can outgrow
// the program's buffers. The files are read from the input where it stands (fuzz_add_file), and
// the report goes to /dev/null.
#include "fuzz_support.h"
#include "packet/index_file.h"
#include "platform/platform.h"
#include "run/run.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr char FILE_SEPARATOR[] = "\n==file==\n";
constexpr size_t SEPARATOR_SIZE = sizeof FILE_SEPARATOR - 1;
constexpr int INDEX_FILE_LIMIT = 8;
constexpr size_t INDEX_NAME_SIZE = 16;
// Past the report's buffer of the fuzz build several times over, and no further: every byte
// costs tens of nanoseconds under the sanitizers, and large inputs slow the fuzzing down.
constexpr size_t MESSAGES_FILE_LIMIT = 8 << 10;

run_state state;
// The index pass again, over the conferences that the run read, for what a conversion that
// completed is expected to have written.
conference_table counted;
uint16_t indexed_messages;

void count_indexed_messages() {
    counted.used = state.table.used;
    for (int i = 0; i < counted.used; ++i) {
        counted.entries[i].number = state.table.entries[i].number;
    }
    index_conferences(counted);
    indexed_messages = 0;
    for (int i = 0; i < counted.used; ++i) {
        indexed_messages =
            static_cast<uint16_t>(indexed_messages + counted.entries[i].message_count);
    }
}

void run_stages() {
    state.counters = message_counters{0, 0};
    state.packet_name = "FUZZ.QWK";
    convert_packet(state);
}

// Letters, digits, dots and hyphens only: a short plain name, as a packet member has.
bool take_index_name(const uint8_t* piece, size_t size, char* name, size_t* name_length) {
    size_t n = 0;
    while (n < size && piece[n] != '\n') {
        unsigned char c = piece[n];
        bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || (c == '.' && n > 0);
        if (!allowed || n + 1 >= INDEX_NAME_SIZE) {
            return false;
        }
        name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
    *name_length = n;
    return n > 0 && n < size;
}

void add_index_piece(const uint8_t* piece, size_t size) {
    char name[INDEX_NAME_SIZE];
    size_t length;
    if (take_index_name(piece, size, name, &length)) {
        fuzz_add_file(name, piece + length + 1, size - length - 1);
    }
}

void add_packet_files(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    const uint8_t* end = data + size;
    const uint8_t* piece = data;
    for (int number = 0; number < 2 + INDEX_FILE_LIMIT; ++number) {
        const void* found =
            memmem(piece, static_cast<size_t>(end - piece), FILE_SEPARATOR, SEPARATOR_SIZE);
        const uint8_t* piece_end = found == nullptr ? end : static_cast<const uint8_t*>(found);
        size_t piece_size = static_cast<size_t>(piece_end - piece);
        if (number == 0) {
            fuzz_add_file("CONTROL.DAT", piece, piece_size);
        } else if (number == 1) {
            fuzz_add_repeating_file("MESSAGES.DAT", piece, piece_size, MESSAGES_FILE_LIMIT);
        } else {
            add_index_piece(piece, piece_size);
        }
        if (found == nullptr) {
            return;
        }
        piece = piece_end + SEPARATOR_SIZE;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_prepare("fuzz_conversion");
    fuzz_begin_files();
    add_packet_files(data, size);
    // Every message that the index files count is written, or the run fails.
    if (fuzz_run(run_stages) == FUZZ_RUN_COMPLETED &&
        (fuzz_run(count_indexed_messages) != FUZZ_RUN_COMPLETED ||
         state.counters.total_messages != indexed_messages)) {
        std::abort();
    }
    fuzz_end_files();
    return 0;
}
