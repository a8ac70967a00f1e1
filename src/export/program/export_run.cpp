#include "export_run.h"

#include "../formats/error_text.h"
#include "cleanup.h"
#include "command_line.h"
#include "inputs.h"
#include "jobs.h"
#include "ordered_output.h"
#include "output_place.h"
#include "reporter.h"
#include "signals.h"
#include "work_directory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#ifndef PAKVIEW_VERSION
#error "PAKVIEW_VERSION must be the project's version"
#endif

namespace exporter {

namespace {

// What the jobs' chunks and parked packets may hold together, at most.
constexpr size_t BUFFER_BUDGET = 8u << 20;
constexpr size_t MIN_BUFFER = 64u << 10;
constexpr size_t MAX_BUFFER = 256u << 10;

// The in-order side: each packet's chunks to the format, then its end; its line, if any, on
// standard error, and the progress.
class format_sink final : public ordered_output<chunk_box>::sink {
  public:
    format_sink(output_format& format, reporter& report, const std::vector<input>& inputs)
        : format_(format), report_(report), inputs_(inputs) {}

    bool write(size_t index, chunk_box& chunk) override {
        return !chunk.chunk || format_.write(index, *chunk.chunk);
    }

    void end(size_t index, const packet_end& how) override {
        std::string line = format_.end(index, how);
        if (!line.empty()) {
            ++failures_;
            report_.error(inputs_[index].path + ": " + line);
        }
        messages_ += how.keep ? how.messages : 0;
        if (how.keep && how.board_only && format_.keeps_boards()) {
            ++boards_;
        }
        report_withdrawn();
        size_t next = index + 1;
        report_.inputs_done(next, next < inputs_.size() ? inputs_[next].path : "");
    }

    // Packets that the format lost after it had stored them fail now.
    void report_withdrawn() {
        for (const withdrawn_packet& w : format_.withdrawn()) {
            ++failures_;
            report_.error(inputs_[w.index].path + ": " + w.line);
        }
    }

    // Read once the jobs have ended.
    size_t failures() const { return failures_; }
    uint64_t messages() const { return messages_; }
    size_t boards() const { return boards_; }

  private:
    output_format& format_;
    reporter& report_;
    const std::vector<input>& inputs_;
    size_t failures_ = 0;
    uint64_t messages_ = 0;
    size_t boards_ = 0; // packets without messages that the output keeps all the same
};

void show_usage_error(const command_line& line) {
    std::string text = "pakview-export: " + visible(line.error) + "\n";
    if (line.hint) {
        text += "Try 'pakview-export --help' for more information.\n";
    }
    std::fputs(text.c_str(), stderr);
}

// Every input failed before it gave a message or a board that the output keeps: nothing was
// read that an earlier output lacks.
bool nothing_read(size_t inputs, size_t failures, uint64_t messages, size_t boards) {
    return inputs > 0 && failures == inputs && messages == 0 && boards == 0;
}

int export_inputs(const export_options& options, const export_services& services,
                  cleanup_registry& registry, reporter& report) {
    std::vector<input> inputs = expand_inputs(options.inputs);
    const format_entry& entry = *options.format;
    std::string conflict = entry.place == output_place::directory
                               ? directory_output_conflict(options.output, inputs)
                               : file_output_conflict(options.output, inputs);
    if (!conflict.empty()) {
        report.error(options.output + ": " + conflict);
        return 2;
    }
    size_t jobs = std::min(options.jobs, std::max<size_t>(inputs.size(), 1));
    size_t window = 2 * jobs;
    size_t chunk_limit = std::clamp(BUFFER_BUDGET / window, MIN_BUFFER, MAX_BUFFER);
    std::unique_ptr<output_format> format = services.make_format(
        entry, {options.output, inputs, registry, chunk_limit, options.unique});
    std::string failure = format->open();
    if (!failure.empty()) {
        report.error(failure);
        return 1;
    }
    if (progress_wanted(options.quiet, format->output_fd())) {
        report.start_progress(inputs.size(), inputs.empty() ? "" : inputs.front().path);
    }

    format_sink sink(*format, report, inputs);
    ordered_output<chunk_box> output(inputs.size(), window, sink);
    std::atomic<size_t> cleanup_failures{0};
    job_context context{inputs,      services,        *format,  format->reading(options.reading),
                        output,      report,          registry, temporary_base(),
                        chunk_limit, cleanup_failures};
    run_jobs(context, jobs);
    report.finish();

    if (output.failed()) {
        output_failure why = format->failure();
        format->abandon();
        if (why.closed_pipe) {
            // The reader of the pipe has all it wanted: end as a program that never ignored
            // SIGPIPE would, without a word.
            end_by_signal(SIGPIPE);
        }
        report.error(why.line);
        return 1;
    }
    if (nothing_read(inputs.size(), sink.failures(), sink.messages(), sink.boards())) {
        format->abandon(); // what an earlier run left there stays as it was
        return 1;
    }
    failure = format->commit();
    sink.report_withdrawn();
    if (!failure.empty()) {
        report.error(failure);
        return 1;
    }
    if (std::string note = format->closing_note(); !note.empty() && !options.quiet) {
        report.error(note);
    }
    return sink.failures() + cleanup_failures.load() == 0 ? 0 : 1;
}

// Fills any of descriptors 0 to 2 that is closed, so that no file the run opens takes its
// place. Returns true when standard output was closed.
bool fill_standard_descriptors() {
    bool output_closed = fcntl(1, F_GETFD) < 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            // Each call takes the lowest free descriptor: this one. Standard output gets the read
            // end of a pipe of its own, which no other name leads to and which cannot be
            // written, so that -o /dev/stdout fails as standard output itself does.
            int ends[2];
            if (fd == 1 && pipe(ends) == 0) {
                close(ends[1]);
            } else {
                open("/dev/null", O_RDWR);
            }
        }
    }
    return output_closed;
}

} // namespace

int run_export(int argc, char** argv, const export_services& services) {
    bool output_closed = fill_standard_descriptors();
    command_line line = parse_command_line(argc, argv, services.charset_known);
    switch (line.what) {
    case command_line::action::help:
        std::fputs(help_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case command_line::action::version:
        std::fputs("pakview-export " PAKVIEW_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case command_line::action::refuse:
        show_usage_error(line);
        return 2;
    case command_line::action::run:
        break;
    }

    block_signals();
    // Both outlive the watch, which uses them.
    cleanup_registry registry;
    reporter report;
    signal_watch watch([&] {
        report.silence();
        services.stop_unpacking();
        registry.remove_all_and_hold();
    });
    if (output_closed && line.options.output.empty()) {
        report.error("standard output: " + error_text(EBADF));
        return 1;
    }
    return export_inputs(line.options, services, registry, report);
}

} // namespace exporter
