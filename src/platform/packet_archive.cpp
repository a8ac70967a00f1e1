// The packet archive is opened once: detection reads this descriptor and the archiver is handed
// the same one, so the file judged is the file unpacked, whatever its name holds.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_packet_archive(const char* name) {
    // O_NONBLOCK: a FIFO must not hang the open before fstat can refuse it.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long long descriptor_size(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}
