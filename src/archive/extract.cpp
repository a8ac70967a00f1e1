#include "../platform/platform.h"
#include "archive.h"

#include <cstring>
#include <fcntl.h>

namespace {

// Room for any path the system accepts, which detection has already opened, and the
// longest template around it.
constexpr size_t COMMAND_BUFFER_SIZE = 4096 + 32;

struct extractor_template {
    archive_kind kind;
    char option; // NO_OPTION: whatever the option holds
    const char* text;
};

// The first row that matches kind and option wins.
const extractor_template TEMPLATES[] = {
    {ARCHIVE_ARC, NO_OPTION, "arc x ..\\%s >nul"},
    {ARCHIVE_ZOO, NO_OPTION, "zoo x ..\\%s >nul"},
    {ARCHIVE_ARJ, NO_OPTION, "arj x ..\\%s >nul"},
    {ARCHIVE_LHARC, NO_OPTION, "lharc x ..\\%s >nul"},
    {ARCHIVE_LHA, NO_OPTION, "lha x ..\\%s >nul"},
    {ARCHIVE_ZIP, 'U', "unzip ..\\%s >nul"},
    {ARCHIVE_ZIP, NO_OPTION, "pkunzip ..\\%s >nul"},
};

const char* find_template(archive_kind kind, char option) {
    for (const extractor_template& row : TEMPLATES) {
        if (row.kind == kind && (row.option == NO_OPTION || row.option == option)) {
            return row.text;
        }
    }
    return nullptr;
}

// Unpacking takes a small fraction of this even at a thousand to one; an archiver that
// spins on a hostile member name is stopped instead of hanging the run.
constexpr long CPU_SECONDS_BASE = 3;
constexpr long CPU_SECONDS_PER_MEGABYTE = 2;

long processor_time_budget(int packet) {
    long long size = descriptor_size(packet);
    long long megabytes = size < 0 ? 0 : (size + (1 << 20) - 1) >> 20;
    return CPU_SECONDS_BASE + static_cast<long>(megabytes) * CPU_SECONDS_PER_MEGABYTE;
}

} // namespace

bool form_extract_command(archive_kind kind, char option, const char* packet_name, char* line,
                          size_t size, size_t* name_begin, size_t* name_length) {
    const char* text = find_template(kind, option);
    if (text == nullptr) {
        return false;
    }
    const char* slot = std::strstr(text, "%s");
    size_t before = static_cast<size_t>(slot - text);
    // Seen from the work directory the packet is in the parent, unless it was named from the
    // root.
    if (is_absolute_path(packet_name)) {
        before -= std::strlen("..\\");
    }
    size_t length = std::strlen(packet_name);
    const char* after = slot + 2;
    if (before + length + std::strlen(after) >= size) {
        return false;
    }
    std::memcpy(line, text, before);
    std::memcpy(line + before, packet_name, length);
    std::strcpy(line + before + length, after);
    *name_begin = before;
    *name_length = length;
    return true;
}

int run_extractor(int packet, archive_kind kind, char option, const char* packet_name,
                  int directory, bool quiet, command_watch* watch) {
    char line[COMMAND_BUFFER_SIZE];
    size_t name_begin = 0;
    size_t name_length = 0;
    if (!form_extract_command(kind, option, packet_name, line, sizeof line, &name_begin,
                              &name_length)) {
        return COMMAND_NOT_STARTED;
    }
    command_context context{
        directory, name_begin, name_length, packet, processor_time_budget(packet), quiet, watch};
    return run_command_line(line, context);
}

const char* extractor_programs(archive_kind kind, char option) {
    const char* text = find_template(kind, option);
    return text == nullptr ? nullptr : archiver_programs(text);
}
