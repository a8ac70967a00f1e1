// The input as the packet's CONTROL.DAT.
#include "fuzz_support.h"
#include "packet/control_file.h"

#include <cstdlib>
#include <cstring>

namespace {

packet_info info;
conference_table table;

void read_stage() {
    read_control_file(info, table);
}

bool terminated(const char* field, size_t capacity) {
    return std::memchr(field, '\0', capacity) != nullptr;
}

// What the summary and the conversion rely on: every field a string within its capacity.
bool well_formed() {
    if (!terminated(info.bbs_name, sizeof info.bbs_name) ||
        !terminated(info.bbs_location, sizeof info.bbs_location) ||
        !terminated(info.bbs_phone, sizeof info.bbs_phone) ||
        !terminated(info.packet_date, sizeof info.packet_date) ||
        !terminated(info.packet_time, sizeof info.packet_time) ||
        !terminated(info.user_name, sizeof info.user_name) || table.used < 0 ||
        table.used > CONFERENCE_CAPACITY) {
        return false;
    }
    for (int i = 0; i < table.used; ++i) {
        const conference_entry& entry = table.entries[i];
        if (!terminated(entry.name, sizeof entry.name) || entry.message_count != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_prepare("fuzz_control");
    fuzz_begin_files();
    fuzz_add_file("control.dat", data, size);
    // Left over from the last input, so that a field the reader fails to set shows.
    std::memset(&info, 0xA5, sizeof info);
    int status = fuzz_run(read_stage);
    fuzz_end_files();
    if (status == FUZZ_RUN_COMPLETED && !well_formed()) {
        std::abort();
    }
    return 0;
}
