// A nameless temporary file that holds a packet's rendered messages between the pass that reads
// the packet and the one that writes its pages, so that no more than one message's text is in
// memory at once. Every call throws std::system_error when the system refuses.
#pragma once

#include <cstdint>
#include <string>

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
    // Appends the first bytes of the spool's [begin, end), at most `limit` of them, to `out`;
    // returns how many. The spool's buffer is written out first.
    size_t read(uint64_t begin, uint64_t end, std::string& out, size_t limit);

  private:
    int fd_ = -1;
    uint64_t written_ = 0;
    std::string buffer_;
    void write_out();
};

} // namespace exporter
