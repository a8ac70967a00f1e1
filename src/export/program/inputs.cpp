/*
 * Turns path arguments into a flat list of inputs, in which whatever goes wrong becomes an entry
 * with an error text instead of stopping the run. Each argument is looked up with stat; a
 * directory is opened once and that descriptor is listed first for a packet lying directly in it,
 * then handed to a recursive search if there is none. The search gathers packets and failures in
 * one vector, which is sorted by path before it joins the result. Nothing removes duplicates, so a
 * packet named twice is listed twice.
 */
#include "inputs.h"

#include "../formats/error_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace exporter {

namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Deeper than any real tree of packets; keeps the search's stack and descriptors bounded.
constexpr size_t MAX_DEPTH = 256;

// The length test comes first so that the pointer never starts before the name. For "A.QWK" and
// ".qwk" the sizes are 5 and 4, so the comparison starts at index 1.
bool ends_with_ignoring_case(const std::string& name, const char* suffix) {
    size_t length = std::char_traits<char>::length(suffix);
    return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
}

std::string join(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') {
        return directory + name;
    }
    return directory + '/' + name;
}

// The name is copied before the path is moved from; the other order would leave it unspecified.
input failed(std::string path, std::string error) {
    input result;
    result.name = path; // what the html index shows for it
    result.path = std::move(path);
    result.error = std::move(error);
    return result;
}

struct entry {
    std::string name;
    unsigned char type; // DT_REG, DT_DIR, or another DT_ value
};

// The entries of the open directory `fd`, "." and ".." left out; false when it can't be read.
bool list_directory(int fd, std::vector<entry>& entries, int& error) {
    // Archivers start in other threads at any time: no descriptor may leak into them.
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // On success the stream owns the copy and closedir closes it; on failure the copy is still
    // ours to close. The caller's `fd` stays open either way.
    DIR* directory = copy < 0 ? nullptr : fdopendir(copy);
    if (directory == nullptr) {
        // Saved before close, which may change errno.
        error = errno;
        if (copy >= 0) {
            close(copy);
        }
        return false;
    }
    // expand_directory and then walk list the same descriptor, so without this the second listing
    // would start at the end and find nothing.
    rewinddir(directory); // the copy shares its position with `fd`
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* found = readdir(directory);
        if (found == nullptr) {
            error = errno;
            break;
        }
        std::string name = found->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = found->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status;
            type = DT_UNKNOWN;
            if (fstatat(fd, found->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                // DT_LNK stands here for anything that is neither a regular file nor a directory;
                // callers test for those two types and pass over the rest.
                type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_LNK;
            }
        }
        entries.push_back({std::move(name), type});
    }
    closedir(directory);
    // After a read error `entries` still holds what was read up to then, which walk goes on to
    // use.
    return error == 0;
}

// A .MSG file counts only without CONTROL.DAT: A.MSG beside MESSAGES.DAT is a packet, A.MSG beside
// CONTROL.DAT alone is not.
bool holds_unpacked_packet(const std::vector<entry>& entries) {
    bool control = false;
    bool messages = false;
    bool reply = false;
    for (const entry& e : entries) {
        if (e.type != DT_REG) {
            continue;
        }
        control = control || strcasecmp(e.name.c_str(), "CONTROL.DAT") == 0;
        messages = messages || strcasecmp(e.name.c_str(), "MESSAGES.DAT") == 0;
        reply = reply || ends_with_ignoring_case(e.name, ".MSG");
    }
    return (control && messages) || (reply && !control);
}

// "MESSAGES.DAT" or "CONTROL.DAT" when `entries` hold the other one alone, else "": a packet
// unpacked in part, which deserves more than "no packet".
std::string missing_half(const std::vector<entry>& entries) {
    bool control = false;
    bool messages = false;
    for (const entry& e : entries) {
        control = control || (e.type == DT_REG && strcasecmp(e.name.c_str(), "CONTROL.DAT") == 0);
        messages =
            messages || (e.type == DT_REG && strcasecmp(e.name.c_str(), "MESSAGES.DAT") == 0);
    }
    return control == messages ? "" : control ? "MESSAGES.DAT" : "CONTROL.DAT";
}

// The name that a directory input gives its packet.
std::string directory_name(const std::string& path) {
    // Trailing slashes go first, so "a/b/" gives "b". "." and "/" yield no usable name this way
    // and are resolved to a real path; if that fails, "." stays as it is.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    std::string name = trimmed.substr(trimmed.find_last_of('/') + 1);
    if (name == "." || name == ".." || name.empty()) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            std::string full = resolved;
            name = full == "/" ? full : full.substr(full.find_last_of('/') + 1);
        }
    }
    return name.empty() ? "/" : name;
}

// Device and inode together, as inode numbers repeat between file systems. The defaulted
// comparison gives the order std::set needs.
struct identity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const identity&) const = default;
};

class search {
  public:
    std::vector<input> found;

    // Looks through the open directory `fd` (named `path`) and all beneath it.
    void walk(int fd, const std::string& path) {
        struct stat status;
        if (fstat(fd, &status) != 0) {
            found.push_back(failed(path, "cannot read the directory: " + error_text(errno)));
            return;
        }
        identity self{status.st_dev, status.st_ino};
        if (!ancestors_.insert(self).second) {
            // Leaves without erasing, since the entry belongs to the outer call that is still
            // searching this directory.
            return; // a bind mount that loops
        }
        std::vector<entry> entries;
        int error = 0;
        if (!list_directory(fd, entries, error)) {
            found.push_back(failed(path, "cannot read the directory: " + error_text(error)));
        }
        // Runs even after a failed listing, so packets seen before the error are exported beside
        // the failure.
        for (const entry& e : entries) {
            if (e.type == DT_REG && (ends_with_ignoring_case(e.name, ".qwk") ||
                                     ends_with_ignoring_case(e.name, ".rep"))) {
                input packet;
                packet.what = input::kind::packet_file;
                packet.path = join(path, e.name);
                packet.name = e.name;
                found.push_back(std::move(packet));
            }
        }
        for (const entry& e : entries) {
            if (e.type != DT_DIR) {
                continue;
            }
            std::string below = join(path, e.name);
            // The set holds one entry per open level, the starting directory included, so 255
            // levels beneath it are searched and a directory on the 256th becomes a failure.
            if (ancestors_.size() >= MAX_DEPTH) {
                found.push_back(failed(below, "too deeply nested to be searched"));
                continue;
            }
            // Opened relative to `fd`, so the full path need not be resolved again. O_NOFOLLOW
            // makes the open fail if the entry has become a link since it was listed.
            int child = openat(fd, e.name.c_str(), DIRECTORY_FLAGS | O_NOFOLLOW);
            if (child < 0) {
                found.push_back(failed(below, "cannot open the directory: " + error_text(errno)));
                continue;
            }
            walk(child, below);
            close(child);
        }
        // Keeps the set to the current path downwards: it stops loops, but a directory reachable
        // by two separate branches is searched in both.
        ancestors_.erase(self);
    }

  private:
    std::set<identity> ancestors_;
};

input packet_directory_input(const std::string& path) {
    input packet;
    packet.what = input::kind::packet_directory;
    packet.path = path;
    packet.name = directory_name(path);
    return packet;
}

void expand_directory(const std::string& path, int fd, std::vector<input>& out) {
    std::vector<entry> entries;
    int error = 0;
    if (!list_directory(fd, entries, error)) {
        out.push_back(failed(path, "cannot read the directory: " + error_text(error)));
        return;
    }
    if (holds_unpacked_packet(entries)) {
        out.push_back(packet_directory_input(path));
        return;
    }
    search walker;
    walker.walk(fd, path);
    // readdir gives no fixed order, so sorting makes the output repeatable. "a.qwk" comes before
    // "a/b.qwk", as '.' is the byte before '/'.
    std::sort(walker.found.begin(), walker.found.end(),
              [](const input& a, const input& b) { return a.path < b.path; });
    // Failures do not count as packets, so a search that met nothing else still gets the line
    // about the argument itself, placed ahead of them.
    bool any = std::any_of(walker.found.begin(), walker.found.end(),
                           [](const input& i) { return i.what == input::kind::packet_file; });
    std::string half = any ? "" : missing_half(entries);
    if (half == "MESSAGES.DAT") {
        // CONTROL.DAT alone and no packet beneath: a packet in part, whose board and
        // conferences are still read.
        out.push_back(packet_directory_input(path));
    } else if (!any) {
        out.push_back(failed(
            path, half.empty() ? "no packet in this directory (no CONTROL.DAT and MESSAGES.DAT, "
                                 "no .qwk or .rep file beneath it)"
                               : "an unpacked packet needs CONTROL.DAT and MESSAGES.DAT: this "
                                 "directory has no " +
                                     half + " (and no .qwk or .rep file beneath it)"));
    }
    out.insert(out.end(), std::make_move_iterator(walker.found.begin()),
               std::make_move_iterator(walker.found.end()));
}

} // namespace

std::vector<input> expand_inputs(const std::vector<std::string>& arguments) {
    std::vector<input> out;
    for (const std::string& path : arguments) {
        struct stat status;
        // stat follows links, so a link named as an argument is accepted although links met in the
        // search are not.
        if (stat(path.c_str(), &status) != 0) {
            out.push_back(failed(path, error_text(errno)));
            continue;
        }
        // A file named outright is taken whatever its extension; the suffix test applies to
        // searched directories.
        if (S_ISREG(status.st_mode)) {
            input packet;
            packet.what = input::kind::packet_file;
            packet.path = path;
            packet.name = path.substr(path.find_last_of('/') + 1);
            out.push_back(std::move(packet));
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            out.push_back(failed(path, "not a packet file or a directory"));
            continue;
        }
        int fd = open(path.c_str(), DIRECTORY_FLAGS);
        if (fd < 0) {
            out.push_back(failed(path, "cannot open the directory: " + error_text(errno)));
            continue;
        }
        expand_directory(path, fd, out);
        // The search borrows this descriptor and closes just its children, so it is closed here,
        // once the expansion has returned.
        close(fd);
    }
    return out;
}

} // namespace exporter
