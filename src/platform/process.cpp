// Archivers are outside programs that take member names from the packet, and some of them
// follow "../" or "..\" out of the directory they unpack into, or spin forever on a name
// they dislike. So every child is confined: it can write only beneath the work directory
// (Landlock, on kernels that have it), and a processor-time limit ends a spinning one.
#include "process.h"

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr long long LIMIT_TOLERANCE_MS = 50;

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// Every right that changes the file system; reading and running stay free.
unsigned long long write_rights(long abi) {
    unsigned long long rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                                LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                                LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) {
        rights |= LANDLOCK_ACCESS_FS_REFER;
    }
    if (abi >= 3) {
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
    return rights;
}

bool allow_beneath(int ruleset, const char* path, unsigned long long rights) {
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = fd;
    bool added =
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
    close(fd);
    return added;
}

// In the child, before exec. Without Landlock the child runs unconfined: the kernel is the
// only place that can enforce this, and an archiver that cannot run is no safer.
void confine_writes_to_current_directory() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        return;
    }
    unsigned long long rights = write_rights(abi);
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = rights;
    int ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        return;
    }
    if (allow_beneath(ruleset, ".", rights) &&
        allow_beneath(ruleset, "/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE) &&
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        syscall(SYS_landlock_restrict_self, ruleset, 0);
    }
    close(ruleset);
}

void redirect(int target, int flags) {
    int fd = open("/dev/null", flags);
    if (fd >= 0 && fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

} // namespace

int run_program(const char* path, char* const arguments[], bool null_output, long cpu_seconds) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // No archiver can ever wait for an answer.
        redirect(0, O_RDONLY);
        if (null_output) {
            redirect(1, O_WRONLY);
        }
        if (cpu_seconds > 0) {
            rlimit limit{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds)};
            setrlimit(RLIMIT_CPU, &limit);
        }
        // Temporary files belong in the one place the child may write; arc reads ARCTEMP
        // before TMPDIR.
        static char work_directory[4096];
        if (getcwd(work_directory, sizeof work_directory) != nullptr) {
            setenv("TMPDIR", work_directory, 1);
            setenv("ARCTEMP", work_directory, 1);
        }
        confine_writes_to_current_directory();
        execve(path, arguments, environ);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // However the child ends at its limit (the signal, or a handler of its own that exits),
    // the processor time it used tells.
    long long used_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    if (cpu_seconds > 0 && used_ms + LIMIT_TOLERANCE_MS >= cpu_seconds * 1000LL) {
        return COMMAND_STOPPED;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}
