// Archivers are outside programs that take member names from the packet, and some of them
// follow "../" or "..\" out of the directory they unpack into, or spin forever on a name
// they dislike. So every child is confined: it can write only beneath the work directory
// (Landlock, on kernels that have it), a processor-time limit ends a spinning one, and it dies
// with the thread that started it, so that no archiver outlives an interrupted run. A watched
// child may also write only so much: no file past the limit (the kernel's file-size limit), and
// no more in all (the kernel's count of the bytes it wrote, read every few milliseconds), else
// it is killed: a packet that unpacks without end must not fill the disk.
#include "process.h"

#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long long LIMIT_TOLERANCE_MS = 50;
// How often a watched child's writes are counted: disks take a few megabytes in that time.
constexpr int WATCH_INTERVAL_MS = 5;
// What a watched child says after its end is read only while it is there to read.
constexpr int LAST_READS = 64;

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// Why a child ended before it became the program, sent up a pipe that its exec closes.
enum child_failure : unsigned char {
    CHILD_STARTED = 0,
    CHILD_NOT_CONFINED = 1,
    CHILD_NOT_STARTED = 2
};

// The child runs on a stack that no sanitizer knows of.
#define CHILD_CODE __attribute__((no_sanitize("address")))

// The programs running now, for stop_running_commands; a free slot holds 0.
constexpr int RUNNING_SLOTS = 256;
std::atomic<pid_t> running[RUNNING_SLOTS];
// Once set, every program is killed as soon as it is started: the run is ending.
std::atomic<bool> stopping{false};

int take_slot(pid_t child) {
    for (int i = 0; i < RUNNING_SLOTS; ++i) {
        pid_t free_slot = 0;
        if (running[i].compare_exchange_strong(free_slot, child)) {
            return i;
        }
    }
    return -1; // untracked: it still dies with the process
}

// Every right that changes the file system; reading and running stay free.
CHILD_CODE unsigned long long write_rights(long abi) {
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

CHILD_CODE bool allow_beneath(int ruleset, int fd, unsigned long long rights) {
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = rights;
    beneath.parent_fd = fd;
    return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
}

// In the child. A kernel without Landlock leaves the child as a shell would start it; a kernel
// with it that refuses a rule must not: the program would run with no limit at all.
CHILD_CODE bool confine_writes(int directory, int null_device) {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        return errno == ENOSYS || errno == EOPNOTSUPP;
    }
    unsigned long long rights = write_rights(abi);
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = rights;
    int ruleset =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        return false;
    }
    bool confined = allow_beneath(ruleset, directory, rights) &&
                    allow_beneath(ruleset, null_device, LANDLOCK_ACCESS_FS_WRITE_FILE) &&
                    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                    syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return confined;
}

// What the parent hands the child, on the parent's stack: the child shares the parent's memory
// until it becomes the program, so it also writes there why it could not.
struct child_start {
    const program_run* run;
    pid_t parent;
    int null_device;
    int output; // where standard output and error go for a listener, or -1
    child_failure failure;
};

constexpr size_t CHILD_STACK_SIZE = 32 * 1024;

[[noreturn]] CHILD_CODE void child_fails(child_start* start, child_failure why) {
    start->failure = why;
    _exit(127);
}

// A caller's handlers would run in the child on the caller's memory, and its blocked signals
// and ignored SIGPIPE would pass on through exec; a child has none of them.
CHILD_CODE bool reset_signals() {
    struct sigaction action {};
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigaction(signal_number, nullptr, &action) == 0 &&
            (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
            action.sa_handler = SIG_DFL;
            sigaction(signal_number, &action, nullptr);
        }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t none;
    sigemptyset(&none);
    return sigaction(SIGPIPE, &default_action, nullptr) == 0 &&
           sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// The child, on a stack of its own in the parent's memory, until it is the program: system
// calls only, for the parent may have other threads, and a write into its memory is a write
// into the parent's.
CHILD_CODE int become_program(void* argument) {
    child_start* start = static_cast<child_start*>(argument);
    const program_run& run = *start->run;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        child_fails(start, CHILD_NOT_STARTED);
    }
    if (getppid() != start->parent) {
        _exit(127); // the thread that started it is gone, and with it the one to tell
    }
    if (!reset_signals()) {
        child_fails(start, CHILD_NOT_STARTED);
    }
    int null_device = start->null_device;
    bool heard = start->output >= 0;
    int output = heard ? start->output : null_device;
    if (dup2(null_device, 0) < 0 || ((run.null_output || heard) && dup2(output, 1) < 0) ||
        ((run.quiet || heard) && dup2(output, 2) < 0) || fchdir(run.directory) != 0) {
        child_fails(start, CHILD_NOT_STARTED);
    }
    if (run.shared_file >= 0 && fcntl(run.shared_file, F_SETFD, 0) != 0) {
        child_fails(start, CHILD_NOT_STARTED);
    }
    if (run.cpu_seconds > 0) {
        rlimit limit{static_cast<rlim_t>(run.cpu_seconds), static_cast<rlim_t>(run.cpu_seconds)};
        setrlimit(RLIMIT_CPU, &limit);
    }
    if (run.watch != nullptr && run.watch->write_limit > 0) {
        // One byte past the limit, so that a file that reaches it shows it went over. No core
        // file either: it would land in the directory, unbounded.
        rlim_t file_bytes = static_cast<rlim_t>(run.watch->write_limit) + 1;
        rlimit file{file_bytes, file_bytes};
        rlimit no_core{0, 0};
        if (setrlimit(RLIMIT_FSIZE, &file) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) {
            child_fails(start, CHILD_NOT_STARTED);
        }
    }
    if (!confine_writes(run.directory, null_device)) {
        child_fails(start, CHILD_NOT_CONFINED);
    }
    execve(run.path, run.arguments, run.environment);
    child_fails(start, CHILD_NOT_STARTED);
}

long long processor_ms(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The bytes that `child` has written so far, to any file, or -1 when the kernel does not say.
// An ended child that is not yet reaped still tells.
long long bytes_written(pid_t child) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(child));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[512];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char* count = std::strstr(text, "wchar:");
    return count == nullptr ? -1 : std::strtoll(count + std::strlen("wchar:"), nullptr, 10);
}

bool over_limit(pid_t child, const command_watch& watch) {
    return watch.write_limit > 0 && bytes_written(child) > watch.write_limit;
}

// Hands what the child says to the listener and counts what it writes until it has ended
// (unreaped). Returns true when it wrote past its limit and was killed for it.
bool watch_child(pid_t child, command_watch& watch, int output) {
    int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool too_large = false;
    long long counted_at = monotonic_ms();
    char buffer[4096];
    for (;;) {
        pollfd waits[2];
        nfds_t count = 0;
        if (output >= 0) {
            waits[count++] = pollfd{output, POLLIN, 0};
        }
        if (process >= 0) {
            waits[count++] = pollfd{process, POLLIN, 0};
        }
        // Without a descriptor for the process, its end is found by looking.
        int timeout = process >= 0 && watch.write_limit <= 0 ? -1 : WATCH_INTERVAL_MS;
        if (poll(waits, count, timeout) > 0 && output >= 0 && waits[0].revents != 0) {
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got > 0) {
                watch.said(watch.listener, buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                output = -1;
            }
        }
        long long now = monotonic_ms();
        if (!too_large && now - counted_at >= WATCH_INTERVAL_MS) {
            counted_at = now;
            if (over_limit(child, watch)) {
                kill(child, SIGKILL);
                too_large = true;
            }
        }
        siginfo_t ended{};
        int waited = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT);
        if ((waited == 0 && ended.si_pid == child) || (waited != 0 && errno != EINTR)) {
            break;
        }
    }
    // A fast child can write much between two counts and end before the next.
    too_large = too_large || over_limit(child, watch);
    // Its last words, without waiting for a process of its own that holds the pipe open.
    if (output >= 0 && fcntl(output, F_SETFL, O_NONBLOCK) == 0) {
        for (int i = 0; i < LAST_READS; ++i) {
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            watch.said(watch.listener, buffer, static_cast<size_t>(got));
        }
    }
    if (process >= 0) {
        close(process);
    }
    return too_large;
}

} // namespace

int run_program(const program_run& run) {
    int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_device < 0) {
        return COMMAND_NOT_STARTED;
    }
    int output[2] = {-1, -1};
    if (run.watch != nullptr && run.watch->said != nullptr && pipe2(output, O_CLOEXEC) != 0) {
        close(null_device);
        return COMMAND_NOT_STARTED;
    }
    std::fflush(nullptr);
    // The child shares this memory until it is the program, and this thread waits till then:
    // no copy of the memory to make, and none to mark copy-on-write for the threads that go on
    // writing into it, which costs a process with many jobs more than the archivers do.
    alignas(16) unsigned char stack[CHILD_STACK_SIZE];
    child_start start{&run, getpid(), null_device, output[1], CHILD_STARTED};
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t child =
        clone(become_program, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(null_device);
    if (output[1] >= 0) {
        close(output[1]);
    }
    if (child < 0) {
        if (output[0] >= 0) {
            close(output[0]);
        }
        return COMMAND_NOT_STARTED;
    }
    int slot = take_slot(child);
    if (stopping.load()) {
        kill(child, SIGKILL);
    }
    child_failure failure = start.failure;
    bool too_large = run.watch != nullptr && watch_child(child, *run.watch, output[0]);
    if (output[0] >= 0) {
        close(output[0]);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    if (slot >= 0) {
        running[slot].store(0);
    }
    if (failure == CHILD_NOT_CONFINED) {
        return COMMAND_NOT_CONFINED;
    }
    if (failure != CHILD_STARTED || status == -1) {
        return COMMAND_NOT_STARTED;
    }
    if (too_large) {
        return COMMAND_TOO_LARGE;
    }
    // However the child ends at its limit (the signal, or a handler of its own that exits),
    // the processor time it used tells; and a child killed outright never finished either,
    // even where a loaded machine shows it less time than the limit.
    bool killed =
        WIFSIGNALED(status) && (WTERMSIG(status) == SIGKILL || WTERMSIG(status) == SIGXCPU);
    if (run.cpu_seconds > 0 &&
        (killed || processor_ms(usage) + LIMIT_TOLERANCE_MS >= run.cpu_seconds * 1000LL)) {
        return COMMAND_STOPPED;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}

void stop_running_commands() {
    stopping.store(true);
    for (std::atomic<pid_t>& slot : running) {
        pid_t child = slot.load();
        if (child > 0) {
            kill(child, SIGKILL);
        }
    }
}
