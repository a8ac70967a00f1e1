// Finding a program on PATH and running it confined, with the environment it is given: the
// caller names the program and every argument, and nothing here reads or rewrites them.
#include "platform.h"
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// Directories can pass the X_OK test as well, so only a regular file counts. stat follows symbolic
// links, so a link to a program is accepted.
bool is_executable_file(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// The environment of a child: ours, with its temporary files sent into its directory, the one
// place where it may write.
struct child_environment {
    static constexpr int CAPACITY = 1024;
    static constexpr size_t ENTRY_SIZE = PROGRAM_PATH_SIZE + 64;
    // The three slots beyond CAPACITY are for the two entries prepare_environment adds and the
    // closing null. Those two point into tmpdir and own, so the struct must stay in place until
    // the program has started.
    char* entries[CAPACITY + 3];
    char tmpdir[ENTRY_SIZE];
    char own[ENTRY_SIZE];
};

// The '=' must follow directly: TMPDIR matches "TMPDIR=/tmp" but not "TMPDIR2=/tmp". When the
// first `length` bytes agree, the entry has not ended before them, so entry[length] can be read.
bool names_variable(const char* entry, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

void prepare_environment(child_environment* out, int directory, const char* temp_variable) {
    int count = 0;
    for (char** entry = environ; *entry != nullptr && count < child_environment::CAPACITY;
         ++entry) {
        // Inherited values are dropped even if the link below can't be read: the child then has
        // neither variable, rather than one naming a place outside its directory.
        if (!names_variable(*entry, "TMPDIR") &&
            (temp_variable == nullptr || !names_variable(*entry, temp_variable))) {
            out->entries[count++] = *entry;
        }
    }
    char link[32];
    char path[PROGRAM_PATH_SIZE];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    // readlink writes no closing NUL, so one byte is held back for it.
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        std::snprintf(out->tmpdir, sizeof out->tmpdir, "TMPDIR=%s", path);
        out->entries[count++] = out->tmpdir;
        if (temp_variable != nullptr) {
            std::snprintf(out->own, sizeof out->own, "%s=%s", temp_variable, path);
            out->entries[count++] = out->own;
        }
    }
    out->entries[count] = nullptr;
}

} // namespace

bool find_program(const char* name, char* path, size_t size) {
    if (std::strchr(name, '/') != nullptr) {
        return false;
    }
    const char* search = std::getenv("PATH");
    if (search == nullptr) {
        search = DEFAULT_PATH;
    }
    while (*search != '\0') {
        const char* end = std::strchr(search, ':');
        size_t length = end == nullptr ? std::strlen(search) : static_cast<size_t>(end - search);
        // Empty and relative entries are skipped, since they would depend on the current
        // directory. The strict comparison leaves a byte for the NUL: "/usr/bin" and "tar" give 8
        // + 1 + 3 = 12 and need a size of 13.
        if (length > 0 && search[0] == '/' && length + 1 + std::strlen(name) < size) {
            std::memcpy(path, search, length);
            path[length] = '/';
            std::strcpy(path + length + 1, name);
            if (is_executable_file(path)) {
                return true;
            }
        }
        if (end == nullptr) {
            break;
        }
        search = end + 1;
    }
    return false;
}

int run_confined_program(const char* path, const char* const* arguments,
                         const program_context& context) {
    // A descriptor of our own, closed below whatever the result; O_CLOEXEC keeps the program from
    // inheriting it.
    int directory = openat(context.directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return COMMAND_NOT_STARTED;
    }
    child_environment environment;
    prepare_environment(&environment, directory, context.temp_variable);
    if (context.watch != nullptr) {
        context.watch->program = arguments[0];
    }
    // execve takes the vector unqualified but leaves it as it is.
    program_run run{path,
                    const_cast<char* const*>(arguments),
                    environment.entries,
                    directory,
                    context.shared_file,
                    context.null_output,
                    context.quiet,
                    context.cpu_seconds,
                    context.watch};
    int result = run_program(run);
    close(directory);
    return result;
}
