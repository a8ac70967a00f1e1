#include "child_process.h"

#include "files.h"
#include "platform/child_exit.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

child_result run_in_child(const std::function<void()>& body) {
    char console_path[] = "/tmp/pakview-console-XXXXXX";
    int fd = mkstemp(console_path);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(fd, 1);
        body();
        std::fflush(nullptr);
        // A failed expectation inside the child shows as its status, its text in the console.
        end_child(::testing::Test::HasFailure() ? 99 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(fd);
    child_result result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(console_path)};
    unlink(console_path);
    return result;
}
