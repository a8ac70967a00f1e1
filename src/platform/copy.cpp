// The built-in copy. It writes a temporary file beside the destination and renames it into
// place, so a failed copy never leaves a half report, and a link standing at the destination
// is replaced rather than written through.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_BUFFER_SIZE = 4096;
constexpr size_t COPY_BUFFER_SIZE = 65536;
constexpr size_t COPY_RANGE_SIZE = 1 << 30;
constexpr int NAME_ATTEMPTS = 100;

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool is_directory(int directory, const char* path) {
    struct stat status;
    return fstatat(directory, path, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Fills `target` with the file that the copy makes and `temporary` with a name template in the
// same directory, ending in six X. Returns false when a path does not fit.
bool form_paths(int directory, const char* source, const char* destination, char* target,
                char* temporary) {
    int n;
    if (is_directory(directory, destination)) {
        n = std::snprintf(target, PATH_BUFFER_SIZE, "%s/%s", destination, base_name(source));
    } else {
        n = std::snprintf(target, PATH_BUFFER_SIZE, "%s", destination);
    }
    if (n < 0 || static_cast<size_t>(n) >= PATH_BUFFER_SIZE) {
        return false;
    }
    const char* name = base_name(target);
    int prefix = static_cast<int>(name - target);
    n = std::snprintf(temporary, PATH_BUFFER_SIZE, "%.*s.%s.XXXXXX", prefix, target, name);
    return n >= 0 && static_cast<size_t>(n) < PATH_BUFFER_SIZE;
}

// Creates the file `name_template` names, its six X replaced, as a new file. Returns a
// descriptor, or -1.
int create_temporary(int directory, char* name_template) {
    static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char* x = name_template + std::strlen(name_template) - 6;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        unsigned char noise[6];
        if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            return -1;
        }
        for (int i = 0; i < 6; ++i) {
            x[i] = DIGITS[noise[i] % (sizeof DIGITS - 1)];
        }
        int fd = openat(directory, name_template,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Copies through read and write; `from` and `to` stand where the copy goes on.
int copy_through_buffer(int from, int to) {
    unsigned char copy_buffer[COPY_BUFFER_SIZE];
    for (;;) {
        ssize_t got = read(from, copy_buffer, COPY_BUFFER_SIZE);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? 0 : 1;
        }
        if (write_all(to, copy_buffer, static_cast<size_t>(got)) != 0) {
            return 1;
        }
    }
}

// The kernel copies within the page cache, which costs no pass through this program; where it
// cannot (another file system kind, an old kernel) the bytes go through a buffer.
int copy_contents(int from, int to) {
    bool copied_any = false;
    for (;;) {
        ssize_t done = copy_file_range(from, nullptr, to, nullptr, COPY_RANGE_SIZE, 0);
        if (done > 0) {
            copied_any = true;
            continue;
        }
        if (done == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        bool unsupported =
            errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP;
        return unsupported && !copied_any ? copy_through_buffer(from, to) : 1;
    }
}

} // namespace

int copy_file(int directory, const char* source, const char* destination) {
    char target[PATH_BUFFER_SIZE];
    char temporary[PATH_BUFFER_SIZE];
    if (!form_paths(directory, source, destination, target, temporary)) {
        return 1;
    }
    int from = openat(directory, source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0) {
        return 1;
    }
    struct stat status;
    if (fstat(from, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(from);
        return 1;
    }
    int to = create_temporary(directory, temporary);
    if (to < 0) {
        close(from);
        return 1;
    }
    bool copied = copy_contents(from, to) == 0;
    close(from);
    copied = close_file(to) == 0 && copied;
    if (!copied || renameat(directory, temporary, directory, target) != 0) {
        unlinkat(directory, temporary, 0);
        return 1;
    }
    return 0;
}
