// Where the html format's site goes: a directory made beside DIR that the jobs fill with their
// packets' pages, finished with the index and put in DIR's place in one step, so that an
// interrupted run leaves DIR as it was.
#pragma once

#include "../cleanup_files.h"
#include "site_summary.h"

#include <optional>
#include <string>
#include <vector>

namespace exporter {

class site_output {
  public:
    // Makes the site beside `path` for `packets` inputs. An existing `path` must be a site of
    // ours: anything else is refused, untouched. On failure fd() is -1 and error() says why.
    site_output(const std::string& path, cleanup_files& registry, size_t packets);
    // Removes the site beside DIR unless commit() put it in place.
    ~site_output();
    site_output(const site_output&) = delete;
    site_output& operator=(const site_output&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

    // Keeps the summary of packet `index`; each index is kept by one job only, once.
    void keep(html_packet_summary summary);
    // True once the summary of packet `index` is kept.
    bool kept(size_t index) const { return summaries_[index].has_value(); }

    // Writes the index, the stylesheet and the mark, then puts the site in DIR's place and
    // removes the site it replaces. Returns "" or the line that says what failed.
    std::string commit();

  private:
    cleanup_files& registry_;
    std::string destination_;
    std::string staging_;
    int fd_ = -1;
    std::string error_;
    std::vector<std::optional<html_packet_summary>> summaries_;
};

} // namespace exporter
