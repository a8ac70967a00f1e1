// The SQLite database that `pakview-export -f sqlite` writes: the archive of the packets of one or
// more boards, every message once (the richest copy), every record read remembered as a sighting
// of it, with a full-text index, threads and the record of pages that imports changed.
//
// A packet that fails is undone alone, so that it leaves the archive as it was: by a savepoint
// of its own, or by rolling back the transaction when the packet began it. Packets share a
// transaction, committed every few seconds, so that a killed run loses whole packets only.
#pragma once

#include "../../reader/packet_model.h"
#include "store_error.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// The transaction that held the packet at hand and the packets stored before it since the last
// commit was rolled back (a disk that filled, say): none of them is in the archive.
struct batch_lost : store_error {
    using store_error::store_error;
};

struct store_options {
    // How long to wait for another program's lock.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(10);
    // A new database, which nobody reads yet: filled in one transaction with the journal in
    // memory, the indexes that only reading needs made after the rows. Someone else puts it in
    // place after finish(); a run that does not finish leaves it unusable.
    bool bulk = false;
    // How long packets gather in one transaction before it is committed (not in bulk).
    std::chrono::milliseconds batch = std::chrono::seconds(2);
    // How the lines of failed packets name the database; its path when empty.
    std::string name;
};

// One writer of one database; used from one thread at a time. Errors of the constructor are
// about the database (the caller names its path); errors of the packet calls name it themselves.
class sqlite_store {
  public:
    // Opens the database at `path`, creating it when the file is missing or empty, upgrading one
    // of schema version 1 in place (all of it or none); refuses, leaving the file as it was,
    // what is not a database of ours or is of a newer schema, a read-only one, and one that
    // other programs keep locked for longer than the busy timeout.
    explicit sqlite_store(const std::string& path, const store_options& options = {});
    // Commits the packets stored (not in bulk), then closes the database; a packet still open is
    // rolled back.
    ~sqlite_store();
    sqlite_store(const sqlite_store&) = delete;
    sqlite_store& operator=(const sqlite_store&) = delete;

    // Starts the packet, with the screens, bulletins and file lists it carries: a packet already
    // stored with the same `sha256` (64 lowercase hex digits) is replaced. `path` is the input
    // as the user named it. On failure nothing of it is left; batch_lost when the packets before
    // it went too.
    void begin_packet(const packet_info& facts, const std::string& path, const std::string& sha256,
                      const std::vector<board_file>& board_files = {});
    // Adds a record of the open packet: a new message, or a sighting of one the archive holds
    // (whose copy it replaces when it is the richer). On failure the packet is rolled back.
    void add_message(const message& m);
    // Ends the packet; on failure it is rolled back, then store_error (or batch_lost) is thrown.
    // True when the packets stored so far were committed with it.
    bool commit_packet();
    // Leaves the archive exactly as before begin_packet; nothing happens when no packet is open.
    void rollback_packet();
    // Commits every packet stored; in bulk, makes the indexes for reading first, and records
    // every page as stale. Throws batch_lost.
    void finish();

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace exporter
