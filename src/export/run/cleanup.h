// What an interrupted run must remove: the jobs' private temporary directories and the
// temporary output file. Entries come and go under one lock, which the interrupt takes for good,
// so that nothing is created after the clean-up and nothing is removed twice.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace exporter {

class cleanup_registry {
  public:
    // Creates a private directory from `pattern` (mkdtemp) and registers it. Returns false, with
    // errno set, when it cannot.
    bool create_directory(std::string& pattern);
    // Removes the registered directory `path` with all it holds, and forgets it. Returns false
    // when something stayed.
    bool remove_directory(const std::string& path);
    // Puts the registered directory `path` in the place of `destination` in one step: when a
    // directory stands there, the two change places and `path` (still registered) then holds the
    // old one; else `path` is renamed and forgotten. Returns 0 or errno.
    int place_directory(const std::string& path, const std::string& destination);

    // Creates a file from `pattern` (mkostemp, close-on-exec) and registers it. Returns its
    // descriptor, or -1 with errno set.
    int create_file(std::string& pattern);
    // Renames the registered file `path` to `destination` and forgets it. Returns 0 or errno.
    int rename_file(const std::string& path, const std::string& destination);
    // Removes the registered file `path` and forgets it.
    void remove_file(const std::string& path);

    // Removes everything registered and keeps the lock for good: every later call waits
    // forever. Only for a process that is about to end.
    void remove_all_and_hold();

  private:
    std::mutex mutex_;
    std::set<std::string> directories_;
    std::set<std::string> files_;
};

} // namespace exporter
