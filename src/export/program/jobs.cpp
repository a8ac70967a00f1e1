#include "jobs.h"

#include "../formats/html/packet_pages.h"
#include "error_text.h"
#include "work_directory.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace exporter {

namespace {

// Thrown through the reader when the output has failed, so that the job stops reading. Not a
// std::exception, so that nothing on the way takes it for a reading error.
struct output_stopped {};

class packet_handler final : public message_handler {
  public:
    packet_handler(const job_context& context, size_t index, packet_writer& writer,
                   std::string& buffer)
        : context_(context), index_(index), writer_(writer), buffer_(buffer) {}

    void on_packet(const packet_facts& facts) override {
        writer_.begin_packet(facts, index_, buffer_);
        hand_on_if_full();
    }

    void on_message(const packet_facts& facts, const message& m) override {
        writer_.write_message(facts, m, buffer_);
        context_.report.message_read();
        hand_on_if_full();
    }

  private:
    void hand_on_if_full() {
        if (buffer_.size() >= context_.buffer_limit && !context_.output.put(index_, buffer_)) {
            throw output_stopped{};
        }
    }

    const job_context& context_;
    size_t index_;
    packet_writer& writer_;
    std::string& buffer_;
};

// Closes a descriptor at the end of its scope.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Counts messages for the progress line on their way to the pages of the html site.
class counting_handler final : public message_handler {
  public:
    counting_handler(message_handler& inner, reporter& report) : inner_(inner), report_(report) {}
    void on_packet(const packet_facts& facts) override { inner_.on_packet(facts); }
    void on_message(const packet_facts& facts, const message& m) override {
        inner_.on_message(facts, m);
        report_.message_read();
    }

  private:
    message_handler& inner_;
    reporter& report_;
};

std::string damage_line(const packet_facts& facts) {
    const damage& d = *facts.damaged;
    std::string file = facts.reply ? "the .MSG file" : "MESSAGES.DAT";
    return file + " is damaged at byte " + std::to_string(d.offset) + ": " + d.what;
}

packet_end read_with_writer(const job_context& context, size_t index, int directory_fd,
                            std::string& buffer) {
    const input& in = context.inputs[index];
    try {
        std::unique_ptr<packet_writer> writer =
            context.services.make_writer(context.options.format, in);
        if (!writer) {
            return {"this format has no writer", false};
        }
        packet_handler handler(context, index, *writer, buffer);
        packet_facts facts =
            context.services.read(directory_fd, in.name, context.options.reading, handler);
        writer->end_packet(facts, buffer);
        return {facts.damaged ? damage_line(facts) : "", true, facts.messages};
    } catch (const read_error& e) {
        return {e.what(), false};
    } catch (const std::bad_alloc&) {
        return {"out of memory", false};
    } catch (const std::exception& e) {
        return {e.what(), false};
    }
}

// Reads the packet into its pages of the html site, with the spool in the job's own directory;
// the packet's summary is kept for the index, also when it fails.
packet_end read_into_site(const job_context& context, size_t index, int directory_fd,
                          int spool_fd) {
    const input& in = context.inputs[index];
    try {
        html_packet_pages pages(context.site->fd(), spool_fd, index);
        counting_handler handler(pages, context.report);
        // The site draws the codes that the other formats remove.
        reader_options reading = context.options.reading;
        reading.keep_codes = true;
        packet_facts facts = context.services.read(directory_fd, in.name, reading, handler);
        context.site->keep(pages.finish(facts));
        return {facts.damaged ? damage_line(facts) : "", true, facts.messages};
    } catch (const std::bad_alloc&) {
        context.site->keep(failed_packet_summary(index, in.name, "out of memory"));
        return {"out of memory", false};
    } catch (const std::exception& e) {
        context.site->keep(failed_packet_summary(index, in.name, e.what()));
        return {e.what(), false};
    }
}

// Reads input `index` into `buffer` (handing full buffers on); how it ended.
packet_end export_input(const job_context& context, size_t index, std::string& buffer) {
    const input& in = context.inputs[index];
    if (in.what == input::kind::failed) {
        return {in.error, false};
    }
    if (in.what == input::kind::packet_directory && context.site == nullptr) {
        descriptor directory{open(in.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (directory.fd < 0) {
            return {"cannot open the directory: " + error_text(errno), false};
        }
        return read_with_writer(context, index, directory.fd, buffer);
    }
    // A packet file is unpacked here; the html site's spool goes here too.
    work_directory work(context.registry, context.temporary_base);
    if (work.fd() < 0) {
        return {work.error(), false};
    }
    packet_end how;
    descriptor in_place;
    std::string failure;
    if (in.what == input::kind::packet_directory) {
        in_place.fd = open(in.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (in_place.fd < 0) {
            failure = "cannot open the directory: " + error_text(errno);
        }
    } else {
        failure = context.services.unpack(in.path, work.fd());
    }
    int packet_fd = in_place.fd >= 0 ? in_place.fd : work.fd();
    if (!failure.empty()) {
        how = {failure, false};
    } else if (context.site != nullptr) {
        how = read_into_site(context, index, packet_fd, work.fd());
    } else {
        how = read_with_writer(context, index, packet_fd, buffer);
    }
    std::string left = work.remove();
    if (!left.empty()) {
        context.cleanup_failures.fetch_add(1);
        context.report.error(left);
    }
    return how;
}

void job(const job_context& context) {
    while (std::optional<size_t> index = context.output.claim()) {
        std::string buffer;
        packet_end how;
        try {
            how = export_input(context, *index, buffer);
        } catch (const output_stopped&) {
            return; // nothing more goes out; the run ends with the output's error
        } catch (const std::bad_alloc&) {
            how = {"out of memory", false};
        } catch (const std::exception& e) {
            how = {e.what(), false}; // from the unpacker: it reaches no handler of its own
        }
        context.output.finish(*index, std::move(buffer), std::move(how));
    }
}

} // namespace

void run_jobs(const job_context& context, size_t jobs) {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < jobs; ++i) {
        try {
            threads.emplace_back(job, std::cref(context));
        } catch (const std::system_error&) {
            break; // fewer jobs give the same output, only later
        }
    }
    job(context);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace exporter
