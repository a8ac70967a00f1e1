/*
 * Wraps write and close so that a failure comes back as its errno value.
 */
#include "platform.h"

#include <cerrno>
#include <unistd.h>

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
        // A write may be partial: after 300 of 1000 bytes, 700 remain.
        next += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int close_file(int fd) {
    return close(fd) == 0 ? 0 : errno;
}
