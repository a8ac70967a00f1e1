// The pages of one packet in the html site. A job feeds it the packet as the reader delivers
// it (it is the reader's message_handler); it keeps a few numbers of each message and spools the
// message's fields and text, then writes one page per conference in thread order, drawing each
// message from the spool.
// Each job has its own; jobs in different threads share nothing, and their pages have different
// names (they start with the packet's place in the input order).
#pragma once

#include "../../reader/reader.h"
#include "site_summary.h"

#include <cstddef>
#include <memory>

namespace exporter {

class html_packet_pages final : public message_handler {
  public:
    // Pages go into `site_fd`, the spool into `spool_directory_fd` (a directory of this job's
    // own); `index` is the packet's place in the input order. Throws std::system_error.
    html_packet_pages(int site_fd, int spool_directory_fd, size_t index);
    // Removes the pages it wrote unless finish() returned.
    ~html_packet_pages() override;
    html_packet_pages(const html_packet_pages&) = delete;
    html_packet_pages& operator=(const html_packet_pages&) = delete;

    void on_packet(const packet_facts& facts) override;
    // Throws std::system_error when the spool cannot be written.
    void on_message(const packet_facts& facts, const message& m) override;
    // Writes the conference pages; `facts` as read_packet returned them. Throws
    // std::system_error, having removed what it wrote.
    html_packet_summary finish(const packet_facts& facts);

  private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace exporter
