// The files pakview reads and writes in its work directory. Archivers write member names in
// whatever letter case the packet holds them, while the program asks for lower-case names: a
// name is found case-blind when it is not there as is.
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned char fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

// O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open; fstat then
// refuses everything that is not a regular file, so no packet entry can redirect a read.
FILE* open_regular_file(const char* name) {
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

} // namespace

FILE* open_packet_file(const char* name) {
    int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return open_regular_file(name);
    }
    if (errno != ENOENT) {
        return nullptr;
    }
    DIR* directory = opendir(".");
    if (directory == nullptr) {
        return nullptr;
    }
    char chosen[256] = "";
    while (const dirent* entry = readdir(directory)) {
        if (same_name_ignoring_case(entry->d_name, name) &&
            (chosen[0] == '\0' || std::strcmp(entry->d_name, chosen) < 0) &&
            std::strlen(entry->d_name) < sizeof chosen) {
            std::strcpy(chosen, entry->d_name);
        }
    }
    closedir(directory);
    return chosen[0] == '\0' ? nullptr : open_regular_file(chosen);
}

int create_fresh_file(const char* name) {
    // Removing first and then creating exclusively means a link planted under this name
    // can never carry the writes somewhere else.
    if (unlink(name) != 0 && errno != ENOENT) {
        return -1;
    }
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
