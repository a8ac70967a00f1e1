// A job's private temporary directory, reached through a descriptor so that nothing depends on
// the process's current directory.
#pragma once

#include "cleanup.h"

#include <string>

namespace exporter {

// Where private directories go: $TMPDIR when it is an absolute path, else /tmp.
std::string temporary_base();

class work_directory {
  public:
    // Creates a fresh directory (mode 0700) under `base`, registered with `registry` so that an
    // interrupt removes it too. On failure fd() is -1 and error() says why.
    work_directory(cleanup_registry& registry, const std::string& base);
    // Removes the directory if remove() has not.
    ~work_directory();
    work_directory(const work_directory&) = delete;
    work_directory& operator=(const work_directory&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    // Removes the directory with all it holds. Returns "" or the line that says what stayed.
    std::string remove();

  private:
    cleanup_registry& registry_;
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    std::string error_;
};

} // namespace exporter
