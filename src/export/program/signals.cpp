#include "signals.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace exporter {

namespace {

// SIGUSR1 only wakes the watch when it is to stop; sent from outside, it is an interrupt too.
constexpr int WAKE_UP = SIGUSR1;

sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, WAKE_UP}) {
        sigaddset(&set, signal_number);
    }
    return set;
}

} // namespace

void block_signals() {
    sigset_t set = watched_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

signal_watch::signal_watch(std::function<void()> clean_up) : clean_up_(std::move(clean_up)) {
    thread_ = std::thread([this] {
        sigset_t set = watched_signals();
        for (;;) {
            int signal_number = 0;
            if (sigwait(&set, &signal_number) != 0) {
                continue;
            }
            if (signal_number == WAKE_UP && stopping_.load()) {
                return;
            }
            clean_up_();
            end_by_signal(signal_number);
        }
    });
}

signal_watch::~signal_watch() {
    stopping_.store(true);
    pthread_kill(thread_.native_handle(), WAKE_UP);
    thread_.join();
}

void end_by_signal(int signal_number) {
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Only reached if the signal's default action does not end the process.
    _exit(128 + signal_number);
}

} // namespace exporter
