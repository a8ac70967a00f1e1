// The command line of pakview-export: its options, read with getopt_long.
#pragma once

#include "../formats/format_table.h"
#include "../reader/reader.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace exporter {

// More jobs than this only cost threads: the output is the same for every number.
constexpr size_t MAX_JOBS = 256;

struct export_options {
    const format_entry* format = &format_table().front();
    std::string output; // "" for standard output
    reader_options reading;
    size_t jobs = 1;
    bool quiet = false;
    bool unique = false; // each message once
    std::vector<std::string> inputs;
};

struct command_line {
    enum class action { run, help, version, refuse };
    action what = action::run;
    export_options options;
    std::string error; // for refuse: the line to show, without the program's name
    bool hint = true;  // for refuse: point to --help after the line
};

// Reads the arguments; a usage error gives action::refuse. `charset_known` tells whether a
// --charset name can be used. Not thread-safe (getopt).
command_line parse_command_line(int argc, char** argv,
                                const std::function<bool(const std::string&)>& charset_known);

// The number of processors this process may run on, at least 1.
size_t processor_count();

// What --help prints.
std::string help_text();

} // namespace exporter
