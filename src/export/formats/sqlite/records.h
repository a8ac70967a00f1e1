// The sqlite format's packets travel from the job that reads them to the one thread that stores
// them as records in the jobs' byte stream: a packet record, then a record for each message. The
// stream may be cut anywhere between the job's chunks; the reader takes it whole again.
#pragma once

#include "../../reader/packet_model.h"
#include "../format.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace exporter {

// A writer of records for one input: `path` as the user named it, `sha256` of its contents.
std::unique_ptr<packet_writer> make_sqlite_record_writer(std::string path, std::string sha256);

// Takes the records of one packet back, chunk after chunk.
class record_reader {
  public:
    struct handler {
        virtual ~handler() = default;
        virtual void on_packet(const packet_facts& facts, const std::string& path,
                               const std::string& sha256) = 0;
        virtual void on_message(const message& m) = 0;
    };

    explicit record_reader(handler& out) : out_(out) {}
    // Hands every record that `chunk` completes to the handler; keeps the rest for the next.
    void feed(std::string_view chunk);
    // True when no record is cut short: the packet's bytes ended between two records.
    bool whole() const { return pending_.empty(); }
    // Forgets what is left of the last packet, for the next.
    void reset() { pending_.clear(); }

  private:
    void take(std::string_view record);

    handler& out_;
    std::string pending_;
    packet_facts facts_;
    message message_;
};

} // namespace exporter
