// A run that adds to a site, stopped at any point by SIGINT or SIGKILL, leaves every page whole,
// and the next run finishes what it left: the site is then the one a run over everything makes.
#include "current_packet.h"
#include "files.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the program under test"
#endif

namespace {

// Returns in the parent as soon as the child exists. The caller has to pass the pid to wait_for,
// or the child stays a zombie.
pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies{EXPORT_BINARY, "-q"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // execv takes writable char pointers, so argv points into `copies`, which must not grow or
    // change from here on.
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 makes run() report a failure.
        _exit(127);
    }
    return child;
}

// Gives the raw wait status. A wait broken off by a signal is tried again.
int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A child ended by a signal gives -1, so it can't pass for an exit code of 0.
int run(const std::vector<std::string>& arguments) {
    int status = wait_for(start(arguments));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A week of two busy conferences: `count` messages from `first` on, over several months, in
// threads of ten by number, some answering another thread by Message-ID.
current_packet week(int first, int count, const std::string& date_line) {
    current_packet p;
    p.serial_and_id = "0,WEEKLY";
    p.date_line = date_line;
    p.conferences = {{0, "MAIN"}, {1, "CHAT"}};
    for (int n = first; n < first + count; ++n) {
        current_message m;
        m.number = std::to_string(n);
        // A whole ten shares a conference: 10 to 19 go to 1, 20 to 29 to 0.
        m.conference = static_cast<uint16_t>(n / 10 % 2);
        char date[16];
        // The day stays within 1 to 28, so it exists in every month: 300 gives month 1 + 42 % 12 =
        // 7 and day 1 + 20 = 21, "07-21-25".
        std::snprintf(date, sizeof date, "%02d-%02d-25", 1 + n / 7 % 12, 1 + n % 28);
        m.date = date;
        m.from = "WRITER " + std::to_string(n % 7);
        m.subject = "Topic " + std::to_string(n % 40);
        if (n % 10 != 0) {
            m.reference = std::to_string(n - 1);
        }
        m.headers = {"Message-ID: <" + std::to_string(n) + "@weekly>"};
        // The parent is in the ten before, and so in the other conference: 15 answers 6. In the
        // second packet 305 answers 296 of the first. The lower bound keeps 5 from naming a
        // negative number.
        if (n % 10 == 5 && n >= 10) {
            m.headers.push_back("In-Reply-To: <" + std::to_string(n - 9) + "@weekly>");
        }
        m.text = "Message " + std::to_string(n) + " of the week.\xE3" + std::string(200, 'x');
        p.messages.push_back(m);
    }
    return p;
}

// The site's pages and what else is in it, the archive left out.
std::map<std::string, std::string> pages_of(const fs::path& site) {
    std::map<std::string, std::string> pages;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        std::string name = fs::relative(entry.path(), site).string();
        // The prefix also leaves out SQLite's side files, such as a journal. Dot files stay in, so
        // a leftover temporary file makes two sites differ.
        if (entry.is_regular_file() && !name.starts_with("archive.sqlite")) {
            pages[name] = read_file(entry.path());
        }
    }
    return pages;
}

TEST(html_interrupt_test, a_stopped_run_leaves_whole_pages_and_the_next_one_finishes_them) {
    temp_dir dir;
    fs::path a = dir / "A";
    fs::path b = dir / "B";
    fs::create_directories(a);
    fs::create_directories(b);
    // The numbers run on from one packet to the next, 1 to 300 and then 301 to 6300, so 301 refers
    // back to a message of the first.
    write_packet_file_list(a, current_packet_files(week(1, 300, "01-16-2026,03:05:15")));
    write_packet_file_list(b, current_packet_files(week(301, 6000, "01-23-2026,03:05:15")));

    ASSERT_EQ(run({"-f", "html", "-o", (dir / "once").string(), a.string(), b.string()}), 0);
    std::map<std::string, std::string> once = pages_of(dir / "once");
    ASSERT_EQ(run({"-f", "html", "-o", (dir / "first").string(), a.string()}), 0);

    // How long the second run takes, so that the stops fall all over it.
    fs::copy(dir / "first", dir / "timed", fs::copy_options::recursive);
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"-f", "html", "-o", (dir / "timed").string(), b.string()}), 0);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(pages_of(dir / "timed"), once);

    // The seed is fixed, but the delays still scale with the time measured above.
    std::mt19937 random(20261225);
    std::uniform_int_distribution<long> when(
        0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    for (int trial = 0; trial < 8; ++trial) {
        int signal = trial % 2 == 0 ? SIGINT : SIGKILL;
        long at = when(random);
        SCOPED_TRACE((signal == SIGINT ? "SIGINT after " : "SIGKILL after ") + std::to_string(at) +
                     " us");
        fs::path site = dir / ("trial" + std::to_string(trial));
        fs::copy(dir / "first", site, fs::copy_options::recursive);
        pid_t child = start({"-f", "html", "-o", site.string(), b.string()});
        std::this_thread::sleep_for(std::chrono::microseconds(at));
        // The child may have ended by now. It has not been waited for yet, so its pid can't belong
        // to another process.
        kill(child, signal);
        wait_for(child);
        for (const auto& [name, page] : pages_of(site)) {
            if (name.ends_with(".html") && !name.starts_with(".")) {
                EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n") && page.ends_with("</html>\n"))
                    << name;
            }
            // SIGKILL can't be caught, so temporary files may remain after it. After SIGINT the
            // mark must be the only dot file, in subdirectories too.
            if (signal == SIGINT) {
                EXPECT_EQ(fs::path(name).filename().string()[0] == '.',
                          name == ".pakview-export-html")
                    << "left behind: " << name;
            }
        }
        // The same packet is given again, however much of it the stopped run had stored.
        ASSERT_EQ(run({"-f", "html", "-o", site.string(), b.string()}), 0);
        EXPECT_TRUE(pages_of(site) == once);
        fs::remove_all(site);
    }
}

} // namespace
