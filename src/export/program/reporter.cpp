/*
 * Writes failure lines and one rewritten progress line straight to descriptor 2. Callers change
 * the state under one mutex and then call draw(), which builds the line from it; messages are
 * counted in an atomic, so readers seldom need the lock. drawn_ holds the width on screen, from
 * which clear() and a shorter line know how much to blank. Names and error texts pass through
 * visible() first.
 */
#include "reporter.h"

#include "export/text/utf8.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace exporter {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr uint64_t MESSAGES_BETWEEN_CHECKS = 256;

size_t columns_of(const std::string& text) {
    size_t columns = 0;
    for (char c : text) {
        // A UTF-8 continuation byte (10xxxxxx) adds nothing, so a two-byte letter counts as one.
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// `text` cut to at most `columns` characters, never inside a UTF-8 sequence.
std::string cut_to_columns(const std::string& text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // seen goes up at lead bytes only: with 2 columns, "aéb" is cut before the "b", at byte 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == columns) {
            return text.substr(0, i);
        }
    }
    return text;
}

} // namespace

bool progress_wanted(bool quiet, int output_fd) {
    if (quiet || isatty(2) != 1 || output_fd == 1) {
        return false;
    }
    if (output_fd < 0) {
        return true;
    }
    struct stat output;
    return fstat(output_fd, &output) == 0 && isatty(output_fd) != 1 && !S_ISFIFO(output.st_mode) &&
           !S_ISSOCK(output.st_mode);
}

std::string visible(const std::string& text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    while (at < end) {
        size_t length = 1;
        bool shown = *at >= 0x20 && *at != 0x7F && *at != '\\';
        if (*at >= 0x80) {
            utf8_sequence sequence = next_utf8_sequence(at, end);
            // well_formed is tested first, so a 0xC2 here has a second byte to look at.
            length = sequence.length;
            // U+0080-U+009F are the C1 controls.
            shown = sequence.well_formed && !(*at == 0xC2 && at[1] < 0xA0);
        }
        if (shown) {
            out.append(reinterpret_cast<const char*>(at), length);
        } else if (*at == '\\') {
            out.append("\\\\");
        } else {
            // Every byte of the sequence is escaped: ESC gives \x1b, and the C1 pair C2 9B gives
            // \xc2\x9b.
            for (size_t i = 0; i < length; ++i) {
                out.append("\\x");
                out.push_back(HEX[at[i] >> 4]);
                out.push_back(HEX[at[i] & 0x0F]);
            }
        }
        at += length;
    }
    return out;
}

void reporter::start_progress(size_t total, const std::string& at_hand) {
    std::lock_guard lock(mutex_);
    total_ = total;
    at_hand_ = at_hand;
    winsize size{};
    // Without a usable width columns_ keeps its value; above 1, columns_ - 1 in draw() leaves room
    // for text.
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        columns_ = size.ws_col;
    }
    shown_ = true;
    draw(true);
}

void reporter::error(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (silenced_) {
        return;
    }
    // The error takes the place of the progress line, which is then drawn again beneath it.
    clear();
    put("pakview-export: " + visible(line) + "\n");
    draw(true);
}

void reporter::inputs_done(size_t done, const std::string& at_hand) {
    // Spares the lock when there is no progress line; draw() tests again under it, as finish() may
    // come between.
    if (!shown_) {
        return;
    }
    std::lock_guard lock(mutex_);
    done_ = done;
    at_hand_ = at_hand;
    draw(false);
}

void reporter::message_read() {
    // Each call gets its own number, so just one thread in 256 calls goes on to the lock and the
    // clock.
    uint64_t count = messages_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count % MESSAGES_BETWEEN_CHECKS != 0 || !shown_) {
        return;
    }
    std::lock_guard lock(mutex_);
    draw(false);
}

void reporter::finish() {
    std::lock_guard lock(mutex_);
    clear();
    shown_ = false;
}

void reporter::silence() {
    // Set before trying the lock, so that even if it is never obtained, later draws and errors
    // stay silent.
    silenced_ = true;
    // A terminal that does not take output (stopped with Ctrl-S) must not hold up the end.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (mutex_.try_lock()) {
            clear();
            mutex_.unlock();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void reporter::draw(bool now) {
    if (!shown_ || silenced_) {
        return;
    }
    auto time = std::chrono::steady_clock::now();
    if (!now && time - last_draw_ < REDRAW_INTERVAL) {
        return;
    }
    last_draw_ = time;
    std::string line = std::to_string(done_) + "/" + std::to_string(total_) + " packets, " +
                       std::to_string(messages_.load(std::memory_order_relaxed)) + " messages";
    if (!at_hand_.empty()) {
        line += ": " + visible(at_hand_);
    }
    // The last column stays free, so that the terminal does not wrap: 80 columns show at most 79.
    line = cut_to_columns(line, columns_ - 1);
    size_t columns = columns_of(line);
    std::string bytes = "\r" + line;
    // Going from 40 columns to 35 adds five blanks, then the line again to leave the cursor at its
    // end.
    if (columns < drawn_) {
        bytes += std::string(drawn_ - columns, ' ') + "\r" + line;
    }
    drawn_ = columns;
    put(bytes);
}

void reporter::clear() {
    if (drawn_ > 0) {
        std::string blanks(drawn_ + 2, ' ');
        blanks.front() = '\r';
        blanks.back() = '\r';
        put(blanks);
    }
    drawn_ = 0;
}

void reporter::put(const std::string& bytes) {
    const char* next = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = write(2, next, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // standard error is gone; nothing else can tell the user
        }
        // write() may take only part of the bytes; the loop goes on with the rest.
        next += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace exporter
