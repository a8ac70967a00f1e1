#include "fuzz_support.h"

#include "packet/packet_types.h"
#include "platform/platform.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_SIZE = 4096;

char scratch[PATH_SIZE];
int start_directory = -1;
int lowest_free_at_entry = -1;

constexpr char REPEAT_LINE[] = "repeat ";
constexpr size_t REPEAT_LINE_SIZE = sizeof REPEAT_LINE - 1;

std::jmp_buf run_end;
bool run_armed = false;

[[noreturn]] void give_up(const char* what) {
    std::fprintf(stderr, "fuzz support: %s\n", what);
    std::abort();
}

int lowest_free_descriptor() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        give_up("cannot open /dev/null");
    }
    close(fd);
    return fd;
}

void empty_scratch() {
    DIR* directory = opendir(scratch);
    if (directory == nullptr) {
        give_up("cannot list the scratch directory");
    }
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // A leftover would change what the next input finds.
        if (unlinkat(dirfd(directory), entry->d_name, 0) != 0) {
            give_up("cannot empty the scratch directory");
        }
    }
    closedir(directory);
}

// Takes a leading "repeat N" line off the piece; returns N, or 1 when there is none.
size_t take_repeat_count(const uint8_t** piece, size_t* size, size_t limit) {
    if (*size <= REPEAT_LINE_SIZE || std::memcmp(*piece, REPEAT_LINE, REPEAT_LINE_SIZE) != 0) {
        return 1;
    }
    size_t count = 0;
    size_t n = REPEAT_LINE_SIZE;
    while (n < *size && (*piece)[n] >= '0' && (*piece)[n] <= '9' && count < limit) {
        count = count * 10 + static_cast<size_t>((*piece)[n] - '0');
        ++n;
    }
    if (n == REPEAT_LINE_SIZE || n >= *size || (*piece)[n] != '\n') {
        return 1;
    }
    *piece += n + 1;
    *size -= n + 1;
    return count;
}

void remove_scratch() {
    empty_scratch();
    rmdir(scratch);
}

} // namespace

void fuzz_prepare(const char* name) {
    if (start_directory >= 0) {
        return;
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        give_up("cannot send standard output to /dev/null");
    }
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    int n = std::snprintf(scratch, sizeof scratch, "%s/pakview-%s.XXXXXX", base, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof scratch || mkdtemp(scratch) == nullptr) {
        give_up("cannot create the scratch directory");
    }
    start_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_directory < 0) {
        give_up("cannot open the start directory");
    }
    std::atexit(remove_scratch);
}

void fuzz_enter_scratch() {
    lowest_free_at_entry = lowest_free_descriptor();
    if (chdir(scratch) != 0) {
        give_up("cannot enter the scratch directory");
    }
}

void fuzz_leave_scratch() {
    empty_scratch();
    if (fchdir(start_directory) != 0) {
        give_up("cannot return to the start directory");
    }
    if (lowest_free_descriptor() != lowest_free_at_entry) {
        give_up("the input left a file descriptor open (or closed one it did not own)");
    }
}

void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write_all(fd, data, size) != 0 || close_file(fd) != 0) {
        give_up("cannot write an input file");
    }
}

void fuzz_write_repeating_file(const char* name, const uint8_t* piece, size_t size, size_t limit) {
    size_t repeats = take_repeat_count(&piece, &size, limit);
    size_t first = size < BLOCK_SIZE ? size : BLOCK_SIZE;
    size_t rest = size - first;
    if (rest > 0 && repeats > (limit - first) / rest) {
        repeats = (limit - first) / rest;
    }
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write_all(fd, piece, first) == 0;
    for (size_t i = 0; written && rest > 0 && i < repeats; ++i) {
        written = write_all(fd, piece + first, rest) == 0;
    }
    if (fd < 0 || close_file(fd) != 0 || !written) {
        give_up("cannot write an input file");
    }
}

size_t fuzz_repeat_piece(const uint8_t* piece, size_t size, size_t limit, uint8_t* out) {
    size_t repeats = take_repeat_count(&piece, &size, limit);
    size_t first = size < BLOCK_SIZE ? size : BLOCK_SIZE;
    size_t rest = size - first;
    if (rest > 0 && repeats > (limit - first) / rest) {
        repeats = (limit - first) / rest;
    }
    std::memcpy(out, piece, first);
    size_t written = first;
    for (size_t i = 0; rest > 0 && i < repeats; ++i) {
        std::memcpy(out + written, piece + first, rest);
        written += rest;
    }
    return written;
}

int fuzz_run(void (*stages)()) {
    if (setjmp(run_end) == 0) {
        run_armed = true;
        stages();
        run_armed = false;
        return FUZZ_RUN_COMPLETED;
    }
    return 1;
}

// Replaces the program's own: a failure that ends the run returns to fuzz_run. The message goes
// where the console goes, /dev/null.
void fatal(const char* format, ...) {
    if (!run_armed) {
        give_up("fatal called outside fuzz_run");
    }
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stdout, format, arguments);
        va_end(arguments);
    }
    run_armed = false;
    std::longjmp(run_end, 1);
}
