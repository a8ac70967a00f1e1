// Interrupts (SIGINT, SIGTERM, SIGHUP) are taken by one thread of their own with sigwait, so that
// the clean-up runs as ordinary code rather than in a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace exporter {

// Blocks the interrupt signals in the calling thread, and so in every thread it starts later,
// and ignores SIGPIPE, so that a closed pipe shows as EPIPE. Call before any thread exists.
void block_signals();

class signal_watch {
  public:
    // Starts the thread. When an interrupt arrives it runs `clean_up`, then ends the process by
    // that same signal.
    explicit signal_watch(std::function<void()> clean_up);
    // Stops the thread; an interrupt that arrives later stays blocked.
    ~signal_watch();
    signal_watch(const signal_watch&) = delete;
    signal_watch& operator=(const signal_watch&) = delete;

  private:
    std::function<void()> clean_up_;
    std::atomic<bool> stopping_{false}; // set before the wake-up signal is sent
    std::thread thread_;
};

// Ends the process by `signal_number`, with its default action. Never returns.
[[noreturn]] void end_by_signal(int signal_number);

} // namespace exporter
