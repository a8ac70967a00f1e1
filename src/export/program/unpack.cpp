// pakview's detection, table of archivers and confined runner, pointed at a private directory:
// the meaning of unpacking is the same for both programs, only the place and the messages differ.
// pakview takes whatever an archiver leaves; here an archiver that reports an error fails the
// packet, for a member that failed its CRC is still written out, changed.
#include "unpack.h"

#include "../formats/error_text.h"
#include "archive/archive.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace exporter {

namespace {

// What an archiver may write: a real packet unpacks to a few times its size (text that
// compresses best, header records and blank padding, to about 50 times), a deflate bomb to
// a thousand times.
constexpr long long UNPACK_BASE = 64LL << 20;
constexpr long long UNPACK_RATIO = 100;
// Less room than this left after an archiver failed: it failed for want of room.
constexpr unsigned long long FULL_MARGIN = 1 << 20;
// How much of one line of an archiver's output is kept, and of the complaint shown.
constexpr size_t LINE_KEPT = 512;
constexpr size_t COMPLAINT_SHOWN = 160;

std::string why_unopenable(const std::string& path, int open_error) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return error_text(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "is a directory";
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    return open_error != 0 ? error_text(open_error) : "cannot be opened";
}

const char* kind_name(archive_kind kind) {
    switch (kind) {
    case ARCHIVE_ARC:
        return "ARC";
    case ARCHIVE_ZOO:
        return "ZOO";
    case ARCHIVE_ARJ:
        return "ARJ";
    case ARCHIVE_LHARC:
        return "LHarc";
    case ARCHIVE_LHA:
        return "LHA";
    default:
        return "ZIP";
    }
}

// "unzip (Debian package unzip)", or for a choice "arc or nomarch (Debian package arc or
// nomarch)".
std::string programs_and_packages(archive_kind kind) {
    const extractor_entry* entry = find_extractor(kind, NO_OPTION);
    if (entry == nullptr) {
        return "? (Debian package ?)";
    }
    std::string programs;
    std::string packages;
    for (const archiver_program& program : entry->programs) {
        if (program.name != nullptr) {
            programs += (programs.empty() ? "" : " or ") + std::string(program.name);
            packages += (packages.empty() ? "" : " or ") + std::string(program.package);
        }
    }
    return programs + " (Debian package " + packages + ")";
}

long long unpack_limit(long long packet_size) {
    long long size = std::max(packet_size, 0LL);
    return size > (LLONG_MAX - UNPACK_BASE) / UNPACK_RATIO ? LLONG_MAX
                                                           : UNPACK_BASE + size * UNPACK_RATIO;
}

bool contains_word(std::string_view line, std::initializer_list<std::string_view> words) {
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return lower.find(word) != std::string::npos;
    });
}

bool tells_of_no_room(std::string_view line) {
    return contains_word(line, {"no space", "disk full", "quota"});
}

// The lines an archiver writes, as a terminal would show them (its progress is drawn with
// carriage returns and backspaces), kept to the few that may name what went wrong. Bounded
// whatever it writes.
class archiver_output {
  public:
    // Called from inside the runner, which nothing may unwind.
    static void hear(void* listener, const char* bytes, size_t size) noexcept {
        try {
            static_cast<archiver_output*>(listener)->take({bytes, size});
        } catch (...) {
        }
    }

    void finish() { end_line(); }

    // The line that names what went wrong: the first that speaks of an error, else the first
    // warning, else the last line.
    const std::string& complaint() const {
        return !error_.empty() ? error_ : !warning_.empty() ? warning_ : last_;
    }
    bool spoke_of_no_room() const { return no_room_; }

  private:
    void take(std::string_view bytes) {
        for (char c : bytes) {
            if (c == '\n') {
                end_line();
            } else if (c == '\r') {
                line_.clear();
            } else if (c == '\b') {
                if (!line_.empty()) {
                    line_.pop_back();
                }
            } else if (line_.size() < LINE_KEPT) {
                line_ += c;
            }
        }
    }

    void end_line() {
        std::string line = clean(line_);
        line_.clear();
        if (line.empty()) {
            return;
        }
        no_room_ = no_room_ || tells_of_no_room(line);
        // arj puts the system's word for a stale errno before its own line ("Error (25):
        // Inappropriate ioctl for device"): a warning at most.
        bool errno_note = line.starts_with("Error (");
        if (error_.empty() && !errno_note &&
            contains_word(line, {"error", "fail", "bad", "crc", "corrupt", "damage", "invalid",
                                 "unexpected", "can't", "cannot", "not found", "truncated",
                                 "no space", "disk full", "quota"})) {
            error_ = line;
        } else if (warning_.empty() && (errno_note || contains_word(line, {"warning", "skip"}))) {
            warning_ = line;
        }
        last_ = line;
    }

    // Control characters become blanks, bytes outside ASCII '?', runs of blanks one blank.
    static std::string clean(std::string_view raw) {
        std::string out;
        for (char c : raw) {
            unsigned char byte = static_cast<unsigned char>(c);
            char shown = byte < 0x20 || byte == 0x7F ? ' ' : byte >= 0x80 ? '?' : c;
            if (shown != ' ' || (!out.empty() && out.back() != ' ')) {
                out += shown;
            }
        }
        while (!out.empty() && out.back() == ' ') {
            out.pop_back();
        }
        return out;
    }

    std::string line_;
    std::string error_;
    std::string warning_;
    std::string last_;
    bool no_room_ = false;
};

// unzip's status 1 is a warning with every member written whole (a name stripped of its
// path, bytes before the archive); every other archiver here fails with any status but 0.
bool reports_failure(const char* program, int status) {
    return std::string_view(program == nullptr ? "" : program) == "unzip" ? status >= 2
                                                                          : status != 0;
}

// The complaint as the user reads it: its first sentence (archivers fold long ones across
// lines), and the packet by its name, not by the descriptor the archiver was handed.
std::string shown_complaint(std::string line, const std::string& path) {
    for (size_t at = line.find(". "); at != std::string::npos; at = line.find(". ", at + 1)) {
        if (at > 0 && line[at - 1] != '.' && at + 2 < line.size() && line[at + 2] >= 'A' &&
            line[at + 2] <= 'Z') {
            line.resize(at + 1);
            break;
        }
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (size_t at = line.find("/dev/fd/"); at != std::string::npos;
         at = line.find("/dev/fd/", at + name.size())) {
        size_t end = at + std::strlen("/dev/fd/");
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') {
            ++end;
        }
        line.replace(at, end - at, name);
    }
    if (line.size() > COMPLAINT_SHOWN) {
        line = line.substr(0, COMPLAINT_SHOWN) + "...";
    }
    return line;
}

// The directory that holds `directory_fd`, for the user: where TMPDIR sends the work.
std::string parent_of(int directory_fd) {
    std::array<char, PATH_MAX> path{};
    std::string link = "/proc/self/fd/" + std::to_string(directory_fd);
    ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
    if (length <= 0) {
        return "the temporary directory";
    }
    std::string name(path.data(), static_cast<size_t>(length));
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : name.substr(0, slash);
}

// Whether the file system of `directory_fd` is out of room (or of files), as for the archiver,
// which runs as this process does.
bool has_no_room(int directory_fd) {
    struct statvfs space;
    if (fstatvfs(directory_fd, &space) != 0) {
        return false;
    }
    unsigned long long blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
    unsigned long long files = geteuid() == 0 ? space.f_ffree : space.f_favail;
    return blocks * space.f_frsize < FULL_MARGIN || (space.f_files > 0 && files == 0);
}

std::string failure_line(const char* program, int status, const archiver_output& output,
                         const std::string& path, int directory_fd) {
    std::string name = program == nullptr ? "the archiver" : program;
    std::string complaint = shown_complaint(output.complaint(), path);
    std::string said =
        complaint.empty()
            ? name + " failed with exit status " + std::to_string(status)
            : name + " reports \"" + complaint + "\" (exit status " + std::to_string(status) + ")";
    if (output.spoke_of_no_room() || has_no_room(directory_fd)) {
        return "no room to unpack the packet: the disk that holds " + parent_of(directory_fd) +
               " is full (" + said + ")";
    }
    return said + ": the packet is damaged";
}

} // namespace

std::string unpack_packet(const std::string& path, int directory_fd) {
    errno = 0;
    int packet = open_packet_archive(path.c_str());
    if (packet < 0) {
        return why_unopenable(path, errno);
    }
    archive_kind kind = detect_archive_kind_of(packet);
    if (kind == ARCHIVE_NOT_FOUND) {
        close_file(packet);
        return "the file is empty";
    }
    if (kind == ARCHIVE_UNKNOWN) {
        close_file(packet);
        return "not a packet: unknown archive kind (not ZIP, ARJ, LHarc/LHA, ARC or ZOO)";
    }
    archiver_output output;
    command_watch watch;
    watch.write_limit = unpack_limit(descriptor_size(packet));
    watch.said = archiver_output::hear;
    watch.listener = &output;
    int result = run_extractor(packet, kind, NO_OPTION, directory_fd, true, &watch);
    close_file(packet);
    output.finish();
    switch (result) {
    case COMMAND_NOT_STARTED:
        return std::string("cannot unpack this ") + kind_name(kind) +
               " packet: the archiver is not installed, " + programs_and_packages(kind);
    case COMMAND_STOPPED:
        return "the archiver ran for too long and was stopped";
    case COMMAND_NOT_CONFINED:
        return "the archiver could not be confined to its directory, so it was not run";
    case COMMAND_TOO_LARGE:
        return "the packet unpacks to more than " + std::to_string(watch.write_limit >> 20) +
               " MiB: not a packet, or a bomb";
    default:
        break;
    }
    if (reports_failure(watch.program, result)) {
        return failure_line(watch.program, result, output, path, directory_fd);
    }
    return "";
}

void stop_unpacking() {
    stop_running_commands();
}

} // namespace exporter
