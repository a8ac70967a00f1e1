// The mbox output opened by a real mail client, neomutt, run in tmux: its index, sorted by
// threads, must show each reply under the message it answers, within a packet and across two
// packets of one board, and keep another board's messages apart.
#include "../writer_origin.h"
#include "export/formats/mbox/mbox_writer.h"
#include "files.h"
#include "packet_dates.h"
#include "run_program.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace exporter;

namespace {

message thread_message(int64_t number, const char* subject, const char* date,
                       int64_t reference = 0) {
    message m;
    m.conference = 2;
    m.conference_name = "General";
    m.number = number;
    m.from = "Ada Lovell";
    m.to = "All";
    m.subject = subject;
    m.date = date_of(date);
    m.reference = reference;
    m.text = "text";
    return m;
}

// Two packets of one board, then a packet of another board whose numbers are the same.
std::string threads_mbox() {
    packet_facts first;
    first.packet = "DEMOBBS.QWK";
    first.bbs_id = "DEMOBBS";
    first.message_ids.add(2, 20, "<20.2@demo.example>");
    packet_facts second = first;
    second.message_ids.clear();
    packet_facts other;
    other.packet = "OTHER.QWK";
    other.bbs_id = "OTHER";

    message meeting = thread_message(20, "Meeting", "2024-03-01T12:00");
    meeting.message_id = "<20.2@demo.example>";
    message me_too = thread_message(31, "Me too", "2024-03-02T10:00", 20);
    me_too.in_reply_to = "<20.2@demo.example>";

    std::vector<std::pair<const packet_facts*, std::vector<message>>> packets = {
        {&first,
         {thread_message(10, "Modem trouble", "2024-03-01T10:00"),
          thread_message(11, "Try ATZ", "2024-03-01T11:00", 10), meeting,
          thread_message(21, "Count me in", "2024-03-01T13:00", 20)}},
        {&second, {thread_message(30, "Still broken", "2024-03-02T09:00", 11), me_too}},
        {&other,
         {thread_message(10, "Other board", "2024-03-01T14:00"),
          thread_message(11, "Other reply", "2024-03-01T15:00", 10)}},
    };
    auto writer = make_mbox_writer();
    std::string out;
    size_t index = 0;
    for (const auto& [facts, messages] : packets) {
        writer->begin_packet(*facts, test_origin(index++), out);
        for (const message& m : messages) {
            writer->write_message(*facts, m, out);
        }
        writer->end_packet(*facts, out);
    }
    return out;
}

// A tmux server of the test's own, on a socket in its directory, ended with the test.
struct tmux_server {
    std::string socket;
    ~tmux_server() { run_tool_output({"tmux", "-S", socket, "kill-server"}, 10); }
};

std::vector<std::string> screen_lines(const std::string& screen) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = screen.find('\n'); end != std::string::npos; end = screen.find('\n', start)) {
        std::string line = screen.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

TEST(mbox_mail_client, neomutt_threads_replies_within_and_across_packets_of_one_board) {
    for (const auto& version :
         {std::vector<std::string>{"neomutt", "-v"}, std::vector<std::string>{"tmux", "-V"}}) {
        if (run_tool_output(version, 20).status == 127) {
            GTEST_SKIP() << version[0] << " cannot be started (Debian: " << version[0] << ")";
        }
    }
    temp_dir dir;
    write_file(dir / "threads.mbox", threads_mbox());
    tmux_server server{(dir / "tmux.socket").string()};
    // No configuration but this, a fixed terminal and screen size, and an index of the thread
    // tree and subject alone, in ASCII.
    std::string neomutt = "exec neomutt -n -F /dev/null -R -e 'set folder=" + dir.path.string() +
                          " sort=threads sort_aux=date strict_threads=yes ascii_chars=yes help=no"
                          " index_format=\"%s\"' -f " +
                          (dir / "threads.mbox").string();
    run_result started =
        run_tool_output({"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + dir.path.string(),
                         "TERM=screen", "LC_ALL=C.UTF-8", "tmux", "-S", server.socket, "-f",
                         "/dev/null", "new-session", "-d", "-x", "100", "-y", "20", neomutt},
                        20);
    ASSERT_EQ(started.status, 0) << started.console;

    std::string screen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        screen = run_tool_output({"tmux", "-S", server.socket, "capture-pane", "-p"}, 10).console;
        if (screen.find("Msgs:8") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::string> lines = screen_lines(screen);
    ASSERT_FALSE(lines.empty()) << "neomutt showed nothing";
    lines.pop_back(); // the status line
    EXPECT_EQ(lines, (std::vector<std::string>{"Modem trouble", "`->Try ATZ", "  `->Still broken",
                                               "Meeting", "|->Count me in", "`->Me too",
                                               "Other board", "`->Other reply"}))
        << screen;
}

} // namespace
