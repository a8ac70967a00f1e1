#include "sqlite_format.h"

#include "../input_digest.h"
#include "sqlite_store.h"

#include <algorithm>
#include <optional>

namespace exporter {

namespace {

// A part of a packet on its way to the store: the messages as the reader gave them, and the
// packet's own row in its first chunk.
struct message_chunk final : packet_chunk {
    struct packet_row {
        packet_info facts;
        std::string path;
        std::string sha256;
    };
    std::optional<packet_row> packet;
    std::vector<message> messages;
    size_t bytes = 0;

    void add(const message& m) {
        messages.push_back(m);
        bytes += sizeof m + m.text.size(); // the text is most of what a message holds
    }
    size_t size() const override { return bytes; }
    void clear() override {
        packet.reset();
        messages.clear();
        bytes = 0;
    }
};

class message_gatherer final : public packet_handler {
  public:
    // The database knows a packet it holds already by the digest of its bytes.
    message_gatherer(const input& in, size_t chunk_limit, message_chunk& out)
        : path_(in.path), sha256_(input_digest(in)), chunk_limit_(chunk_limit), out_(out) {}

    void on_packet(const packet_facts& facts) override {
        out_.packet.emplace(facts, std::move(path_), std::move(sha256_));
        out_.bytes += sizeof(message_chunk::packet_row);
        // Room for as many messages as a chunk can hold, made once: growing it step by step
        // leaves the freed steps scattered among the store's own memory.
        out_.messages.reserve(
            std::min<uint64_t>(facts.messages, chunk_limit_ / sizeof(message) + 1));
    }
    void on_message(const packet_facts&, const message& m) override { out_.add(m); }
    void end(const packet_facts&) override {}

  private:
    std::string path_;
    std::string sha256_;
    size_t chunk_limit_;
    message_chunk& out_;
};

class sqlite_format final : public output_format {
  public:
    explicit sqlite_format(const format_settings& settings)
        : path_(settings.output), chunk_limit_(settings.chunk_limit) {}

    std::string open() override {
        try {
            store_ = std::make_unique<sqlite_store>(path_);
        } catch (const store_error& e) {
            return path_ + ": " + e.what();
        }
        return "";
    }
    // Each packet was committed at its end.
    std::string commit() override {
        store_.reset();
        return "";
    }
    void abandon() override { store_.reset(); }

    reader_options reading(const reader_options& given) const override {
        reader_options options = given;
        options.message_ids = false; // references are resolved by queries, across packets
        return options;
    }
    std::unique_ptr<packet_chunk> new_chunk() const override {
        return std::make_unique<message_chunk>();
    }
    std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                 packet_chunk& out) override {
        return std::make_unique<message_gatherer>(place.in, chunk_limit_,
                                                  static_cast<message_chunk&>(out));
    }

    // A packet that cannot be stored is rolled back, and the rest of its chunks passed over.
    bool write(size_t, packet_chunk& chunk) override {
        auto& c = static_cast<message_chunk&>(chunk);
        if (!store_failure_.empty()) {
            return true;
        }
        try {
            if (c.packet) {
                store_->begin_packet(c.packet->facts, c.packet->path, c.packet->sha256);
                open_ = true;
            }
            for (const message& m : c.messages) {
                store_->add_message(m);
            }
        } catch (const store_error& e) {
            store_failure_ = e.what();
            store_->rollback_packet();
            open_ = false;
        }
        return true;
    }

    // Commits the packet when it was read (a damaged one up to its damage), else leaves the
    // database as it was before it.
    std::string end(size_t, const packet_end& how) override {
        std::string failure = std::move(store_failure_);
        store_failure_.clear();
        if (open_) {
            open_ = false;
            if (how.keep && failure.empty()) {
                try {
                    store_->commit_packet();
                } catch (const store_error& e) {
                    failure = e.what();
                }
            } else {
                store_->rollback_packet();
            }
        }
        // A packet that could not be stored is not in the database, whatever its reading gave.
        if (failure.empty()) {
            return how.error;
        }
        return how.error.empty() ? failure : how.error + "; " + failure;
    }

  private:
    std::string path_;
    size_t chunk_limit_;
    std::unique_ptr<sqlite_store> store_;
    bool open_ = false;         // a packet's transaction is open
    std::string store_failure_; // why the packet at hand could not be stored
};

} // namespace

std::unique_ptr<output_format> make_sqlite_format(const format_settings& settings) {
    return std::make_unique<sqlite_format>(settings);
}

} // namespace exporter
