// A nameless temporary file that holds a packet's messages between the pass that reads
// the packet and the one that writes its pages, so that no more than one message's text is in
// memory at once. Every call throws std::system_error when the system refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace exporter {

class spool {
  public:
    // Makes the file in `directory_fd` (with no name where the file system allows, else under
    // a fresh name that is removed at once).
    explicit spool(int directory_fd);
    ~spool();
    spool(const spool&) = delete;
    spool& operator=(const spool&) = delete;

    // Where the next bytes go: append to it, then call appended().
    std::string& buffer() { return buffer_; }
    // Writes the buffer out once it holds enough; returns the spool's size so far.
    uint64_t appended();
    // The spool's bytes [begin, end), valid until the next call; the buffer is written out
    // first. Reading on from where the last read ended fills a window ahead, so that a run of
    // messages written one after another costs one system call.
    std::string_view read(uint64_t begin, uint64_t end);

  private:
    int fd_ = -1;
    uint64_t written_ = 0;
    std::string buffer_;
    std::string window_;     // bytes read ahead
    uint64_t window_at_ = 0; // the spool offset of window_[0]
    uint64_t last_end_ = 0;  // where the last read ended
    void write_out();
};

} // namespace exporter
