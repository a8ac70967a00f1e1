#include "export_run.h"

#include "byte_output.h"
#include "cleanup.h"
#include "command_line.h"
#include "database_output.h"
#include "error_text.h"
#include "inputs.h"
#include "jobs.h"
#include "ordered_output.h"
#include "output_place.h"
#include "reporter.h"
#include "signals.h"
#include "site_output.h"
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

// What the jobs' buffers and parked packets may hold together, at most.
constexpr size_t BUFFER_BUDGET = 8u << 20;
constexpr size_t MIN_BUFFER = 64u << 10;
constexpr size_t MAX_BUFFER = 256u << 10;

// The text and jsonl bytes, in input order, to the output; failures shown as they come due.
class byte_sink final : public ordered_output<std::string>::sink {
  public:
    byte_sink(byte_output& out, reporter& report, const std::vector<input>& inputs)
        : out_(out), report_(report), inputs_(inputs) {}

    bool write(size_t, std::string& chunk) override {
        if (chunk.empty()) {
            return true;
        }
        write_error_ = out_.write(chunk);
        return write_error_ == 0;
    }

    void end(size_t index, const packet_end& how) override {
        if (!how.error.empty()) {
            ++failures_;
            report_.error(inputs_[index].path + ": " + how.error);
        }
        messages_ += how.keep ? how.messages : 0;
        size_t next = index + 1;
        report_.inputs_done(next, next < inputs_.size() ? inputs_[next].path : "");
    }

    // Read once the jobs have ended.
    int write_error() const { return write_error_; }
    size_t failures() const { return failures_; }
    uint64_t messages() const { return messages_; }

  private:
    byte_output& out_;
    reporter& report_;
    const std::vector<input>& inputs_;
    int write_error_ = 0;
    size_t failures_ = 0;
    uint64_t messages_ = 0;
};

// The html format's packets end in input order too: their lines on standard error, and the
// index's entry for one that failed before it had pages.
class site_sink final : public ordered_output<std::string>::sink {
  public:
    site_sink(site_output& site, reporter& report, const std::vector<input>& inputs)
        : site_(site), report_(report), inputs_(inputs) {}

    bool write(size_t, std::string&) override { return true; }

    void end(size_t index, const packet_end& how) override {
        if (!how.error.empty()) {
            ++failures_;
            report_.error(inputs_[index].path + ": " + how.error);
        }
        if (!site_.kept(index)) {
            site_.keep(failed_packet_summary(index, inputs_[index].name,
                                             how.error.empty() ? "not read" : how.error));
        }
        messages_ += how.keep ? how.messages : 0;
        size_t next = index + 1;
        report_.inputs_done(next, next < inputs_.size() ? inputs_[next].path : "");
    }

    size_t failures() const { return failures_; }
    uint64_t messages() const { return messages_; }

  private:
    site_output& site_;
    reporter& report_;
    const std::vector<input>& inputs_;
    size_t failures_ = 0;
    uint64_t messages_ = 0;
};

void show_usage_error(const command_line& line) {
    std::string text = "pakview-export: " + visible(line.error) + "\n";
    if (line.hint) {
        text += "Try 'pakview-export --help' for more information.\n";
    }
    std::fputs(text.c_str(), stderr);
}

// Every input failed before it gave a message: nothing was read that an earlier output lacks.
bool nothing_read(size_t inputs, size_t failures, uint64_t messages) {
    return inputs > 0 && failures == inputs && messages == 0;
}

int export_bytes(const export_options& options, const export_services& services,
                 cleanup_registry& registry, reporter& report) {
    std::vector<input> inputs = expand_inputs(options.inputs);
    std::string conflict = file_output_conflict(options.output, inputs);
    if (!conflict.empty()) {
        report.error(options.output + ": " + conflict);
        return 2;
    }
    byte_output out(options.output, registry);
    if (out.fd() < 0) {
        report.error(out.error());
        return 1;
    }
    if (progress_wanted(options.quiet, out.fd())) {
        report.start_progress(inputs.size(), inputs.empty() ? "" : inputs.front().path);
    }

    size_t jobs = std::min(options.jobs, std::max<size_t>(inputs.size(), 1));
    size_t window = 2 * jobs;
    size_t buffer_limit = std::clamp(BUFFER_BUDGET / window, MIN_BUFFER, MAX_BUFFER);
    byte_sink sink(out, report, inputs);
    ordered_output<std::string> output(inputs.size(), window, sink);
    std::atomic<size_t> cleanup_failures{0};
    job_context context{inputs,   options,          services,     output,          report,
                        registry, temporary_base(), buffer_limit, cleanup_failures};
    run_jobs(context, jobs);
    report.finish();

    if (sink.write_error() == EPIPE) {
        // The reader of the pipe has all it wanted: end as a program that never ignored
        // SIGPIPE would, without a word.
        out.abandon();
        end_by_signal(SIGPIPE);
    }
    if (sink.write_error() != 0) {
        out.abandon();
        report.error(out.name() + ": " + error_text(sink.write_error()));
        return 1;
    }
    if (nothing_read(inputs.size(), sink.failures(), sink.messages())) {
        out.abandon(); // a file of an earlier run stays as it was
        return 1;
    }
    std::string failure = out.commit();
    if (!failure.empty()) {
        report.error(failure);
        return 1;
    }
    return sink.failures() + cleanup_failures.load() == 0 ? 0 : 1;
}

int export_site(const export_options& options, const export_services& services,
                cleanup_registry& registry, reporter& report) {
    std::vector<input> inputs = expand_inputs(options.inputs);
    std::string conflict = site_output_conflict(options.output, inputs);
    if (!conflict.empty()) {
        report.error(options.output + ": " + conflict);
        return 2;
    }
    site_output site(options.output, registry, inputs.size());
    if (site.fd() < 0) {
        report.error(site.error());
        return 1;
    }
    if (progress_wanted(options.quiet, -1)) {
        report.start_progress(inputs.size(), inputs.empty() ? "" : inputs.front().path);
    }
    size_t jobs = std::min(options.jobs, std::max<size_t>(inputs.size(), 1));
    site_sink sink(site, report, inputs);
    ordered_output<std::string> output(inputs.size(), 2 * jobs, sink);
    std::atomic<size_t> cleanup_failures{0};
    job_context context{inputs,   options,          services,   output,           report,
                        registry, temporary_base(), MIN_BUFFER, cleanup_failures, &site};
    run_jobs(context, jobs);
    report.finish();
    if (nothing_read(inputs.size(), sink.failures(), sink.messages())) {
        return 1; // DIR stays as it was
    }
    std::string failure = site.commit();
    if (!failure.empty()) {
        report.error(failure);
        return 1;
    }
    return sink.failures() + cleanup_failures.load() == 0 ? 0 : 1;
}

int export_database(const export_options& options, const export_services& services,
                    cleanup_registry& registry, reporter& report) {
    std::vector<input> inputs = expand_inputs(options.inputs);
    std::string conflict = file_output_conflict(options.output, inputs);
    if (!conflict.empty()) {
        report.error(options.output + ": " + conflict);
        return 2;
    }
    std::unique_ptr<sqlite_store> store;
    try {
        store = std::make_unique<sqlite_store>(options.output);
    } catch (const store_error& e) {
        report.error(options.output + ": " + e.what());
        return 1;
    }
    if (progress_wanted(options.quiet, -1)) {
        report.start_progress(inputs.size(), inputs.empty() ? "" : inputs.front().path);
    }
    size_t jobs = std::min(options.jobs, std::max<size_t>(inputs.size(), 1));
    size_t window = 2 * jobs;
    size_t buffer_limit = std::clamp(BUFFER_BUDGET / window, MIN_BUFFER, MAX_BUFFER);
    database_sink sink(*store, report, inputs);
    ordered_output<std::string> output(inputs.size(), window, sink);
    std::atomic<size_t> cleanup_failures{0};
    job_context context{inputs,   options,          services,     output,          report,
                        registry, temporary_base(), buffer_limit, cleanup_failures};
    run_jobs(context, jobs);
    report.finish();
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
    if (line.options.format == format_kind::html) {
        return export_site(line.options, services, registry, report);
    }
    if (line.options.format == format_kind::sqlite) {
        return export_database(line.options, services, registry, report);
    }
    return export_bytes(line.options, services, registry, report);
}

} // namespace exporter
