#include "fuzz_support.h"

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
