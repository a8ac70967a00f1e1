#include "html_format.h"

#include "packet_pages.h"
#include "site_output.h"

#include <optional>

namespace exporter {

namespace {

// The summary of a packet whose pages are written; none for a packet that failed.
struct summary_chunk final : packet_chunk {
    std::optional<html_packet_summary> summary;
    size_t size() const override { return 0; } // handed on at the packet's end only
    void clear() override { summary.reset(); }
};

class html_packet final : public packet_handler {
  public:
    // The spool goes into the job's work directory.
    html_packet(int site_fd, const packet_place& place, summary_chunk& out)
        : pages_(site_fd, place.work_directory_fd, place.index), out_(out) {}

    void on_packet(const packet_facts& facts) override { pages_.on_packet(facts); }
    void on_message(const packet_facts& facts, const message& m) override {
        pages_.on_message(facts, m);
    }
    void end(const packet_facts& facts) override { out_.summary = pages_.finish(facts); }

  private:
    html_packet_pages pages_;
    summary_chunk& out_;
};

class html_format final : public output_format {
  public:
    explicit html_format(const format_settings& settings)
        : path_(settings.output), inputs_(settings.inputs), cleanup_(settings.cleanup) {}

    std::string open() override {
        site_.emplace(path_, cleanup_, inputs_.size());
        return site_->fd() < 0 ? site_->error() : "";
    }
    std::string commit() override { return site_->commit(); }
    void abandon() override { site_.reset(); }

    bool wants_work_directory() const override { return true; }
    reader_options reading(const reader_options& given) const override {
        reader_options options = given;
        options.keep_codes = true; // the site draws the codes that the other formats remove
        options.message_ids = false;
        return options;
    }
    std::unique_ptr<packet_chunk> new_chunk() const override {
        return std::make_unique<summary_chunk>();
    }
    std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                 packet_chunk& out) override {
        return std::make_unique<html_packet>(site_->fd(), place, static_cast<summary_chunk&>(out));
    }

    bool write(size_t, packet_chunk& chunk) override {
        auto& summary = static_cast<summary_chunk&>(chunk).summary;
        if (summary) {
            site_->keep(std::move(*summary));
        }
        return true;
    }
    std::string end(size_t index, const packet_end& how) override {
        // The index names a packet that failed before it had pages, and says why.
        if (!site_->kept(index)) {
            site_->keep(failed_packet_summary(index, inputs_[index].name,
                                              how.error.empty() ? "not read" : how.error));
        }
        return how.error;
    }

  private:
    std::string path_;
    const std::vector<input>& inputs_;
    cleanup_files& cleanup_;
    std::optional<site_output> site_;
};

} // namespace

std::unique_ptr<output_format> make_html_format(const format_settings& settings) {
    return std::make_unique<html_format>(settings);
}

} // namespace exporter
