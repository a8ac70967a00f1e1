#include "jobs.h"

#include "../formats/error_text.h"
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

// Passes the packet on to the format's handler, counts its messages for the progress line and
// hands the chunk on whenever it is full.
class job_handler final : public message_handler {
  public:
    job_handler(const job_context& context, size_t index, packet_handler& format, chunk_box& chunk)
        : context_(context), index_(index), format_(format), chunk_(chunk) {}

    void on_packet(const packet_facts& facts) override {
        format_.on_packet(facts);
        hand_on_if_full();
    }

    void on_message(const packet_facts& facts, const message& m) override {
        format_.on_message(facts, m);
        context_.report.message_read();
        hand_on_if_full();
    }

  private:
    void hand_on_if_full() {
        if (chunk_.chunk->size() >= context_.chunk_limit && !context_.output.put(index_, chunk_)) {
            throw output_stopped{};
        }
    }

    const job_context& context_;
    size_t index_;
    packet_handler& format_;
    chunk_box& chunk_;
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

std::string damage_line(const packet_facts& facts) {
    const damage& d = *facts.damaged;
    std::string file = facts.reply ? "the .MSG file" : "MESSAGES.DAT";
    return file + " is damaged at byte " + std::to_string(d.offset) + ": " + d.what;
}

// Reads the packet unpacked in `directory_fd` through the format's handler into `chunk`.
packet_end read_input(const job_context& context, size_t index, int directory_fd, int work_fd,
                      chunk_box& chunk) {
    const input& in = context.inputs[index];
    try {
        std::unique_ptr<packet_handler> format =
            context.format.start_packet({index, in, work_fd}, *chunk.chunk);
        job_handler handler(context, index, *format, chunk);
        packet_facts facts = context.services.read(directory_fd, in.name, context.reading, handler);
        format->end(facts);
        if (facts.messages_missing) {
            return {"MESSAGES.DAT is missing: only the board and its conferences are read", true, 0,
                    true};
        }
        return {facts.damaged ? damage_line(facts) : "", true, facts.messages};
    } catch (const read_error& e) {
        return {e.what(), false};
    } catch (const std::bad_alloc&) {
        return {"out of memory", false};
    } catch (const std::exception& e) {
        return {e.what(), false};
    }
}

// Reads input `index` into `chunk` (handing full chunks on); how it ended.
packet_end export_input(const job_context& context, size_t index, chunk_box& chunk) {
    const input& in = context.inputs[index];
    if (in.what == input::kind::failed) {
        return {in.error, false};
    }
    bool work_wanted = context.format.wants_work_directory();
    if (in.what == input::kind::packet_directory && !work_wanted) {
        descriptor directory{open(in.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (directory.fd < 0) {
            return {"cannot open the directory: " + error_text(errno), false};
        }
        return read_input(context, index, directory.fd, -1, chunk);
    }
    // A packet file is unpacked here; what the format keeps of its own goes here too.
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
    } else {
        how = read_input(context, index, packet_fd, work_wanted ? work.fd() : -1, chunk);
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
        packet_end how;
        chunk_box chunk;
        try {
            chunk.chunk = context.format.new_chunk();
            how = export_input(context, *index, chunk);
        } catch (const output_stopped&) {
            return; // nothing more goes out; the run ends with the output's error
        } catch (const std::bad_alloc&) {
            how = {"out of memory", false};
        } catch (const std::exception& e) {
            how = {e.what(), false}; // from the unpacker: it reaches no handler of its own
        }
        context.output.finish(*index, std::move(chunk), std::move(how));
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
