// The site checked as a person would: tidy finds no error on any page, and a browser shows the
// pages with our stylesheet, the DOS colours and the box drawing. Set PAKVIEW_HTML_SCREENSHOTS
// to a directory to keep the screenshots (docs/html-archive.png is the conference page).
#include "html_site.h"
#include "packet_dates.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace exporter;

namespace {

// The made-up board of the screenshots: people, board and art invented for it.
std::string sgr(const char* parameters) {
    // A sequence adds to the attributes already set, so callers begin with 0 where nothing may
    // carry over: 0;1;36 is bright cyan whatever came before.
    return std::string("\x1b[") + parameters + "m";
}

// A piece of a row of art: the codes that start it, then its text.
struct piece {
    // Goes out before the text and is not measured, so a cursor move in here has to be declared in
    // `moved`.
    std::string codes;
    // May hold SGR sequences of its own, which columns() leaves out of the count, but no other
    // kind of sequence.
    std::string text;
    size_t moved = 0; // columns the codes move the cursor forward
};

// The columns `text` fills: its characters but for continuation bytes and SGR sequences.
size_t columns(const std::string& text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            // Jumps to the m that ends the sequence, and the loop's ++i then steps past it. This
            // relies on an m following the escape, as sgr() writes it.
            i = text.find('m', i);
        } else if ((uint8_t(text[i]) & 0xC0) != 0x80) {
            // Continuation bytes have the form 10xxxxxx, so a character counts once, at its first
            // byte: the three bytes E2 96 84 make one column.
            ++n;
        }
    }
    return n;
}

// The box and block glyphs take three bytes each in UTF-8, so std::string(n, char) cannot repeat
// them.
std::string repeat(const char* glyph, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += glyph;
    }
    return s;
}

// Columns between the two sides of the frame; with the sides a row is 64 wide. The top and bottom
// edges and art_row() share it, which keeps the corners in line.
constexpr size_t ART_WIDTH = 62;

// One row inside the frame, filled out with blanks in the colours of its last piece.
std::string art_row(const std::vector<piece>& pieces) {
    // The leading 0 matters at the right-hand side: it ends the background of the last piece
    // before the frame character is drawn.
    std::string frame = sgr("0;1;36") + "\xE2\x95\x91";
    std::string row = frame;
    size_t used = 0;
    for (const piece& p : pieces) {
        row += p.codes + p.text;
        // The row with "node 1" shows why moved is added: its texts fill 59 columns and the cursor
        // move 3, together exactly 62. Without the 3, blanks would be added and the frame pushed
        // out.
        used += columns(p.text) + p.moved;
    }
    // The blanks come before the frame's codes and so take the colours of the last piece. The min
    // keeps the unsigned subtraction from wrapping when a row is wider than the frame; such a row
    // gets no blanks.
    return row + std::string(ART_WIDTH - std::min(used, ART_WIDTH), ' ') + frame + sgr("0") + "\n";
}

// A night sky over a hill with a lantern, framed, and the board's name: the kind of logo a
// board showed at log-on.
std::string banner() {
    // Sky, moon and hill start with 0, so the brightness of a star ends with the piece after it.
    // They share background 44, so the sky runs on behind them unbroken.
    const std::string sky = sgr("0;44;37");
    const std::string star = sgr("1;44;37");
    const std::string moon = sgr("0;44;1;33");
    const std::string hill = sgr("0;44;32");
    // The top edge: corner, ART_WIDTH double lines, corner. The reset before the newline keeps the
    // colour from running into the next line.
    std::string b = sgr("0;1;36") + "\xE2\x95\x94" + repeat("\xE2\x95\x90", ART_WIDTH) +
                    "\xE2\x95\x97" + sgr("0") + "\n";
    // The upper half of the moon: lower half blocks at its ends round the corners off, and the
    // next row mirrors them with upper half blocks.
    b += art_row({{sky, "   \xC2\xB7        "},
                  {star, "*"},
                  {sky, "            \xC2\xB7      "},
                  {moon, "\xE2\x96\x84\xE2\x96\x88\xE2\x96\x88\xE2\x96\x84"},
                  {sky, "        \xC2\xB7       "},
                  {star, "*"},
                  {sky, "       "}});
    b += art_row({{sky, "        \xC2\xB7           "},
                  {star, "*"},
                  {sky, "         "},
                  {moon, "\xE2\x96\x80\xE2\x96\x88\xE2\x96\x88\xE2\x96\x80"},
                  {sky, "   \xC2\xB7            "},
                  {star, "*"},
                  {sky, "    \xC2\xB7   "}});
    // The hilltops are lower half blocks, green below and sky blue above. The lantern is drawn on
    // a green background in the middle of the piece, after which the hill's codes are set again.
    b += art_row({{sky, "  "},
                  {star, "*"},
                  {sky, "       "},
                  {hill, "\xE2\x96\x84\xE2\x96\x84" + sgr("42;1;33") + "\xE2\x98\xBC" + hill +
                             "\xE2\x96\x84\xE2\x96\x84"},
                  {sky, "      \xC2\xB7       "},
                  {hill, repeat("\xE2\x96\x84", 14)},
                  {sky, "          "},
                  {hill, "\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84"},
                  {sky, " "}});
    // Shades of green from light to dense give the slope its relief. The two pieces fill 23 and 39
    // columns, so the row needs no blanks.
    b += art_row(
        {{hill, "\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84\xE2\x96\x84" + sgr("42;32") +
                    repeat("\xE2\x96\x91", 2) + sgr("42;1;32") + repeat("\xE2\x96\x92", 3) +
                    sgr("0;42;32") + repeat(" ", 4) + sgr("44;32") + repeat("\xE2\x96\x84", 10)},
         {sgr("0;42;1;32"), repeat("\xE2\x96\x93", 6) + repeat(" ", 26) +
                                repeat("\xE2\x96\x92", 4) + repeat(" ", 3)}});
    b += art_row({{sgr("0;42;30"), repeat("\xE2\x96\x91", 8) + " "},
                  {sgr("0;42;1;37"), "L A N T E R N   H I L L"},
                  {sgr("0;42;30"), "   " + repeat("\xE2\x96\x91", 3)},
                  {sgr("0;42;1;33"), "  B B S  "},
                  {sgr("0;42;30"), repeat("\xE2\x96\x91", 15)}});
    // The base row leaves the blue behind and crosses a gap by a cursor move instead of blanks, so
    // the screenshot covers that code as well.
    b += art_row({{sgr("0;31"), "\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93"},
                  {sgr("1;31"), "\xE2\x96\x88"},
                  {sgr("0") + "\x1b[3C", "", 3},
                  {sgr("1;37"), "node 1"},
                  {sgr("0;36"), " \xC2\xB7 "},
                  {sgr("1;37"), "14400 baud"},
                  {sgr("0;36"), " \xC2\xB7 "},
                  {sgr("1;37"), "open all night"},
                  {sgr("0;36"), " \xC2\xB7 "},
                  {sgr("0;37"), "est. 1991"},
                  {sgr("0"), "   "},
                  {sgr("1;31"), "\xE2\x96\x88"},
                  {sgr("0;31"), "\xE2\x96\x93\xE2\x96\x92\xE2\x96\x91"}});
    b += sgr("0;1;36") + "\xE2\x95\x9A" + repeat("\xE2\x95\x90", ART_WIDTH) + "\xE2\x95\x9D" +
         sgr("0") + "\n";
    return b;
}

// Builds a message from the values that differ between the examples. Reference and privacy keep
// their defaults, and callers set them afterwards where needed. The date is text such as
// 1995-03-10T19:02, read by date_of().
message showcase_message(uint64_t offset, int64_t conference, int64_t number, const char* from,
                         const char* to, const char* subject, const char* date, std::string text) {
    message m;
    m.offset = offset;
    m.conference = conference;
    m.number = number;
    m.from = from;
    m.to = to;
    m.subject = subject;
    m.date = date_of(date);
    m.text = std::move(text);
    return m;
}

// The board's first packet: six messages from March 1995 that between them use ANSI and Ctrl-A
// codes, art, a table, quotes and replies. The browser test looks for particular colours on the
// page made from it, so colours here cannot be changed freely.
made_packet showcase_packet() {
    made_packet p;
    packet_facts& f = p.facts;
    f.packet = "LANTERN.QWK";
    f.bbs_name = "Lantern Hill BBS";
    f.location = "Harbour Town";
    f.sysop = "Mira Kestrel";
    f.bbs_id = "LANTERN";
    f.date_line = "03-14-1995,21:07:00";
    f.packed_at = date_of("1995-03-14T21:07");
    f.user_name = "Theo Brandt";
    // Messages below go to conferences 0 and 2 only; 1 and 3 are named without having any.
    f.conferences = {{0, "Main Board"}, {1, "ANSI Art"}, {2, "Modems"}, {3, "For Sale"}};
    f.messages = 6;
    // The banner, prose with coloured words, and a table drawn with box characters. The table's
    // cells are 10 and 7 columns wide, and colour codes inside a cell take no column: a blank and
    // "Utilities" fill the 10 exactly.
    std::string welcome =
        banner() + "\n" + sgr("1;37") + "Welcome aboard, everyone!" + sgr("0") +
        " The file areas are back after the disk crash,\nand the door games run again. Say "
        "hello in " +
        sgr("1;33") + "Main Board" + sgr("0") +
        " \xE2\x98\xBA\n\n"
        "   \xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xAC\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\n"
        "   \xE2\x94\x82 Area     \xE2\x94\x82 Files \xE2\x94\x82\n"
        "   \xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xBC\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xA4\n"
        "   \xE2\x94\x82 " +
        sgr("1;32") + "Utilities" + sgr("0") +
        "\xE2\x94\x82   412 \xE2\x94\x82\n"
        "   \xE2\x94\x82 " +
        sgr("1;35") + "Games" + sgr("0") +
        "    \xE2\x94\x82   977 \xE2\x94\x82\n"
        "   \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xB4\xE2\x94\x80\xE2\x94\x80"
        "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\n\n"
        "-- Mira, your sysop";
    // Offsets in both packets are multiples of 128, the block size of a QWK message file.
    message m1 = showcase_message(128, 0, 201, "Mira Kestrel", "All", "Welcome to Lantern Hill",
                                  "1995-03-10T19:02", welcome);
    // Signed with Ctrl-A codes where the other messages use ANSI, so both kinds appear on one
    // page. The literal is split before "c" because c is a hex digit and would be taken into \x01.
    message m2 = showcase_message(
        1408, 0, 202, "Theo Brandt", "Mira Kestrel", "Re: Welcome to Lantern Hill",
        "1995-03-11T08:45",
        " MK> The file areas are back after the disk crash\n\nGreat news! Grabbed the new "
        "terminal program at 2400 baud last night.\n\n\x01"
        "c\x01h-\x01n Theo \x01y\x01h"
        "\xE2\x99\xA6\x01n Harbour Town");
    // References hold message numbers: 202 answers 201 and 203 answers 202, which makes a thread
    // three deep.
    m2.reference = 201;
    // The word NEW! is blinking bright red, one of the colours the browser test counts.
    message m3 = showcase_message(
        1920, 0, 203, "Mira Kestrel", "Theo Brandt", "Re: Welcome to Lantern Hill",
        "1995-03-11T12:30",
        " TB> Grabbed the new terminal program at 2400 baud\n\nTry 14400 now: the new modem "
        "is in. " +
            sgr("5;1;31") + "NEW!" + sgr("0"));
    m3.reference = 202;
    message m4 = showcase_message(2432, 0, 204, "Ines Varga", "All", "Door game high scores",
                                  "1995-03-12T22:10",
                                  "Who keeps beating my score in the space trading door?\n"
                                  "Top three this week:\n\n  1. " +
                                      sgr("1;33") + "Ruben Okafor" + sgr("0") +
                                      "  41,200\n  2. Ines Varga    "
                                      "38,950\n  3. Theo Brandt   12,003");
    message m5 =
        showcase_message(2944, 0, 205, "Ruben Okafor", "Ines Varga", "Re: Door game high scores",
                         "1995-03-13T07:55", "Trade routes, Ines. Trade routes. \xE2\x98\xBB");
    m5.reference = 204;
    m5.is_private = true;
    // Lies in conference 2, so it is not on the page of conference 0 that the test photographs.
    // The ampersands of the init string have to be escaped in the markup.
    message m6 = showcase_message(3456, 2, 310, "Ruben Okafor", "All", "Init string for 14.4k",
                                  "1995-03-13T18:20",
                                  "AT&F&C1&D2S0=0\n\nWorks on the new board modem. " + sgr("1;32") +
                                      "CONNECT 14400/ARQ" + sgr("0"));
    p.messages = {m1, m2, m3, m4, m5, m6};
    return p;
}

// The next packet: a long thread's answers in the month after, with prose of long lines as
// current boards write it, and a link.
made_packet showcase_next_month() {
    // Starts from the first packet to keep the same board id and conferences, so both packets land
    // under one board of the site.
    made_packet p = showcase_packet();
    p.facts.packet = "LANTERN2.QWK";
    p.facts.packed_at = date_of("1995-04-02T21:07");
    // The first paragraph is one long line without a break, so the page has to wrap it. The URL
    // has a query with &, which the link must escape.
    std::string prose =
        "Bought a second modem at the swap meet on Saturday, and I can say that the board is a lot "
        "faster now that both lines answer; the queue for the door games is gone, and the file "
        "areas no longer stall when someone uploads at the same time as someone downloads.\n\n"
        "Details and the init strings are at https://lantern.example/modems?line=2&speed=14400 "
        "for anyone who wants them.";
    message a = showcase_message(128, 0, 230, "Ines Varga", "All", "Re: Welcome to Lantern Hill",
                                 "1995-04-01T10:00", prose);
    // Answers message 203, which is in the earlier packet, so the thread runs across packets and
    // months.
    a.reference = 203;
    message b =
        showcase_message(640, 0, 231, "Theo Brandt", "Ines Varga", "Re: Welcome to Lantern Hill",
                         "1995-04-01T12:00", "Good to hear. A second line was long overdue.");
    b.reference = 230;
    p.messages = {a, b};
    return p;
}

struct tool_result {
    int status = -1; // exit status; -1 when it could not run or ran out of time
    std::string output;
};

// Runs `arguments` with its output caught in a file; kills it after `timeout_seconds`.
tool_result run_with_timeout(const std::vector<std::string>& arguments, const fs::path& output,
                             int timeout_seconds) {
    // execvp takes pointers to writable characters, hence copies. argv points into these strings,
    // so they must stay unchanged until the call.
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // With /dev/null as input, a tool that reads standard input sees its end at once and does
        // not wait for a terminal.
        int in = open("/dev/null", O_RDONLY);
        // Truncated on opening, so a file name used for several runs holds only the output of the
        // latest.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Puts the child in a process group of its own, whose id is the child's pid, so a timeout
        // can also end the helper processes a browser starts.
        setpgid(0, 0);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; the caller then sees status 127. _exit leaves without
        // flushing the stdio buffers copied from the test process, which would print their
        // contents twice.
        _exit(127);
    }
    tool_result result;
    if (child < 0) {
        return result;
    }
    // The steady clock is not moved by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    while (true) {
        // WNOHANG makes this return 0 while the child still runs, so the loop can watch the
        // deadline.
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // A child ended by a signal has no exit status and counts as -1, like a timeout.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // The negative pid addresses the whole group. The second kill covers a child that has
            // not yet reached setpgid, when no such group exists.
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            // Collects the killed child so that no zombie stays behind; its status is not used,
            // and the result keeps -1.
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read after a timeout too, so the report shows what the tool had written until then.
    result.output = fs::exists(output) ? read_file(output) : "";
    return result;
}

// The first of `names` found on PATH.
std::optional<fs::path> find_on_path(std::initializer_list<const char*> names) {
    const char* path = std::getenv("PATH");
    std::string entries = path ? path : "";
    // Names are the outer loop: the first name is looked for in the whole PATH before the second
    // is tried, so the order of the list is the order of preference.
    for (const char* name : names) {
        size_t start = 0;
        // Walks the entries between colons. The last one has no colon after it: end is npos,
        // substr takes the rest, and the loop breaks.
        while (start <= entries.size()) {
            size_t end = entries.find(':', start);
            std::string dir = entries.substr(start, end - start);
            // Empty entries are skipped, though a shell would take them for the current directory.
            if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) {
                return fs::path(dir) / name;
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> pages_of(const fs::path& site) {
    std::vector<fs::path> pages;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.path().extension() == ".html") {
            pages.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes the reports come out alike from run to
    // run.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// tidy's exit status: 0 clean, 1 warnings, 2 errors.
TEST(html_validity_test, tidy_finds_no_error_on_any_page) {
    std::optional<fs::path> tidy = find_on_path({"tidy"});
    // A missing tidy fails the test, whereas a missing browser below only skips its test.
    ASSERT_TRUE(tidy) << "tidy is not on PATH (Debian package tidy; scripts/install-deps test)";
    temp_dir dir;
    std::vector<made_packet> packets = {showcase_packet(), showcase_next_month()};
    // One more packet for each hostile value, so the pages are also checked with awkward content
    // in them.
    for (const std::string& v : hostile_values()) {
        packets.push_back(hostile_packet(v));
    }
    add_to_site(dir / "site", packets);
    std::vector<fs::path> pages = pages_of(dir / "site");
    // Guards against a site that came out nearly empty, with which the loop below would pass
    // having checked next to nothing.
    ASSERT_GT(pages.size(), 20u);
    for (const fs::path& page : pages) {
        tool_result r = run_with_timeout(
            {tidy->string(), "-q", "-e", "-utf8", "--show-warnings", "yes", page.string()},
            dir / "tidy.out", 60);
        // Statuses other than 0 and 1 fail, which takes in 127 for a program that did not start
        // and -1 for a timeout.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << page << ": tidy exit " << r.status << "\n"
                                                    << r.output;
        // Warnings do not fail the test but are printed, so they can be seen in a passing run.
        if (!r.output.empty()) {
            std::printf("tidy on %s:\n%s", page.c_str(), r.output.c_str());
        }
    }
}

// A decoded PNG: 8-bit RGB or RGBA, not interlaced, as browsers write screenshots.
struct image {
    uint32_t width = 0;
    uint32_t height = 0;
    // Row by row from the top, width times height entries; an alpha channel is left out.
    std::vector<std::array<uint8_t, 3>> pixels;
};

// Reads the four-byte numbers of PNG, highest byte first. The cast to uint8_t comes first because
// char may be signed, and a byte such as 0x89 would otherwise fill the upper bits. The caller
// makes sure that four bytes are there.
uint32_t big_endian(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// Collects the compressed data from the chunks, inflates it and undoes the row filters. It gives
// nullopt for a wrong signature, a kind of image it does not read, a chunk cut short, or data of
// the wrong size. Checksums of chunks are not compared.
std::optional<image> read_png(const fs::path& path) {
    std::string file = read_file(path);
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return std::nullopt;
    }
    image img;
    int channels = 0;
    std::string compressed;
    // A chunk is a length, a type, the data and a checksum, so 12 bytes besides its data; fewer
    // than 12 left means the end.
    for (size_t at = 8; at + 12 <= file.size();) {
        uint32_t length = big_endian(file, at);
        std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size()) {
            return std::nullopt;
        }
        if (type == "IHDR") {
            // The data begins 8 bytes into the chunk: width and height take 8 bytes, so depth is
            // at 16, colour type at 17 and interlace at 20.
            img.width = big_endian(file, at + 8);
            img.height = big_endian(file, at + 12);
            int depth = uint8_t(file[at + 16]);
            int colour = uint8_t(file[at + 17]);
            int interlace = uint8_t(file[at + 20]);
            // Colour type 6 is RGBA and 2 is RGB. Palette and grey images get 0 and are turned
            // down below.
            channels = colour == 6 ? 4 : colour == 2 ? 3 : 0;
            if (depth != 8 || channels == 0 || interlace != 0) {
                return std::nullopt;
            }
        } else if (type == "IDAT") {
            // The IDAT chunks are slices of a single zlib stream and can only be inflated once
            // joined in file order.
            compressed += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    size_t stride = size_t{img.width} * size_t(channels);
    // A row is stored with one filter byte before its pixels: 1000 by 1400 in RGB gives (3000 + 1)
    // * 1400 = 4,201,400 bytes.
    std::vector<uint8_t> raw((stride + 1) * img.height);
    uLongf raw_size = raw.size();
    // Zero channels here means that no IHDR was seen. The size must match exactly, since the loop
    // below reads whole rows without further checks.
    if (channels == 0 ||
        uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        raw_size != raw.size()) {
        return std::nullopt;
    }
    // The row above the first counts as zeros, as the PNG filters define it.
    std::vector<uint8_t> previous(stride, 0);
    std::vector<uint8_t> row(stride);
    for (uint32_t y = 0; y < img.height; ++y) {
        const uint8_t* line = raw.data() + y * (stride + 1);
        uint8_t filter = line[0];
        for (size_t x = 0; x < stride; ++x) {
            // a is the byte to the left, b the one above and c the one above and to the left. Left
            // means one whole pixel back, so red is predicted from red; it is 0 for the first
            // pixel. All three are values already restored, not filtered ones.
            int a = x >= size_t(channels) ? row[x - size_t(channels)] : 0;
            int b = previous[x];
            int c = x >= size_t(channels) ? previous[x - size_t(channels)] : 0;
            int predicted = 0;
            switch (filter) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                // The Paeth filter picks the neighbour nearest to a + b - c, with ties going to a,
                // then b. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5
                // and 0, and c is taken.
                int p = a + b - c;
                int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                // Filter 0 stores the bytes as they are, so the prediction stays 0.
                break;
            }
            // The sum is taken modulo 256, which the cast does: 250 + 10 gives 4.
            row[x] = uint8_t(line[1 + x] + predicted);
        }
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint8_t* px = row.data() + size_t{x} * size_t(channels);
            img.pixels.push_back({px[0], px[1], px[2]});
        }
        // The restored row is what the next row's filters refer to.
        previous = row;
    }
    return img;
}

// Counts exact matches only, so the blended pixels at the edges of letters do not count. The
// colour is written as in CSS: 0x15161B is red 15, green 16, blue 1B.
size_t count_colour(const image& img, uint32_t rgb) {
    std::array<uint8_t, 3> want = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    return size_t(std::count(img.pixels.begin(), img.pixels.end(), want));
}

struct browser {
    fs::path program;
    // Receives the screenshot, profile and log of each run, told apart by the name passed to
    // screenshot(), so names should differ within a test.
    fs::path work;

    // Takes a screenshot of `page` at the given window size; returns the PNG's path.
    fs::path screenshot(const fs::path& page, const std::string& name, int width, int height) {
        fs::path png = work / (name + ".png");
        fs::path profile = work / ("profile-" + name);
        // A new profile for each shot, so that no state carries over from one to the next.
        fs::create_directory(profile);
        std::vector<std::string> arguments = {program.string(),
                                              "--headless",
                                              "--disable-gpu",
                                              "--disable-quic",
                                              "--no-first-run",
                                              "--disable-background-networking",
                                              "--disable-component-update",
                                              "--disable-sync",
                                              "--hide-scrollbars",
                                              "--user-data-dir=" + profile.string(),
                                              "--window-size=" + std::to_string(width) + "," +
                                                  std::to_string(height),
                                              "--screenshot=" + png.string()};
        // Chromium refuses to start as root with its sandbox on, as happens in containers.
        if (geteuid() == 0) {
            arguments.push_back("--no-sandbox");
        }
        arguments.push_back("file://" + page.string());
        tool_result r = run_with_timeout(arguments, work / (name + ".log"), 120);
        // EXPECT and not ASSERT, because gtest's ASSERT can only be used in functions that return
        // void.
        EXPECT_EQ(r.status, 0) << r.output;
        // Unset and empty both mean that nothing is kept. Pictures of the same name from an
        // earlier run are replaced.
        if (const char* keep = std::getenv("PAKVIEW_HTML_SCREENSHOTS"); keep && *keep) {
            fs::copy_file(png, fs::path(keep) / png.filename(),
                          fs::copy_options::overwrite_existing);
        }
        return png;
    }
};

// The screenshots show our stylesheet at work through file:// under the page's policy: its page
// colour, the DOS colours of the ANSI art, and the reply nesting.
TEST(html_browser_test, pages_show_with_the_stylesheet_and_dos_colours) {
    std::optional<fs::path> program = find_on_path({"chromium", "chromium-browser"});
    if (!program) {
        GTEST_SKIP() << "chromium is not on PATH (Debian package chromium)";
    }
    temp_dir dir;
    // Both packets belong to one board, so its conference 0 gets a page for March and one for
    // April.
    add_to_site(dir / "site", {showcase_packet(), showcase_next_month()});
    browser b{*program, dir.path};

    std::optional<image> index =
        read_png(b.screenshot(dir / "site" / "index.html", "index", 900, 700));
    ASSERT_TRUE(index);
    // The page colour of style.css: without the stylesheet the page would be white.
    EXPECT_GT(count_colour(*index, 0x15161B), index->pixels.size() / 4);

    std::optional<image> board =
        read_png(b.screenshot(dir / "site" / "lantern" / "index.html", "board", 1000, 900));
    ASSERT_TRUE(board);
    EXPECT_GT(count_colour(*board, 0x15161B), board->pixels.size() / 4);

    // The path is made of the board, the number of the conference and the month. This page has the
    // banner, the table and the replies on it.
    fs::path month = dir / "site" / "lantern" / "0" / "1995-03.html";
    std::optional<image> page = read_png(b.screenshot(month, "html-archive", 1000, 1400));
    ASSERT_TRUE(page);
    // Only a tenth is asked for here, 140,000 of 1,400,000 pixels, where the index pages need a
    // quarter.
    EXPECT_GT(count_colour(*page, 0x15161B), page->pixels.size() / 10);
    // The blue of the sky, the green of the hill, the bright yellow of moon and lantern, the
    // bright cyan of the frame and the bright red of NEW!. Each must cover more than 50 pixels, so
    // a stray match is not enough.
    for (uint32_t colour : {0x0000AAu, 0x00AA00u, 0xFFFF55u, 0x55FFFFu, 0xFF5555u}) {
        EXPECT_GT(count_colour(*page, colour), 50u) << std::hex << colour;
    }
    // The next month: prose of long lines that wraps, a link, previous and next.
    std::optional<image> next = read_png(
        b.screenshot(dir / "site" / "lantern" / "0" / "1995-04.html", "month-prose", 1000, 900));
    ASSERT_TRUE(next);
    EXPECT_GT(count_colour(*next, 0x15161B), next->pixels.size() / 10);
    // The phone view: the index, the board and the month, narrow.
    for (const auto& [page, name] :
         {std::pair{dir / "site" / "index.html", "phone-index"},
          std::pair{dir / "site" / "lantern" / "index.html", "phone-board"}}) {
        std::optional<image> shot = read_png(b.screenshot(page, name, 390, 844));
        ASSERT_TRUE(shot);
        // The shot must be exactly as wide as the window that was asked for.
        EXPECT_EQ(shot->width, 390u);
        EXPECT_GT(count_colour(*shot, 0x15161B), shot->pixels.size() / 4);
    }
    // The same March page as above, in a phone's width but taller, so that more of the thread is
    // in the picture.
    std::optional<image> phone = read_png(b.screenshot(month, "phone", 390, 1400));
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->width, 390u);
}

} // namespace
