#include "cleanup.h"

#include "remove_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace exporter {

bool cleanup_registry::create_directory(std::string& pattern) {
    std::lock_guard lock(mutex_);
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    directories_[pattern] = remove_tree;
    return true;
}

bool cleanup_registry::remove_directory(const std::string& path) {
    remover remove = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto entry = directories_.find(path);
        if (entry == directories_.end()) {
            return true;
        }
        remove = entry->second;
    }
    // Removed outside the lock, so that the jobs' removals run side by side; it stays registered
    // meanwhile, so that an interrupt still finds what is left of it.
    bool removed = remove(path);
    std::lock_guard lock(mutex_);
    directories_.erase(path);
    return removed;
}

int cleanup_registry::place_directory(const std::string& path, const std::string& destination,
                                      check replaceable, remover remove_replaced) {
    // Under the lock, so that an interrupt never finds what came out before it is judged.
    std::lock_guard lock(mutex_);
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        if (replaceable(path)) {
            directories_[path] = remove_replaced;
            return 0;
        }
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) !=
            0) {
            int error = errno;
            directories_.erase(path); // what stands there now is not ours to remove
            return error;
        }
        return EEXIST;
    }
    if (errno != ENOENT) {
        return errno;
    }
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        return errno;
    }
    directories_.erase(path);
    return 0;
}

int cleanup_registry::create_file(std::string& pattern) {
    std::lock_guard lock(mutex_);
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        files_.insert(pattern);
    }
    return fd;
}

int cleanup_registry::rename_file(const std::string& path, const std::string& destination) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
    if (std::rename(path.c_str(), destination.c_str()) != 0) {
        int error = errno;
        unlink(path.c_str());
        return error;
    }
    return 0;
}

void cleanup_registry::remove_file(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
    unlink(path.c_str());
}

void cleanup_registry::remove_all_and_hold() {
    mutex_.lock();
    for (const std::string& file : files_) {
        unlink(file.c_str());
    }
    for (const auto& [directory, remove] : directories_) {
        // An archiver that was just stopped may still add an entry while it dies.
        for (int attempt = 0; attempt < 20 && !remove(directory); ++attempt) {
            usleep(10000);
        }
    }
}

} // namespace exporter
