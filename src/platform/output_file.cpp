#include "platform.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int create_fresh_file(const char* name) {
    // Removing first and then creating exclusively means a link planted under this name
    // can never carry the writes somewhere else.
    if (unlink(name) != 0 && errno != ENOENT) {
        return -1;
    }
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int write_all(int fd, const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        next += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int close_file(int fd) {
    return close(fd) == 0 ? 0 : errno;
}
