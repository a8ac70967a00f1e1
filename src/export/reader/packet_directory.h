// The files of an unpacked packet, found whatever their letter case in a packet_source: a
// directory on disk or, for tests and fuzzing, files held in memory. A directory's names are
// taken relative to its descriptor, never the current directory, so that packets can be read
// side by side in threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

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

// The bytes of an open packet file.
class file_bytes {
  public:
    virtual ~file_bytes() = default;
    // As pread: up to `size` bytes at `offset` into `destination`; the count, 0 at the end of
    // the file, or -1 with errno set.
    virtual ssize_t read_at(uint64_t offset, void* destination, size_t size) const = 0;
};

// A packet file opened for reading; its size as it was when opened.
struct packet_file {
    std::unique_ptr<const file_bytes> bytes;
    uint64_t size = 0;
    std::string name; // as it stands in the packet
    explicit operator bool() const { return bytes != nullptr; }
};

struct packet_files {
    packet_file control;
    packet_file messages;
    packet_file headers;
    packet_file reply; // the first .MSG file in byte order of the names
};

// Where a packet's files lie.
class packet_source {
  public:
    virtual ~packet_source() = default;
    // Every name there, in any order; throws read_error when they cannot be listed.
    virtual std::vector<std::string> names() const = 0;
    // The file `name` opened when it is a regular file; closed when it is not or is gone.
    // Throws read_error when it is there but cannot be opened.
    virtual packet_file open(const std::string& name) const = 0;
};

// The files of the directory `directory_fd`, which must outlive the source. Only regular files
// count: never a link, device, FIFO or directory.
class directory_source final : public packet_source {
  public:
    explicit directory_source(int directory_fd) : directory_fd_(directory_fd) {}
    std::vector<std::string> names() const override;
    packet_file open(const std::string& name) const override;

  private:
    int directory_fd_;
};

// Files held in memory, each one regular; their bytes are not copied and must outlive the
// files opened from them.
class memory_source final : public packet_source {
  public:
    void add(std::string name, std::string_view bytes) {
        files_.emplace_back(std::move(name), bytes);
    }
    std::vector<std::string> names() const override;
    packet_file open(const std::string& name) const override;

  private:
    std::vector<std::pair<std::string, std::string_view>> files_;
};

// Opens the packet's files in `source`: CONTROL.DAT, MESSAGES.DAT, HEADERS.DAT and the first
// NAME.MSG, each matched case-blind; of several names that differ in case only, the byte-wise
// first that opens. A file that is absent stays closed; throws read_error when the names cannot
// be listed or a file that is there cannot be opened.
packet_files open_packet_files(const packet_source& source);
packet_files open_packet_files(int directory_fd);

// Reads `size` bytes at `offset` of `file` into `destination`; throws read_error naming the
// file when a read fails or the file ends first.
void read_file_at(const packet_file& file, uint64_t offset, void* destination, size_t size);

} // namespace exporter
