// pakview's detection, templates and confined runner, pointed at a private directory: the
// meaning of unpacking is the same for both programs, only the place and the messages differ.
#include "unpack.h"

#include "archive/archive.h"
#include "error_text.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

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

bool holds_anything(int directory_fd) {
    int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* directory = fd < 0 ? nullptr : fdopendir(fd);
    if (directory == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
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
// nomarch)": each program comes in the package of its name.
std::string programs_and_packages(archive_kind kind) {
    const char* programs = extractor_programs(kind, NO_OPTION);
    std::string names = programs == nullptr ? "?" : programs;
    return names + " (Debian package " + names + ")";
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
    int result = run_extractor(packet, kind, NO_OPTION, path.c_str(), directory_fd, true);
    close_file(packet);
    switch (result) {
    case COMMAND_NOT_STARTED:
        return std::string("cannot unpack this ") + kind_name(kind) +
               " packet: the archiver is not installed, " + programs_and_packages(kind);
    case COMMAND_STOPPED:
        return "the archiver ran for too long and was stopped";
    case COMMAND_NOT_CONFINED:
        return "the archiver could not be confined to its directory, so it was not run";
    default:
        break;
    }
    // Archivers report warnings (a member name stripped of its path) as failures; what they
    // unpacked is for the reader to judge.
    if (result != 0 && !holds_anything(directory_fd)) {
        const char* programs = extractor_programs(kind, NO_OPTION);
        return std::string("the archiver ") + (programs == nullptr ? "" : programs) +
               " failed (exit status " + std::to_string(result) + ") and unpacked nothing";
    }
    return "";
}

void stop_unpacking() {
    stop_running_commands();
}

} // namespace exporter
