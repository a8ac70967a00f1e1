// Runs a command and prints its wall time in seconds and its peak resident memory in KiB, as
// wait4 reports them: "SECONDS KIB". The command's own output goes to a file or /dev/null, so
// that it never mixes with the figures.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void usage() {
    std::fprintf(stderr, "usage: measure [-C DIRECTORY] [-o OUTPUT] COMMAND [ARGUMENT...]\n");
    std::exit(2);
}

double seconds_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const char* directory = nullptr;
    const char* output = "/dev/null";
    int first = 1;
    while (first + 1 < argc && argv[first][0] == '-') {
        if (std::strcmp(argv[first], "-C") == 0) {
            directory = argv[first + 1];
        } else if (std::strcmp(argv[first], "-o") == 0) {
            output = argv[first + 1];
        } else {
            usage();
        }
        first += 2;
    }
    if (first >= argc) {
        usage();
    }
    // The output file is opened before the clock starts: only the command is timed.
    int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        std::perror(output);
        return 1;
    }
    std::fflush(nullptr);
    double start = seconds_now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        if ((directory != nullptr && chdir(directory) != 0) || dup2(out, STDOUT_FILENO) < 0) {
            std::perror(directory != nullptr ? directory : "dup2");
            _exit(127);
        }
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    int status = 0;
    rusage usage_of_child{};
    while (wait4(child, &status, 0, &usage_of_child) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 1;
        }
    }
    double elapsed = seconds_now() - start;
    close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "measure: %s failed (status %d)\n", argv[first], status);
        return 1;
    }
    std::printf("%.6f %ld\n", elapsed, usage_of_child.ru_maxrss);
    return 0;
}
