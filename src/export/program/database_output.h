// The sqlite format's output: the packets' records, in input order, each packet stored in one
// transaction by the one thread that the ordered output lets write at a time, while the jobs go
// on reading the packets after it.
#pragma once

#include "../formats/sqlite/records.h"
#include "../formats/sqlite/sqlite_store.h"
#include "inputs.h"
#include "ordered_output.h"
#include "reporter.h"

#include <string>
#include <vector>

namespace exporter {

class database_sink final : public ordered_output<std::string>::sink, record_reader::handler {
  public:
    database_sink(sqlite_store& store, reporter& report, const std::vector<input>& inputs)
        : store_(store), report_(report), inputs_(inputs), reader_(*this) {}

    // Stores the records of a chunk; a packet that cannot be stored is rolled back, and the
    // rest of its chunks passed over.
    bool write(size_t index, std::string& chunk) override;
    // Commits the packet when it was read (a damaged one up to its damage), else leaves the
    // database as it was before it; its line, if any, on standard error.
    void end(size_t index, const packet_end& how) override;

    size_t failures() const { return failures_; }

  private:
    void on_packet(const packet_facts& facts, const std::string& path,
                   const std::string& sha256) override;
    void on_message(const message& m) override;

    sqlite_store& store_;
    reporter& report_;
    const std::vector<input>& inputs_;
    record_reader reader_;
    bool open_ = false;        // a packet's transaction is open
    std::string store_failure; // why the packet at hand could not be stored
    size_t failures_ = 0;
};

} // namespace exporter
