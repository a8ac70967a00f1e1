// The files of an unpacked packet, found in its directory whatever their letter case. Every
// name is taken relative to the directory's descriptor, never the current directory, so that
// packets can be read side by side in threads.
#pragma once

#include <cstdint>
#include <string>

namespace exporter {

// An open descriptor, closed with the object.
class file_descriptor {
  public:
    file_descriptor() = default;
    explicit file_descriptor(int fd) : fd_(fd) {}
    ~file_descriptor();
    file_descriptor(file_descriptor&& other) noexcept : fd_(other.release()) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept;
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// A packet file opened for reading; its size as it was when opened.
struct packet_file {
    file_descriptor fd;
    uint64_t size = 0;
    std::string name; // as it stands in the directory
    explicit operator bool() const { return static_cast<bool>(fd); }
};

struct packet_files {
    packet_file control;
    packet_file messages;
    packet_file headers;
    packet_file reply; // the first .MSG file in byte order of the names
};

// Opens the packet's files in `directory_fd`: CONTROL.DAT, MESSAGES.DAT, HEADERS.DAT and the
// first NAME.MSG, each matched case-blind. Only regular files count (never a link, device,
// FIFO or directory); of several names that differ in case only, the byte-wise first that is
// one. A file that is absent stays closed; throws read_error when the directory cannot be
// listed or a file that is there cannot be opened.
packet_files open_packet_files(int directory_fd);

// Reads `size` bytes at `offset` of `file` into `destination`; throws read_error naming the
// file when a read fails or the file ends first.
void read_file_at(const packet_file& file, uint64_t offset, void* destination, size_t size);

} // namespace exporter
