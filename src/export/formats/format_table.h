// The table of formats: the one place that names them, with what the command line and the run
// need to know of each before they make it.
#pragma once

#include "format.h"

#include <memory>
#include <span>
#include <string_view>

namespace exporter {

// What -o names for a format: a file (or what stands for one: a FIFO, a device, standard
// output), or a directory.
enum class output_place { file, directory };

struct format_entry {
    std::string_view name;
    bool needs_output;  // -o is required: it cannot go to standard output
    output_place place; // what -o names
    bool takes_unique;  // --unique means something to it (each message once)
    std::unique_ptr<output_format> (*make)(const format_settings& settings);
};

// Every format, the default first: the one place that names them.
std::span<const format_entry> format_table();
// The format called `name`; null for none.
const format_entry* find_format(std::string_view name);

} // namespace exporter
