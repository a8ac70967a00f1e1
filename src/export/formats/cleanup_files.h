// Where a format makes the temporary files and directories of its output. Each one is
// registered, so that an interrupt removes it; the run's clean-up is what implements this.
#pragma once

#include <string>

namespace exporter {

class cleanup_files {
  public:
    virtual ~cleanup_files() = default;

    // How a registered directory is removed; false when something stayed.
    using remover = bool (*)(const std::string& path);
    // Whether what stands at `path` may be removed by the remover it would get.
    using check = bool (*)(const std::string& path);

    // Creates a private directory from `pattern` (mkdtemp) and registers it, to be removed with
    // all it holds. Returns false, with errno set, when it cannot.
    virtual bool create_directory(std::string& pattern) = 0;
    // Removes the registered directory `path` as it was registered to be, and forgets it.
    // Returns false when something stayed; an unregistered `path` is left alone.
    virtual bool remove_directory(const std::string& path) = 0;
    // Puts the registered directory `path` in the place of `destination` in one step. When
    // something stands there, the two change places; then `replaceable` is asked about what
    // came out, now at `path`: when it says no, they change back and EEXIST is returned, else
    // `path` stays registered, to be removed by `remove_replaced`. When nothing stands there,
    // `path` is renamed and forgotten. Returns 0 or errno.
    virtual int place_directory(const std::string& path, const std::string& destination,
                                check replaceable, remover remove_replaced) = 0;

    // Creates a file from `pattern` (mkostemp, close-on-exec) and registers it. Returns its
    // descriptor, or -1 with errno set.
    virtual int create_file(std::string& pattern) = 0;
    // Renames the registered file `path` to `destination` and forgets it. Returns 0 or errno.
    virtual int rename_file(const std::string& path, const std::string& destination) = 0;
    // Removes the registered file `path` and forgets it.
    virtual void remove_file(const std::string& path) = 0;
};

} // namespace exporter
