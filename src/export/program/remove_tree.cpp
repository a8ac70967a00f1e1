#include "remove_tree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace exporter {

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_directory_at(int parent, const char* name) {
    int fd = openat(parent, name, DIRECTORY_FLAGS);
    if (fd < 0 && errno == EACCES) {
        // An archiver may have stored a directory without read or search rights.
        if (fchmodat(parent, name, S_IRWXU, 0) == 0) {
            fd = openat(parent, name, DIRECTORY_FLAGS);
        }
    }
    return fd;
}

bool is_directory_at(int parent, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
    struct stat status;
    return fstatat(parent, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

struct listing {
    bool ok = true;
    std::optional<std::string> subdirectory; // one directory left in it, if any
};

// Unlinks every entry of `fd` that is not a directory; names one directory that is left.
listing remove_files(int fd) {
    listing result;
    // Archivers start in other threads at any time: no descriptor may leak into them.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* directory = copy < 0 ? nullptr : fdopendir(copy);
    if (directory == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        result.ok = false;
        return result;
    }
    rewinddir(directory); // the copy shares its position with `fd`
    while (const dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (is_directory_at(fd, entry)) {
            if (!result.subdirectory) {
                result.subdirectory = name;
            }
            continue;
        }
        if (unlinkat(fd, name.c_str(), 0) == 0) {
            continue;
        }
        if (errno != ENOENT) {
            result.ok = false;
        }
    }
    closedir(directory);
    return result;
}

} // namespace

bool remove_tree(const std::string& path) {
    int fd = open(path.c_str(), DIRECTORY_FLAGS);
    if (fd < 0) {
        return errno == ENOENT;
    }
    // An archiver may have stored directories without write rights.
    fchmod(fd, S_IRWXU);
    // The names from `path` down to the directory that `fd` stands on.
    std::vector<std::string> below;
    bool ok = true;
    for (;;) {
        listing left = remove_files(fd);
        ok = ok && left.ok;
        if (left.subdirectory && ok) {
            int child = open_directory_at(fd, left.subdirectory->c_str());
            if (child >= 0) {
                fchmod(child, S_IRWXU);
                close(fd);
                fd = child;
                below.push_back(*left.subdirectory);
                continue;
            }
            ok = false;
        }
        if (below.empty()) {
            break;
        }
        int parent = openat(fd, "..", DIRECTORY_FLAGS);
        close(fd);
        fd = parent;
        if (fd < 0 || unlinkat(fd, below.back().c_str(), AT_REMOVEDIR) != 0) {
            ok = false;
            break;
        }
        below.pop_back();
    }
    if (fd >= 0) {
        close(fd);
    }
    return rmdir(path.c_str()) == 0 && ok;
}

} // namespace exporter
