// index.html of the html site: every packet with its board, date and user, every conference with
// its message count and a link to its page.
#pragma once

#include "site_summary.h"

#include <vector>

namespace exporter {

// Writes index.html into `site_fd` from the summaries in input order; throws std::system_error.
void write_html_index(int site_fd, const std::vector<html_packet_summary>& packets);

} // namespace exporter
