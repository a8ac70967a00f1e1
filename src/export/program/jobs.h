// The jobs: each takes the next input, unpacks it into a private temporary directory (a
// directory input is read in place), reads it through the format's packet handler into a chunk
// of a bounded size and hands that to the ordered output.
#pragma once

#include "cleanup.h"
#include "command_line.h"
#include "inputs.h"
#include "ordered_output.h"
#include "reporter.h"
#include "services.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// What the ordered output moves: a format's chunk, which only the format knows; none when not
// even an empty one could be made.
struct chunk_box {
    std::unique_ptr<packet_chunk> chunk;
    void clear() {
        if (chunk) {
            chunk->clear();
        }
    }
};

struct job_context {
    const std::vector<input>& inputs;
    const export_services& services;
    output_format& format;
    reader_options reading; // as the format asks for them
    ordered_output<chunk_box>& output;
    reporter& report;
    cleanup_registry& registry;
    std::string temporary_base;
    size_t chunk_limit;                    // the size at which a job hands its chunk on
    std::atomic<size_t>& cleanup_failures; // temporary directories that could not be removed
};

// Runs `jobs` jobs (this thread among them) until every input has been taken or the output
// failed; returns when all have ended.
void run_jobs(const job_context& context, size_t jobs);

} // namespace exporter
