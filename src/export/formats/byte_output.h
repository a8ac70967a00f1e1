// Where the bytes of the text, jsonl and mbox formats go: standard output; a link, device or FIFO
// written directly; or a regular file written beside its destination and renamed into place at
// the end.
#pragma once

#include "cleanup_files.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace exporter {

class byte_output {
  public:
    // Standard output when `path` is empty. A temporary file is registered with `registry` so
    // that an interrupt removes it. On failure fd() is -1 and error() gives the line.
    byte_output(const std::string& path, cleanup_files& registry);
    // Removes the temporary file unless commit() renamed it.
    ~byte_output();
    byte_output(const byte_output&) = delete;
    byte_output& operator=(const byte_output&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // How errors name the output: its path, or "standard output".
    const std::string& name() const { return name_; }

    // Writes all of `bytes`. Returns 0, or the errno value of the failure.
    int write(std::string_view bytes);
    // Ends the output: a temporary file is flushed to disk and renamed to its destination.
    // Returns "" or the line that says what failed (the temporary file is then removed).
    std::string commit();
    // Ends the output without renaming: a temporary file is removed.
    void abandon();

  private:
    // Opens a temporary file beside `path`, with the mode of the file it replaces.
    void write_beside(const std::string& path, const struct stat* existing);

    cleanup_files& registry_;
    std::string name_;
    std::string destination_; // for a temporary file
    std::string temporary_;   // "" when writing directly
    int fd_ = -1;
    bool owns_fd_ = false;
    std::string error_;
};

} // namespace exporter
