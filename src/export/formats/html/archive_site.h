// The pages of the archive site, drawn from the archive's database: index.html, a page for
// each board, one for each month of each of its conferences, and one for each of its files.
// Only the pages that imports made stale are written (with the pages of the boards they are
// on, and the index), each under a temporary name beside it and then renamed over the old one,
// so that a page is always whole; the record of stale pages is cleared once all are written.
#pragma once

#include "../cleanup_files.h"
#include "../sqlite/connection.h"

#include <cstddef>
#include <string>

namespace exporter {

struct site_pages_written {
    size_t months = 0; // conference pages of a month, or of the undated messages
    size_t boards = 0;
};

// Writes into the site at `site_path` (a directory of ours) the pages that `db`, its archive,
// records as stale, then the index and the stylesheet, and clears the record. Temporary files
// are registered with `cleanup`. The site keeps each month page's count of messages in the
// archive (site_months), for the board pages and the index; an archive without that table gets
// it, counted from its messages unless `new_archive` (made in this run, every page stale).
// Throws std::system_error or store_error; what was written by then stands, and the record
// still names what was not.
site_pages_written write_site_pages(const std::string& site_path, sqlite::connection& db,
                                    cleanup_files& cleanup, bool new_archive = false);

} // namespace exporter
