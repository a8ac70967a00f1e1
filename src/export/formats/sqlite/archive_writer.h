// How a packet's records go into the archive, inside a transaction that someone else holds:
// each record is matched with the messages of its board, becomes a new message or a sighting of
// one (merging messages it shows to be one, replacing a copy it is richer than), and the
// full-text index, the boards, the conferences and the record of stale pages follow.
#pragma once

#include "../../reader/packet_model.h"
#include "connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exporter {

class archive_writer {
  public:
    // `track_pages`: record in stale_pages which pages each packet changed (the indexes for
    // reading must be there); without it, the caller marks every page stale at the end.
    archive_writer(sqlite::connection& db, bool track_pages);
    ~archive_writer();
    archive_writer(const archive_writer&) = delete;
    archive_writer& operator=(const archive_writer&) = delete;

    // Starts the packet of digest `sha256` with the files it carries; one stored already is
    // replaced, keeping its id (or taking `id` when it is new). Throws store_error.
    void begin_packet(const packet_info& facts, const std::vector<board_file>& files,
                      const std::string& path, const std::string& sha256,
                      const std::string& imported_at, std::optional<int64_t> id = std::nullopt);
    // Adds a record of the packet. Throws store_error.
    void add(const message& m);
    // Ends the packet: messages it held alone before and holds no longer go, and the rest
    // follows. Throws store_error.
    void end_packet();
    // Forgets the packet begun, after the caller rolled its changes back.
    void forget();

    // Whether every page is to be marked stale at the end (track_pages was not asked).
    bool tracks_pages() const;

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// Marks every page and every board of the archive stale (after a bulk load or an upgrade).
void mark_every_page_stale(sqlite::connection& db);

} // namespace exporter
