// What an interrupted run must remove: the jobs' private temporary directories and the
// temporary output file. Entries come and go under one lock, which the interrupt takes for good,
// so that nothing is created after the clean-up and nothing is removed twice.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace exporter {

class cleanup_registry {
  public:
    // How a registered directory is removed; false when something stayed.
    using remover = bool (*)(const std::string& path);
    // Whether what stands at `path` may be removed by the remover it would get.
    using check = bool (*)(const std::string& path);

    // Creates a private directory from `pattern` (mkdtemp) and registers it, to be removed with
    // all it holds. Returns false, with errno set, when it cannot.
    bool create_directory(std::string& pattern);
    // Removes the registered directory `path` as it was registered to be, and forgets it.
    // Returns false when something stayed; an unregistered `path` is left alone.
    bool remove_directory(const std::string& path);
    // Puts the registered directory `path` in the place of `destination` in one step. When
    // something stands there, the two change places; then `replaceable` is asked about what
    // came out, now at `path`: when it says no, they change back and EEXIST is returned, else
    // `path` stays registered, to be removed by `remove_replaced`. When nothing stands there,
    // `path` is renamed and forgotten. Returns 0 or errno.
    int place_directory(const std::string& path, const std::string& destination, check replaceable,
                        remover remove_replaced);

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
    std::map<std::string, remover> directories_;
    std::set<std::string> files_;
};

} // namespace exporter
