/*
 * Derives message counts from the length of index files. index_conferences goes through the used
 * entries, count_index_records opens and closes each one's file, and count_index_stream does the
 * counting.
 */
#include "index_file.h"

#include "../platform/platform.h"

#include <cstdio>

namespace {

constexpr int INDEX_NAME_SIZE = 16;
constexpr int BLANKING_WIDTH = 30;

} // namespace

uint16_t count_index_stream(FILE* file) {
    uint16_t count = 0;
    // Once the end (or a read error) is met, every further byte is 0x1A: no more reading.
    bool ended = false;
    for (;;) {
        bool all_end_marks = true;
        for (int i = 0; i < NDX_RECORD_SIZE; ++i) {
            int c = ended ? EOF : getc_unlocked(file);
            if (c == EOF) {
                ended = true;
                c = EOF_MARK;
            }
            all_end_marks = all_end_marks && c == EOF_MARK;
        }
        // Twelve bytes with no mark among them count as 3: two full records, then two bytes filled
        // up with marks. The fourth pass sees marks alone and ends the loop.
        if (all_end_marks) {
            break;
        }
        ++count;
    }
    return count;
}

int16_t count_index_records(int16_t number) {
    char name[INDEX_NAME_SIZE];
    std::snprintf(name, sizeof name, "%03d.ndx", number);
    FILE* file = open_packet_file(name);
    if (file == nullptr) {
        return 0;
    }
    console_print("%03d\b\b\b", number);
    uint16_t count = count_index_stream(file);
    std::fclose(file);
    return static_cast<int16_t>(count);
}

void index_conferences(conference_table& table) {
    console_print("Indexing conference: ");
    for (int i = 0; i < table.used; ++i) {
        table.entries[i].message_count = count_index_records(table.entries[i].number);
    }
    // The prompt takes 21 columns and a three-digit number 3 more, so 30 blanks cover them.
    console_put('\r');
    for (int i = 0; i < BLANKING_WIDTH; ++i) {
        console_put(' ');
    }
}
