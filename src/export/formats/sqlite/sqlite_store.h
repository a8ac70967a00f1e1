// The SQLite database that `pakview-export -f sqlite` writes: packets, their conferences and
// messages, and a full-text index of the messages, stored one packet (one transaction) at a time.
#pragma once

#include "../../reader/packet_model.h"
#include "store_error.h"

#include <chrono>
#include <memory>
#include <string>

namespace exporter {

// One writer of one database; used from one thread at a time. Errors of the constructor are
// about the database (the caller names its path); errors of the packet calls name it themselves.
class sqlite_store {
  public:
    // Opens the database at `path`, creating it when the file is missing or empty; refuses,
    // leaving the file as it was, what is not a database of ours or is of a newer schema, a
    // read-only one, and one that other programs keep locked for longer than `busy_timeout`.
    explicit sqlite_store(const std::string& path,
                          std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));
    // Rolls back a packet still open, then closes the database.
    ~sqlite_store();
    sqlite_store(const sqlite_store&) = delete;
    sqlite_store& operator=(const sqlite_store&) = delete;

    // Starts the packet's transaction: a packet already stored with the same `sha256` (64
    // lowercase hex digits) is removed in it, to be replaced. `path` is the input as the user
    // named it. On failure nothing is left open.
    void begin_packet(const packet_info& facts, const std::string& path, const std::string& sha256);
    // Adds a message of the open packet; on failure the packet is rolled back.
    void add_message(const message& m);
    // Ends the packet's transaction; on failure it is rolled back, then store_error is thrown.
    void commit_packet();
    // Leaves the database exactly as before begin_packet; nothing happens when no packet is open.
    void rollback_packet();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace exporter
