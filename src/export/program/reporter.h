// Standard error: one line for each failure and, on a terminal, one progress line rewritten in
// place. Nothing else is ever written there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace exporter {

// Progress belongs on standard error when it is a terminal, the user did not ask for quiet and
// the output, `output_fd` (-1 for a database or a site), is none that someone may be reading as
// it comes: not standard output, however it is named, nor a terminal, a pipe or a socket.
bool progress_wanted(bool quiet, int output_fd);

class reporter {
  public:
    // Until start_progress(), only errors appear.
    reporter() = default;
    reporter(const reporter&) = delete;
    reporter& operator=(const reporter&) = delete;

    // Shows the progress line from now on: `total` inputs as expanded, `at_hand` the first.
    void start_progress(size_t total, const std::string& at_hand);

    // Shows "pakview-export: LINE" on a line of its own, control characters made visible.
    void error(const std::string& line);
    // `done` inputs have been put out; `at_hand` is the one that goes out next ("" for none).
    void inputs_done(size_t done, const std::string& at_hand);
    // One more message has been read; safe to call from every job at once.
    void message_read();
    // Clears the progress line for good.
    void finish();
    // For an interrupt: clears the progress line, if it can at once, and shows nothing more.
    void silence();

  private:
    void draw(bool now); // with mutex_ held
    void clear();        // with mutex_ held
    void put(const std::string& bytes);

    std::mutex mutex_;
    std::atomic<bool> shown_{false}; // from start_progress() to finish()
    std::atomic<bool> silenced_{false};
    std::atomic<uint64_t> messages_{0};
    size_t total_ = 0;
    size_t columns_ = 80;
    size_t done_ = 0;
    std::string at_hand_;
    size_t drawn_ = 0; // columns of the progress line now shown
    std::chrono::steady_clock::time_point last_draw_{};
};

// `text` as a terminal may show it: each byte of a control character (C0, DEL, C1) and of
// ill-formed UTF-8 written as \xHH, and a backslash doubled, so that a file name cannot move the
// cursor, set the title or write the clipboard, and reads back as the bytes it is ($'...').
std::string visible(const std::string& text);

} // namespace exporter
