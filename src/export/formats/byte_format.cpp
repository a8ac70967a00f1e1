/*
 * Joins a packet_writer, which turns packets into bytes, to the byte_output that carries them
 * away. start_packet makes a handler that appends a packet's bytes to a chunk, and write later
 * passes the chunk on. With --unique, the handler also notes each message's range and fingerprint,
 * and write uses them to cut repeats out. open must come before write, commit, abandon, output_fd
 * and failure, which all dereference the output it creates.
 */
#include "byte_format.h"

#include "../identity/board_key.h"
#include "../identity/unique_filter.h"
#include "byte_output.h"
#include "error_text.h"
#include "input_digest.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace exporter {

namespace {

// A message's bytes in a chunk, and what tells it from the others (with --unique).
struct written_message {
    // Offsets into the chunk's bytes, end exclusive. They stay valid when the growing string moves
    // its storage, as pointers would not.
    size_t begin;
    size_t end;
    identity::unique_fingerprint identity;
};

struct byte_chunk final : packet_chunk {
    std::string bytes;
    std::vector<written_message> messages; // with --unique only
    size_t size() const override {
        // The message records count too, since with --unique they take memory beside the text.
        return bytes.size() + messages.size() * sizeof(written_message);
    }
    void clear() override {
        bytes.clear();
        messages.clear();
    }
};

class byte_packet final : public packet_handler {
  public:
    byte_packet(std::unique_ptr<packet_writer> writer, const packet_place& place, bool unique,
                byte_chunk& out)
        : writer_(std::move(writer)), index_(place.index), in_(place.in), unique_(unique),
          out_(out) {}

    void on_packet(const packet_facts& facts) override {
        if (unique_ || writer_->writes_board()) {
            // The lambda defers the digest, so the input is read for it only if board_key calls
            // it.
            board_ = identity::board_key(facts, [&] { return input_digest(in_); });
        }
        writer_->begin_packet(facts, {index_, in_, board_}, out_.bytes);
    }
    void on_message(const packet_facts& facts, const message& m) override {
        // Taken before the writer appends, so that begin and end enclose just this message.
        size_t begin = out_.bytes.size();
        writer_->write_message(facts, m, out_.bytes);
        if (unique_) {
            identity::record_identity id = identity::identify(m, facts.reply);
            out_.messages.push_back(
                {begin, out_.bytes.size(), identity::fingerprint(board_, id, m)});
        }
    }
    // These bytes, like those of begin_packet, lie in no message's range, so they go out even when
    // every message of the packet is a repeat.
    void end(const packet_facts& facts) override { writer_->end_packet(facts, out_.bytes); }

  private:
    std::unique_ptr<packet_writer> writer_;
    size_t index_;
    const input& in_;
    bool unique_;
    byte_chunk& out_;
    std::string board_;
};

class byte_format final : public output_format {
  public:
    byte_format(const format_settings& settings, packet_writer_maker make_writer,
                writer_needs needs)
        : path_(settings.output), cleanup_(settings.cleanup), make_writer_(make_writer),
          needs_(needs) {
        if (settings.unique) {
            // Whether seen_ holds a filter also serves as the --unique flag later on.
            seen_.emplace();
        }
    }

    std::string open() override {
        out_.emplace(path_, cleanup_);
        return out_->fd() < 0 ? out_->error() : "";
    }
    int output_fd() const override { return out_->fd(); }
    std::string commit() override { return out_->commit(); }
    void abandon() override { out_->abandon(); }

    reader_options reading(const reader_options& given) const override {
        reader_options options = given;
        options.message_ids = needs_.message_ids;
        options.decode_mime = !needs_.whole_mime;
        options.board_files = false; // no byte format writes them
        return options;
    }
    std::unique_ptr<packet_chunk> new_chunk() const override {
        return std::make_unique<byte_chunk>();
    }
    std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                 packet_chunk& out) override {
        // The cast relies on the chunk coming from new_chunk, which makes only byte_chunk.
        return std::make_unique<byte_packet>(make_writer_(), place, seen_.has_value(),
                                             static_cast<byte_chunk&>(out));
    }

    // With 100 bytes and messages at [10,40) and [40,70), a repeated second message appends [0,40)
    // to kept_, moves `from` to 70, and the tail [70,100) follows: 70 bytes go out. A chunk
    // without repeats is written directly, uncopied.
    bool write(size_t, packet_chunk& chunk) override {
        auto& c = static_cast<byte_chunk&>(chunk);
        std::string_view bytes = c.bytes;
        if (seen_) {
            // In input order, here alone: the first record of each message goes out.
            bool skipped = false;
            size_t from = 0;
            for (const written_message& m : c.messages) {
                if (seen_->repeated(m.identity)) {
                    if (!skipped) {
                        kept_.clear();
                        skipped = true;
                    }
                    kept_.append(bytes.substr(from, m.begin - from));
                    from = m.end;
                    ++skipped_;
                }
            }
            if (skipped) {
                kept_.append(bytes.substr(from));
                bytes = kept_;
            }
        }
        if (bytes.empty()) {
            return true;
        }
        write_error_ = out_->write(bytes);
        return write_error_ == 0;
    }
    std::string end(size_t, const packet_end& how) override { return how.error; }
    output_failure failure() const override {
        // write_error_ is the errno of the last write, so this means something only after write
        // returned false. EPIPE, a reader that has gone away, is flagged apart from other errors.
        return {out_->name() + ": " + error_text(write_error_), write_error_ == EPIPE};
    }
    std::string closing_note() const override {
        return seen_ ? std::to_string(skipped_) + " repeated messages skipped" : "";
    }

  private:
    std::string path_;
    cleanup_files& cleanup_;
    packet_writer_maker make_writer_;
    writer_needs needs_;
    std::optional<byte_output> out_;
    int write_error_ = 0;
    std::optional<identity::unique_filter> seen_; // with --unique
    // A member so that chunks can reuse its storage; write's view may point into it until the
    // output has taken the bytes.
    std::string kept_;
    uint64_t skipped_ = 0;
};

} // namespace

std::unique_ptr<output_format> make_byte_format(const format_settings& settings,
                                                packet_writer_maker make_writer,
                                                writer_needs needs) {
    return std::make_unique<byte_format>(settings, make_writer, needs);
}

} // namespace exporter
