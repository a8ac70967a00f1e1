/*
 * Turns a packet's kind and option into an archiver's command line and runs it. run_extractor goes
 * through the choices in the table's order, has form_extract_command build each argument vector
 * and runs the first program that find_program locates. The open packet serves throughout: its
 * number forms the /dev/fd path and its size sets the processor time.
 */
#include "../platform/platform.h"
#include "archive.h"

#include <cstdio>

namespace {

// Unpacking takes a small fraction of this even at a thousand to one; an archiver that
// spins on a hostile member name is stopped instead of hanging the run.
constexpr long CPU_SECONDS_BASE = 3;
constexpr long CPU_SECONDS_PER_MEGABYTE = 2;

// Sizes round up to whole megabytes of 1 << 20 bytes: a single byte gives 3 + 1 * 2 = 5 seconds.
// An empty packet, or one whose size comes back negative, gets the base of 3.
long processor_time_budget(int packet) {
    long long size = descriptor_size(packet);
    long long megabytes = size < 0 ? 0 : (size + (1 << 20) - 1) >> 20;
    return CPU_SECONDS_BASE + static_cast<long>(megabytes) * CPU_SECONDS_PER_MEGABYTE;
}

} // namespace

bool form_extract_command(archive_kind kind, char option, int choice, int packet,
                          extract_command* command) {
    const extractor_entry* entry = find_extractor(kind, option);
    if (entry == nullptr || packet < 0 || choice < 0 || choice >= ARCHIVER_CHOICES_CAPACITY ||
        entry->programs[choice].name == nullptr) {
        return false;
    }
    const archiver_program& program = entry->programs[choice];
    int length = std::snprintf(command->packet, sizeof command->packet, "/dev/fd/%d%s", packet,
                               program.packet_suffix);
    // snprintf returns the length it needed, so 32 or more means that the path was cut short.
    if (length < 0 || static_cast<size_t>(length) >= sizeof command->packet) {
        return false;
    }
    int count = 0;
    command->arguments[count++] = program.name;
    for (const char* word : program.options) {
        if (word != nullptr) {
            command->arguments[count++] = word;
        }
    }
    // The name, at most four options, the packet and the null fill at most the 7 slots of the
    // array.
    command->arguments[count++] = command->packet;
    command->arguments[count] = nullptr;
    command->program = &program;
    return true;
}

int run_extractor(int packet, archive_kind kind, char option, int directory, bool quiet,
                  command_watch* watch) {
    extract_command command;
    // The loop ends at an unused entry or past the last choice. Once a program is found its result
    // is final, even a failure.
    for (int choice = 0; form_extract_command(kind, option, choice, packet, &command); ++choice) {
        char path[PROGRAM_PATH_SIZE];
        if (find_program(command.program->name, path, sizeof path)) {
            program_context context{directory};
            context.shared_file = packet;
            context.cpu_seconds = processor_time_budget(packet);
            context.null_output = true;
            context.quiet = quiet;
            context.temp_variable = command.program->temp_variable;
            context.watch = watch;
            return run_confined_program(path, command.arguments, context);
        }
    }
    return COMMAND_NOT_STARTED;
}
