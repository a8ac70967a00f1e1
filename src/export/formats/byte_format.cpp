#include "byte_format.h"

#include "byte_output.h"
#include "error_text.h"

#include <cerrno>
#include <optional>

namespace exporter {

namespace {

struct byte_chunk final : packet_chunk {
    std::string bytes;
    size_t size() const override { return bytes.size(); }
    void clear() override { bytes.clear(); }
};

class byte_packet final : public packet_handler {
  public:
    byte_packet(std::unique_ptr<packet_writer> writer, size_t index, std::string& out)
        : writer_(std::move(writer)), index_(index), out_(out) {}

    void on_packet(const packet_facts& facts) override {
        writer_->begin_packet(facts, index_, out_);
    }
    void on_message(const packet_facts& facts, const message& m) override {
        writer_->write_message(facts, m, out_);
    }
    void end(const packet_facts& facts) override { writer_->end_packet(facts, out_); }

  private:
    std::unique_ptr<packet_writer> writer_;
    size_t index_;
    std::string& out_;
};

class byte_format final : public output_format {
  public:
    byte_format(const format_settings& settings, packet_writer_maker make_writer,
                writer_needs needs)
        : path_(settings.output), cleanup_(settings.cleanup), make_writer_(make_writer),
          needs_(needs) {}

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
        return std::make_unique<byte_packet>(make_writer_(), place.index,
                                             static_cast<byte_chunk&>(out).bytes);
    }

    bool write(size_t, packet_chunk& chunk) override {
        const std::string& bytes = static_cast<byte_chunk&>(chunk).bytes;
        if (bytes.empty()) {
            return true;
        }
        write_error_ = out_->write(bytes);
        return write_error_ == 0;
    }
    std::string end(size_t, const packet_end& how) override { return how.error; }
    output_failure failure() const override {
        return {out_->name() + ": " + error_text(write_error_), write_error_ == EPIPE};
    }

  private:
    std::string path_;
    cleanup_files& cleanup_;
    packet_writer_maker make_writer_;
    writer_needs needs_;
    std::optional<byte_output> out_;
    int write_error_ = 0;
};

} // namespace

std::unique_ptr<output_format> make_byte_format(const format_settings& settings,
                                                packet_writer_maker make_writer,
                                                writer_needs needs) {
    return std::make_unique<byte_format>(settings, make_writer, needs);
}

} // namespace exporter
