#include "output_place.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

constexpr const char* IS_AN_INPUT = "is one of the packets to export; nothing was done";
constexpr const char* IN_AN_INPUT = "is inside an unpacked packet to export, which is read in "
                                    "place and never written; nothing was done";
constexpr const char* HOLDS_INPUTS = "holds packets to export; nothing was done";
// Deeper than any path a program can name; only a broken file system goes on.
constexpr int MAX_DEPTH = 4096;

struct file_id {
    dev_t device;
    ino_t inode;
    bool operator==(const file_id&) const = default;
};

std::optional<file_id> id_of(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return file_id{status.st_dev, status.st_ino};
}

// The directory `path` and every one above it, up to the root, as ".." leads (so through
// links and mount points as the system resolves them).
std::vector<file_id> directories_up_from(const std::string& path) {
    std::vector<file_id> chain;
    int fd = open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0 && depth < MAX_DEPTH; ++depth) {
        struct stat status;
        if (fstat(fd, &status) != 0) {
            break;
        }
        file_id id{status.st_dev, status.st_ino};
        if (!chain.empty() && chain.back() == id) {
            break; // the root is its own parent
        }
        chain.push_back(id);
        int parent = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
    }
    if (fd >= 0) {
        close(fd);
    }
    return chain;
}

std::string parent_of(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? "." : trimmed.substr(0, slash == 0 ? 1 : slash);
}

// The directory a file is written in: the one its name resolves into, links followed.
std::string directory_of_file(const std::string& path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) {
        return parent_of(real);
    }
    return parent_of(path);
}

bool contains(const std::vector<file_id>& chain, const std::optional<file_id>& id) {
    return id && std::find(chain.begin(), chain.end(), *id) != chain.end();
}

bool is_read(const input& in) {
    return in.what != input::kind::failed;
}

} // namespace

std::string file_output_conflict(const std::string& path, const std::vector<input>& inputs) {
    if (path.empty()) {
        return "";
    }
    std::optional<file_id> output = id_of(path);
    // A FIFO, a device or standard output has no directory the run writes in.
    struct stat status;
    bool in_a_directory = !output || (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode));
    std::vector<file_id> around;
    if (in_a_directory) {
        around = directories_up_from(output ? directory_of_file(path) : parent_of(path));
    }
    for (const input& in : inputs) {
        if (!is_read(in)) {
            continue;
        }
        if (in.what == input::kind::packet_file && output && id_of(in.path) == output) {
            return IS_AN_INPUT;
        }
        if (in.what == input::kind::packet_directory && contains(around, id_of(in.path))) {
            return IN_AN_INPUT;
        }
    }
    return "";
}

std::string directory_output_conflict(const std::string& directory,
                                      const std::vector<input>& inputs) {
    std::optional<file_id> site = id_of(directory);
    // The site is made beside DIR and put in its place.
    std::vector<file_id> around = directories_up_from(parent_of(directory));
    for (const input& in : inputs) {
        if (!is_read(in)) {
            continue;
        }
        std::optional<file_id> packet = id_of(in.path);
        if (site && packet == site) {
            return IS_AN_INPUT;
        }
        if (in.what == input::kind::packet_directory && contains(around, packet)) {
            return IN_AN_INPUT;
        }
        if (site) {
            std::string where =
                in.what == input::kind::packet_file ? directory_of_file(in.path) : in.path;
            if (contains(directories_up_from(where), site)) {
                return HOLDS_INPUTS;
            }
        }
    }
    return "";
}

} // namespace exporter
