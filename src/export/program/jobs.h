// The jobs: each takes the next input, unpacks it into a private temporary directory (a
// directory input is read in place), reads it with the format's writer into its bounded buffer
// and hands that to the ordered output.
#pragma once

#include "cleanup.h"
#include "command_line.h"
#include "inputs.h"
#include "ordered_output.h"
#include "reporter.h"
#include "services.h"
#include "site_output.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace exporter {

struct job_context {
    const std::vector<input>& inputs;
    const export_options& options;
    const export_services& services;
    ordered_output<std::string>& output;
    reporter& report;
    cleanup_registry& registry;
    std::string temporary_base;
    size_t buffer_limit;                   // bytes a job collects before it hands them on
    std::atomic<size_t>& cleanup_failures; // temporary directories that could not be removed
    site_output* site = nullptr;           // the html format's site; null for the others
};

// Runs `jobs` jobs (this thread among them) until every input has been taken or the output
// failed; returns when all have ended.
void run_jobs(const job_context& context, size_t jobs);

} // namespace exporter
