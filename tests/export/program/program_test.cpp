// The built program, run as a user runs it. The tests that need the reader, the writers and the
// unpacker skip themselves while those are still stand-ins that refuse every packet.
#include "archive_writers.h"
#include "child_process.h"
#include "current_packet.h"
#include "deflated_zip.h"
#include "files.h"
#include "packet_builder.h"
#include "run_program.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the program under test"
#endif

namespace {

struct program_result {
    int status = -1; // -1 when a signal ended it
    std::string out;
    std::string err;
    long peak_kib = 0; // the most memory it held (maximum resident set)
};

std::string take_file(const char* path) {
    std::string text = read_file(path);
    unlink(path);
    return text;
}

program_result run_program(const fs::path& cwd, const fs::path& tmpdir,
                           const std::vector<std::string>& arguments) {
    char out_path[] = "/tmp/pakview-export-program-out-XXXXXX";
    char err_path[] = "/tmp/pakview-export-program-err-XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    std::vector<std::string> copies{EXPORT_BINARY};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    program_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = take_file(out_path);
    result.err = take_file(err_path);
    result.peak_kib = usage.ru_maxrss;
    return result;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every entry under `root` with its size and contents: equal before and after means untouched.
std::string snapshot(const fs::path& root) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out += entry.path().string() + "\n";
        if (entry.is_regular_file()) {
            out += read_file(entry.path()) + "\n";
        }
    }
    return out;
}

struct ExportProgram : ::testing::Test {
    temp_dir dir;
    fs::path cwd = dir / "cwd";
    fs::path tmp = dir / "tmp";

    ExportProgram() {
        fs::create_directories(cwd);
        fs::create_directories(tmp);
    }

    program_result run(const std::vector<std::string>& arguments) {
        return run_program(cwd, tmp, arguments);
    }

    void expect_nothing_left() {
        EXPECT_EQ(list_tree(cwd), "");
        EXPECT_EQ(list_tree(tmp), "");
    }

    // Zips `packet`'s files into `path`, as a door does.
    void zip_packet(const fs::path& path, const test_packet& packet) {
        zip_files(path, packet_members(packet));
    }
    void zip_files(const fs::path& path, const std::vector<archive_member>& members) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(write_zip_archive(path.string(), members));
    }
};

TEST_F(ExportProgram, HelpAndVersionGoToStandardOutput) {
    program_result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: pakview-export [OPTIONS] INPUT...\n")) << help.out;
    EXPECT_NE(help.out.find("\n  -f, --format FORMAT  text (the default), jsonl, mbox, sqlite or "
                            "html\n"),
              std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
    program_result version = run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pakview-export " PAKVIEW_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(ExportProgram, AUsageErrorIsOneLineAndAHintWithStatusTwo) {
    program_result result = run({"-f", "csv", "x.qwk"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "pakview-export: unknown format 'csv' (text, jsonl, mbox, sqlite, "
                          "html)\nTry 'pakview-export --help' for more information.\n");
    expect_nothing_left();
}

TEST_F(ExportProgram, InputsThatAreNoPacketFailOneLineEachAndTheRunGoesOn) {
    fs::create_directories(dir / "empty");
    program_result result = run({(dir / "missing.qwk").string(), (dir / "empty").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "pakview-export: " + (dir / "missing.qwk").string() +
                  ": No such file or directory\npakview-export: " + (dir / "empty").string() +
                  ": no packet in this directory (no CONTROL.DAT and MESSAGES.DAT, "
                  "no .qwk or .rep file beneath it)\n");
    expect_nothing_left();
}

// An output that would take the place of what the user had: a packet named as its own output,
// a file inside an unpacked packet, an earlier export when no input of this run could be read.
TEST_F(ExportProgram, NoOutputReplacesAPacketOrAnEarlierExportWithNothing) {
    fs::path packet = dir / "P.QWK";
    zip_packet(packet, small_packet());
    std::string zipped = read_file(packet);
    fs::path unpacked = dir / "UNPACKED";
    fs::create_directories(unpacked);
    write_packet_files(unpacked, small_packet());
    std::string before = snapshot(unpacked);
    const std::string is_one = "is one of the packets to export; nothing was done";
    const std::string inside = "is inside an unpacked packet to export, which is read in place "
                               "and never written; nothing was done";
    struct refused {
        const char* format;
        fs::path output;
        fs::path input;
        std::string why;
    };
    for (const auto& [format, output, input, why] : std::vector<refused>{
             {"jsonl", packet, packet, is_one},
             {"jsonl", packet, dir.path, is_one},
             {"sqlite", packet, packet, is_one},
             {"jsonl", unpacked / "MESSAGES.DAT", unpacked, inside},
             {"text", unpacked / "new.txt", unpacked, inside},
             {"sqlite", unpacked / "new.sqlite", unpacked, inside},
             {"html", unpacked, unpacked, is_one},
             {"html", unpacked / "site", unpacked, inside},
             {"html", dir.path, packet, "holds packets to export; nothing was done"}}) {
        program_result result = run({"-f", format, "-o", output.string(), input.string()});
        EXPECT_EQ(result.status, 2) << format << " " << output;
        EXPECT_EQ(result.err, "pakview-export: " + output.string() + ": " + why + "\n");
    }
    EXPECT_EQ(read_file(packet), zipped);
    EXPECT_EQ(snapshot(unpacked), before);

    fs::path earlier = dir / "mail.jsonl";
    write_file(earlier, "an earlier export\n");
    fs::path site = dir / "site";
    ASSERT_EQ(run({"-f", "html", "-o", site.string(), packet.string()}).status, 0);
    std::string pages = snapshot(site);
    fs::path missing = dir / "missing.qwk";
    EXPECT_EQ(run({"-f", "jsonl", "-o", earlier.string(), missing.string()}).status, 1);
    EXPECT_EQ(read_file(earlier), "an earlier export\n");
    EXPECT_EQ(run({"-f", "html", "-o", site.string(), missing.string()}).status, 1);
    EXPECT_EQ(snapshot(site), pages);
    // One input read is enough.
    ASSERT_EQ(run({"-f", "html", "-o", site.string(), packet.string(), missing.string()}).status,
              1);
    EXPECT_TRUE(fs::exists(site / "index.html"));
    expect_nothing_left();
}

TEST_F(ExportProgram, AnUnpackedPacketIsExportedToJsonLinesAndLeftUntouched) {
    fs::path packet = dir / "MYBBS";
    fs::create_directories(packet);
    write_packet_files(packet, small_packet());
    std::string before = snapshot(packet);
    program_result result = run({"-f", "jsonl", packet.string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.starts_with("{\"packet\":\"MYBBS\",")) << line;
        EXPECT_NE(line.find("\"text\":\"Hello all.\\nSee you Friday.\",\"board\":\"SAMPLE\","
                            "\"packet_path\":\"" +
                            packet.string() +
                            "\",\"sender_address\":null,\"date_utc\":null,\"attachments\":[],"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(snapshot(packet), before);
    expect_nothing_left();
}

TEST_F(ExportProgram, AFolderOfPacketsGivesTheSameBytesInPathOrderForEveryJobCount) {
    fs::path folder = dir / "mail";
    for (int i = 0; i < 16; ++i) {
        test_packet packet = small_packet();
        char name[32];
        std::snprintf(name, sizeof name, "BOARD %02d", i);
        packet.bbs_name = name;
        test_message m;
        m.text = std::string(3000, static_cast<char>('a' + i)) + "\xE3";
        packet.conferences[0].messages.assign(static_cast<size_t>(1 + i * 20), m);
        std::snprintf(name, sizeof name, "%s/B%02d.QWK", i % 3 == 0 ? "old" : "new", 15 - i);
        zip_packet(folder / name, packet);
    }
    program_result one = run({"-j", "1", folder.string()});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    program_result eight = run({"-j", "8", folder.string()});
    EXPECT_EQ(eight.status, 0);
    EXPECT_TRUE(one.out == eight.out);
    // "new/..." before "old/...", each folder in name order, which runs against the boards'.
    size_t previous = 0;
    for (int i : {14, 13, 11, 10, 8, 7, 5, 4, 2, 1, 15, 12, 9, 6, 3, 0}) {
        char name[16];
        std::snprintf(name, sizeof name, "BOARD %02d", i);
        size_t at = one.out.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, previous) << name;
        previous = at;
    }
    expect_nothing_left();
}

TEST_F(ExportProgram, ADamagedPacketKeepsTheMessagesBeforeTheDamageAndNamesItsOffset) {
    test_packet packet = small_packet();
    packet.conferences[0].messages[1].block_count = "abc";
    fs::path path = dir / "DAMAGED.QWK";
    zip_packet(path, packet);
    program_result result = run({"-f", "jsonl", path.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;
    // The notice, then the first message's header and text block: the second header at 384.
    EXPECT_TRUE(result.err.starts_with("pakview-export: " + path.string() +
                                       ": MESSAGES.DAT is damaged at byte 384: "))
        << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u);
    expect_nothing_left();
}

// `pakview-export PKT | less` shows a hostile packet's codes and runs none of them: no control
// character in the text output but line ends and tabs, and ESC only in the ANSI sequences of
// texts with --keep-codes, never in a header line.
TEST_F(ExportProgram, NoCodeOfAPacketReachesATerminalAsItIs) {
    test_packet packet = small_packet();
    packet.bbs_name = "EVIL \x1b]0;owned\x07BOARD";
    packet.user_name = "\x9b"
                       "2J\x1b[H";
    test_message& m = packet.conferences[0].messages[0];
    m.subject = "\x1b]52;c;ZXZpbA==\x07";
    m.from = "\x1b]8;;http://x/\x1b\\x";
    m.text = "\x1b[31mred\x1b[0m \x9d"
             "0;t\x9c\x1b]0;t\x07\xE3\tnext\x08\xE3";
    fs::path path = dir / "EVIL.QWK";
    zip_packet(path, packet);
    for (bool keep_codes : {false, true}) {
        SCOPED_TRACE(keep_codes ? "--keep-codes" : "codes removed");
        std::vector<std::string> arguments = {"--charset", "ISO-8859-1", path.string()};
        if (keep_codes) {
            arguments.insert(arguments.begin(), "--keep-codes");
        }
        program_result result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("\u241B]52;c;ZXZpbA==\u2407"), std::string::npos) << result.out;
        bool in_header = false;
        for (const std::string& line : lines_of(result.out)) {
            in_header =
                line.starts_with("===") || line.starts_with("---") || (in_header && !line.empty());
            for (size_t i = 0; i < line.size(); ++i) {
                auto c = static_cast<unsigned char>(line[i]);
                bool code = c == 0x1B && keep_codes && !in_header && line[i + 1] == '[';
                EXPECT_TRUE(c >= 0x20 || c == '\t' || code) << "byte " << i << " of " << line;
                EXPECT_FALSE(c == 0xC2 && static_cast<unsigned char>(line[i + 1]) < 0xA0)
                    << "a C1 control at " << i << " of " << line;
            }
        }
        EXPECT_EQ(result.out.find('\x1b') != std::string::npos, keep_codes);
    }
    expect_nothing_left();
}

TEST_F(ExportProgram, MemoryStaysFlatForAPacketOfTwoHundredThousandMessages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the program's";
#endif
    fs::path packet = dir / "HUGE";
    fs::create_directories(packet);
    {
        test_packet huge = small_packet();
        test_message m;
        m.text = std::string(200, 'w') + "\xE3";
        huge.conferences[0].messages.assign(200000, m);
        huge.conferences[1].messages.clear();
        write_packet_files(packet, huge);
    }
    // The program's peak counts what this process held when it forked.
    malloc_trim(0);
    program_result result = run({"-f", "jsonl", "-o", "/dev/null", packet.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LE(result.peak_kib, 16 * 1024);
}

// Packets built to take all the memory a reader gives them, read side by side: a HEADERS.DAT
// and a CONTROL.DAT of 256 MiB (holes after what a board writes) and a message of 40 MiB.
TEST_F(ExportProgram, MemoryStaysBoundedOnPacketsBuiltToExhaustIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the program's";
#endif
    const off_t hole_size = off_t{256} << 20;
    for (const char* packet : {"HEADERS", "LONG", "CONTROL"}) {
        fs::create_directories(dir / packet);
    }
    current_message small;
    small.text = "small";
    small.headers = {"Subject: the only section"};
    current_packet packet;
    packet.messages = {small};
    write_packet_file_list(dir / "HEADERS", current_packet_files(packet));
    ASSERT_EQ(truncate((dir / "HEADERS" / "HEADERS.DAT").c_str(), hole_size), 0);
    write_packet_file_list(dir / "CONTROL", current_packet_files(packet));
    ASSERT_EQ(truncate((dir / "CONTROL" / "CONTROL.DAT").c_str(), hole_size), 0);
    packet.messages[0].text.assign(40u << 20, 'x');
    write_packet_file_list(dir / "LONG", current_packet_files(packet));
    packet = current_packet();

    // The program's peak counts what this process held when it forked.
    malloc_trim(0);
    program_result result =
        run({"-j", "3", "-f", "jsonl", "-o", "/dev/null", (dir / "HEADERS").string(),
             (dir / "LONG").string(), (dir / "CONTROL").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LE(result.peak_kib, 32 * 1024);
}

// Packets of one board that overlap, as a collection holds them: one with HEADERS.DAT's whole
// names and Message-IDs, one whose names the header cut to 25 bytes, and the first again under
// another name. --unique writes each message once, the first record of it in input order, and
// counts the others; without it every record is written.
TEST_F(ExportProgram, UniqueWritesEachMessageOfACollectionOnceAndCountsTheRest) {
    auto board_packet = [](std::vector<int> numbers, bool whole_names) {
        current_packet p;
        for (int n : numbers) {
            current_message m;
            m.number = std::to_string(n);
            m.from = "Christopher Montgomery-Smithson"; // 31 bytes, cut to 25 in the header
            m.subject = "Note " + std::to_string(n);
            m.text = "note " + std::to_string(n) + "\xE3";
            if (whole_names) {
                m.headers = {"Sender: Christopher Montgomery-Smithson",
                             "Message-ID: <" + std::to_string(n) + ".0@current>"};
            }
            p.messages.push_back(m);
        }
        return p;
    };
    fs::path folder = dir / "mail";
    zip_files(folder / "A.QWK", current_packet_files(board_packet({1, 2, 3}, true)));
    zip_files(folder / "B.QWK", current_packet_files(board_packet({2, 3, 4}, false)));
    fs::copy_file(folder / "A.QWK", folder / "C.QWK");
    const std::string note = "pakview-export: 5 repeated messages skipped\n";

    program_result all = run({"-f", "jsonl", folder.string()});
    EXPECT_EQ(lines_of(all.out).size(), 9u);
    EXPECT_EQ(all.err, "");
    program_result once = run({"-j", "1", "--unique", "-f", "jsonl", folder.string()});
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.err, note);
    std::vector<std::string> lines = lines_of(once.out);
    ASSERT_EQ(lines.size(), 4u) << once.out;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i], lines_of(all.out)[i]) << "A's records, as they are";
    }
    EXPECT_NE(lines[3].find("\"number\":4,"), std::string::npos) << lines[3];
    EXPECT_TRUE(run({"-j", "8", "--unique", "-f", "jsonl", folder.string()}).out == once.out);
    EXPECT_EQ(run({"-q", "--unique", "-f", "jsonl", folder.string()}).err, "");

    const std::pair<const char*, const char*> formats[] = {{"text", "\nNumber:"},
                                                           {"mbox", "\nFrom "}};
    for (const auto& [format, starts] : formats) {
        program_result every = run({"-f", format, folder.string()});
        program_result unique = run({"--unique", "-f", format, folder.string()});
        auto count = [&, starts = starts](const std::string& text) {
            size_t n = 0;
            for (size_t at = ("\n" + text).find(starts); at != std::string::npos;
                 at = ("\n" + text).find(starts, at + 1)) {
                ++n;
            }
            return n;
        };
        EXPECT_EQ(count(every.out), 9u) << format;
        EXPECT_EQ(count(unique.out), 4u) << format;
        EXPECT_EQ(unique.err, note) << format;
    }
    program_result refused = run({"--unique", "-f", "sqlite", "-o", "x.sqlite", folder.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.starts_with(
        "pakview-export: --unique is for the text, jsonl and mbox formats\n"))
        << refused.err;
    expect_nothing_left();
}

// MIME built to cost the most, each message at the most of a text that is read: nesting a
// hundred deep, and past what is read, a part without its closing boundary, a flood of header
// lines, thousands of parts in charsets no one knows, HTML of a million tags, and last a base64
// part of 100 MB (its first 2 MiB written, the rest a hole that the reader never reaches).
TEST_F(ExportProgram, HostileMimeEndsInSecondsWithinTheMemoryOfAnyPacket) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own memory hides the program's";
#endif
    const size_t text = size_t{1} << 20;
    auto message_of = [](std::string body) {
        current_message m;
        m.text = std::move(body);
        m.headers = {"Content-Type: multipart/mixed; boundary=b0"};
        return m;
    };
    auto fill = [&](std::string s, const std::string& piece) {
        while (s.size() < text) {
            s += piece;
        }
        return s;
    };
    current_packet packet;
    for (int depth : {100, 1000, 100000}) {
        std::string nested;
        for (int i = 0; i < depth && nested.size() < text; ++i) {
            nested += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                      std::to_string(i + 1) + "\n\n";
        }
        packet.messages.push_back(message_of(nested + "--b" + std::to_string(depth) + "\n\ndeep"));
    }
    packet.messages.push_back(message_of(fill("--b0\nContent-Type: text/plain\n\n", "unclosed ")));
    packet.messages.push_back(message_of(fill("--b0\n", "X-Flood: x\n")));
    std::string charsets;
    for (int i = 0; charsets.size() < text; ++i) {
        charsets += "--b0\nContent-Type: text/plain; charset=x-" + std::to_string(i) + "\n\n\xFF\n";
    }
    packet.messages.push_back(message_of(charsets));
    packet.messages.push_back(
        message_of(fill("--b0\nContent-Type: text/html\n\n", "<div><b><i>&amp;")));
    current_message big =
        message_of(fill("--b0\nContent-Type: text/plain\n\nsee the part\n--b0\nContent-Type: "
                        "application/octet-stream\nContent-Transfer-Encoding: base64\n\n",
                        std::string(76, 'A') + "\n") +
                   fill("", std::string(76, 'B') + "\n"));
    const uint64_t big_size = uint64_t{100} << 20;
    big.block_count = std::to_string(big_size / 128 + 1);
    packet.messages.push_back(big);
    fs::path directory = dir / "MIME";
    fs::create_directories(directory);
    write_packet_file_list(directory, current_packet_files(packet));
    ASSERT_EQ(truncate((directory / "MESSAGES.DAT").c_str(),
                       static_cast<off_t>(header_offset(packet, packet.messages.size() - 1) + 128 +
                                          big_size)),
              0);
    packet = current_packet();

    malloc_trim(0);
    auto started = std::chrono::steady_clock::now();
    program_result result = run({"-j", "2", "-f", "jsonl", directory.string(), directory.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LE(result.peak_kib, 32 * 1024) << result.peak_kib;
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_NE(lines[0].find(R"("text":"deep",)"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("attachments":[],)"), std::string::npos);
    EXPECT_NE(lines[7].find(R"("text":"see the part\n[pakview-export: the text is cut here; )"),
              std::string::npos);
    EXPECT_NE(lines[7].find(R"("type":"application/octet-stream","size":)"), std::string::npos);
}

// Every format over a folder of packets of every style: classic ones, a current one (HEADERS.DAT,
// a vote, codes, UTF-8), a reply packet and a damaged one. One job and eight give the same
// output and the same one error, for the damaged packet.
TEST_F(ExportProgram, EveryFormatGivesTheSameOutputForEveryJobCount) {
    fs::path folder = dir / "mail";
    for (int i = 0; i < 6; ++i) {
        test_packet packet = small_packet();
        test_message m;
        m.text = "message of board " + std::to_string(i) + "\xE3" + std::string(300 * i, 'x');
        packet.conferences[0].messages.assign(static_cast<size_t>(1 + 40 * i), m);
        zip_packet(folder / ("CLASSIC" + std::to_string(i) + ".QWK"), packet);
    }
    zip_files(folder / "CURRENT.QWK", current_packet_files(current_sample_packet()));
    current_message reply;
    reply.number = "2001"; // a reply packet's number field holds the conference
    reply.text = "a reply to send\xE3";
    zip_files(folder / "BOARD.REP", reply_packet_files("BOARD", {reply}));
    test_packet damaged = small_packet();
    damaged.conferences[1].messages[0].block_count = "-3";
    zip_packet(folder / "DAMAGED.QWK", damaged);

    const std::string damage_line = "pakview-export: " + (folder / "DAMAGED.QWK").string() +
                                    ": MESSAGES.DAT is damaged at byte 640: ";
    for (const char* format : {"text", "jsonl", "mbox"}) {
        SCOPED_TRACE(format);
        program_result one = run({"-j", "1", "-f", format, folder.string()});
        program_result eight = run({"-j", "8", "-f", format, folder.string()});
        EXPECT_EQ(one.status, 1);
        EXPECT_TRUE(one.err.starts_with(damage_line)) << one.err;
        EXPECT_EQ(lines_of(one.err).size(), 1u) << one.err;
        EXPECT_EQ(eight.status, one.status);
        EXPECT_EQ(eight.err, one.err);
        EXPECT_TRUE(eight.out == one.out);
        EXPECT_NE(one.out.find("a reply to send"), std::string::npos);
    }
    program_result one =
        run({"-j", "1", "-f", "html", "-o", (dir / "one").string(), folder.string()});
    program_result eight =
        run({"-j", "8", "-f", "html", "-o", (dir / "eight").string(), folder.string()});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.err, one.err);
    ASSERT_EQ(list_tree(dir / "one"), list_tree(dir / "eight"));
    // The pages, that is: the archive knows when each packet came.
    for (const auto& page : fs::recursive_directory_iterator(dir / "one")) {
        fs::path name = fs::relative(page.path(), dir / "one");
        if (page.is_regular_file() && name != "archive.sqlite") {
            EXPECT_TRUE(read_file(page.path()) == read_file(dir / "eight" / name)) << name;
        }
    }
    expect_nothing_left();
}

// An html site is made where nothing stands, grows where its archive is, replaces a site of
// the earlier kind (one run's pages, no archive) once, and leaves anything else alone.
TEST_F(ExportProgram, AnHtmlSiteGrowsAndReplacesOnlyItsOwn) {
    fs::path packet = dir / "P.QWK";
    zip_packet(packet, small_packet());
    fs::path site = dir / "site";
    fs::create_directories(site);
    write_file(site / "notes.txt", "the user's own");
    program_result refused = run({"-f", "html", "-o", site.string(), packet.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pakview-export: " + site.string() +
                               ": exists and is not an html archive of pakview-export; it is "
                               "left as it is\n");
    EXPECT_EQ(list_tree(site), "notes.txt\n");

    fs::remove_all(site);
    ASSERT_EQ(run({"-f", "html", "-o", site.string(), packet.string()}).status, 0);
    std::string first = list_tree(site);
    EXPECT_NE(first.find("index.html\n"), std::string::npos);
    EXPECT_NE(first.find("archive.sqlite\n"), std::string::npos);
    // A site of ours that now holds the packets it is made of.
    fs::create_directories(site / "packets");
    fs::copy_file(packet, site / "packets" / "P.QWK");
    program_result holds = run({"-f", "html", "-o", site.string(), (site / "packets").string()});
    EXPECT_EQ(holds.status, 2);
    EXPECT_EQ(holds.err,
              "pakview-export: " + site.string() + ": holds packets to export; nothing was done\n");
    EXPECT_EQ(read_file(site / "packets" / "P.QWK"), read_file(packet));
    fs::remove_all(site / "packets");
    // What the user put in the site stays as it is while the site grows.
    write_file(site / "notes.txt", "the user's own");
    test_packet next = small_packet();
    next.date_time = "06-22-1993,21:05:33";
    next.conferences[0].messages[0].number = "3";
    next.conferences[0].messages[0].date = "06-21-93";
    zip_packet(dir / "Q.QWK", next);
    ASSERT_EQ(run({"-f", "html", "-o", site.string(), (dir / "Q.QWK").string()}).status, 0);
    EXPECT_EQ(read_file(site / "notes.txt"), "the user's own");
    EXPECT_NE(list_tree(site), first);
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".site."))
            << "left beside it: " << entry.path();
    }

    // A site of the earlier kind is replaced whole by the site of the run's inputs, unless it
    // holds what such a site never wrote.
    fs::path earlier = dir / "earlier";
    fs::create_directories(earlier);
    write_file(earlier / ".pakview-export-html", "pakview-export html site\n");
    write_file(earlier / "index.html", "old index");
    write_file(earlier / "p0-c1.html", "old page");
    write_file(earlier / "notes.txt", "the user's own");
    refused = run({"-f", "html", "-o", earlier.string(), packet.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pakview-export: " + earlier.string() +
                               ": holds notes.txt, which pakview-export did not write; it is left "
                               "as it is\n");
    EXPECT_EQ(read_file(earlier / "index.html"), "old index");
    fs::remove(earlier / "notes.txt");
    ASSERT_EQ(run({"-f", "html", "-o", earlier.string(), packet.string()}).status, 0);
    EXPECT_FALSE(fs::exists(earlier / "p0-c1.html"));
    EXPECT_TRUE(fs::exists(earlier / "archive.sqlite"));
    fs::remove_all(site);
    ASSERT_EQ(run({"-f", "html", "-o", site.string(), packet.string()}).status, 0);
    EXPECT_EQ(list_tree(earlier), list_tree(site));
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".earlier."))
            << "left beside it: " << entry.path();
    }
}

// The bundled packet of current BBS software, exported as a user would: the checked-in text and
// JSON Lines (examples/make-current writes them anew).
TEST_F(ExportProgram, TheCurrentExamplePacketGivesItsCheckedInExports) {
    fs::copy_file(EXAMPLES_DIR "/CURRENT.QWK", cwd / "CURRENT.QWK");
    program_result text = run({"CURRENT.QWK"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, read_file(EXAMPLES_DIR "/CURRENT.txt"));
    program_result jsonl = run({"-f", "jsonl", "CURRENT.QWK"});
    EXPECT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(jsonl.out, read_file(EXAMPLES_DIR "/CURRENT.jsonl"));
    fs::remove(cwd / "CURRENT.QWK");
    expect_nothing_left();
}

// What sqlite3, the command-line program, prints for `sql` on the database `file`.
std::string query(const fs::path& file, const std::string& sql) {
    run_result result = run_tool_output({"sqlite3", "-batch", file.string(), sql});
    return result.status == 0 ? result.console : "sqlite3 failed: " + result.console;
}

// The database of a folder of packets, as a user checks it with sqlite3: the messages that
// jsonl --unique writes, found by a word, the same for every job count, unchanged by a second
// import.
TEST_F(ExportProgram, TheDatabaseHoldsWhatJsonLinesHoldsOnce) {
    fs::path folder = dir / "mail";
    for (int i = 0; i < 5; ++i) {
        test_packet packet = small_packet();
        for (int n = 0; n < 1 + 30 * i; ++n) {
            test_message m;
            m.number = std::to_string(1000 * i + 1 + n);
            m.text = "board " + std::to_string(i) + (i == 3 ? " has a modem\xE3" : "\xE3");
            packet.conferences[0].messages.push_back(m);
        }
        zip_packet(folder / ("B" + std::to_string(i) + ".QWK"), packet);
    }
    zip_files(folder / "CURRENT.QWK", current_packet_files(current_sample_packet()));
    program_result jsonl = run({"-q", "--unique", "-f", "jsonl", folder.string()});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    fs::path one = dir / "one.sqlite";
    fs::path eight = dir / "eight.sqlite";
    ASSERT_EQ(run({"-j", "1", "-f", "sqlite", "-o", one.string(), folder.string()}).status, 0);
    ASSERT_EQ(run({"-j", "8", "-f", "sqlite", "-o", eight.string(), folder.string()}).status, 0);
    EXPECT_EQ(query(one, "SELECT count(*) FROM messages"),
              std::to_string(lines_of(jsonl.out).size()) + "\n");
    EXPECT_EQ(query(one, "SELECT count(*) FROM packets; SELECT count(*) FROM sightings"),
              "6\n323\n");
    EXPECT_EQ(query(one, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'modem'"),
              "91\n");
    const std::string rows = "SELECT p.path, p.sha256, s.header_offset, m.conference, m.number, "
                             "m.from_name, m.subject, m.date, m.text FROM sightings s JOIN "
                             "packets p ON p.id = s.packet_id JOIN messages m ON m.id = "
                             "s.message ORDER BY p.path, s.header_offset";
    std::string stored = query(one, rows);
    EXPECT_EQ(query(eight, rows), stored);
    ASSERT_EQ(run({"-f", "sqlite", "-o", one.string(), folder.string()}).status, 0);
    EXPECT_EQ(query(one, rows), stored);
    EXPECT_EQ(query(one, "SELECT count(*) FROM packets"), "6\n");
    EXPECT_EQ(query(one, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'modem'"),
              "91\n");
    EXPECT_EQ(query(one, "PRAGMA integrity_check"), "ok\n");
}

// A packet that came without MESSAGES.DAT still gives the database and the site its board, its
// conferences and its screens, with no message, and its line and status 1; a MIME message is
// stored as its decoded text with its other parts listed.
TEST_F(ExportProgram, TheDatabaseKeepsAPacketWithoutMessagesAndDecodedMimeText) {
    std::vector<archive_member> members = packet_members(small_packet());
    std::erase_if(members, [](const archive_member& m) { return m.name == "MESSAGES.DAT"; });
    for (archive_member& m : members) {
        if (m.name == "CONTROL.DAT") {
            m.data += "HELLO\r\nNEWS\r\nBYE\r\n";
        }
    }
    members.push_back({"HELLO", "\x1b[1;33mWelcome\x1b[0m\r\n", false});
    fs::path partial = dir / "PARTIAL.QWK";
    zip_files(partial, members);
    fs::path database = dir / "mail.sqlite";
    for (int run_number = 0; run_number < 2; ++run_number) {
        program_result result =
            run({"-q", "-f", "sqlite", "-o", database.string(), partial.string()});
        EXPECT_EQ(result.status, 1) << "a new database, then one that is there";
        EXPECT_EQ(result.err, "pakview-export: " + partial.string() +
                                  ": MESSAGES.DAT is missing: only the board and its "
                                  "conferences are read\n");
    }
    EXPECT_EQ(query(database, "SELECT bbs_name, sysop FROM packets; SELECT number, name FROM "
                              "conferences ORDER BY number; SELECT name, kind, text FROM "
                              "board_files; SELECT count(*) FROM messages"),
              "SAMPLE BOARD|SAMPLE SYSOP\n0|MAIN\n1|CHAT\n"
              "HELLO|welcome|\x1b[1;33mWelcome\x1b[0m\n0\n");

    // The site too: a run of that packet alone makes one, with the board's page, its
    // conferences and its screen.
    fs::path site = dir / "site";
    for (int run_number = 0; run_number < 2; ++run_number) {
        program_result result = run({"-q", "-f", "html", "-o", site.string(), partial.string()});
        EXPECT_EQ(result.status, 1) << "a new site, then one that is there";
    }
    std::string board_page;
    size_t screens = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        std::string name = fs::relative(entry.path(), site).string();
        if (name.ends_with("/index.html")) {
            board_page = read_file(entry.path());
        }
        screens += name.find("/files/welcome-") != std::string::npos ? 1 : 0;
    }
    EXPECT_NE(board_page.find("<span class=\"label\">Sysop</span> SAMPLE SYSOP</li>"),
              std::string::npos)
        << board_page;
    EXPECT_NE(board_page.find("<span class=\"number\">1</span> CHAT</li>"), std::string::npos);
    EXPECT_EQ(screens, 1u);

    test_packet mime = small_packet();
    mime.conferences[0].messages[0].text =
        "MIME-Version: 1.0\xE3"
        "Content-Type: multipart/mixed; boundary=\"b1\"\xE3\xE3--b1\xE3"
        "Content-Type: text/plain; charset=utf-8\xE3"
        "Content-Transfer-Encoding: quoted-printable\xE3\xE3"
        "caf=C3=A9 au lait\xE3--b1\xE3"
        "Content-Type: image/png; name=\"cup.png\"\xE3"
        "Content-Transfer-Encoding: base64\xE3\xE3"
        "AAECAw==\xE3--b1--\xE3";
    zip_packet(dir / "MIME.QWK", mime);
    ASSERT_EQ(
        run({"-q", "-f", "sqlite", "-o", database.string(), (dir / "MIME.QWK").string()}).status,
        0);
    EXPECT_EQ(query(database, "SELECT m.text, a.position, a.name, a.type, a.size FROM messages m "
                              "JOIN message_attachments a ON a.message = m.id"),
              "caf\xC3\xA9 au lait|0|cup.png|image/png|4\n");
}

// Runs stopped by SIGINT or SIGKILL at moments of their own choosing: a new database appears
// whole or not at all; an archive that is there, added to by runs stopped in turns, each going
// on from what the one before left, holds whole packets only, sound, every time.
TEST_F(ExportProgram, AStoppedImportLeavesWholePacketsOnly) {
    fs::path folder = dir / "big";
    const int messages = 3000;
    for (int i = 0; i < 6; ++i) {
        test_packet packet = small_packet();
        packet.conferences[0].messages.clear();
        packet.conferences[1].messages.clear();
        test_message m;
        for (int n = 1; n <= messages; ++n) {
            m.number = std::to_string(10000 * i + n);
            m.text = std::string(400, static_cast<char>('k' + i)) + " modem\xE3";
            packet.conferences[0].messages.push_back(m);
        }
        zip_packet(folder / ("K" + std::to_string(i) + ".QWK"), packet);
    }
    fs::path database = dir / "stopped.sqlite";
    auto left_beside = [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            if (entry.path().filename().string().starts_with(".stopped.sqlite.")) {
                names += entry.path().filename().string() + "\n";
            }
        }
        return names;
    };
    auto stopped_run = [&](int signal_number, int at_most_ms, const std::vector<std::string>& in) {
        std::vector<std::string> arguments = {EXPORT_BINARY, "-q",     "-j", "2",
                                              "-f",          "sqlite", "-o", database.string()};
        arguments.insert(arguments.end(), in.begin(), in.end());
        std::string before = left_beside();
        pid_t child = fork();
        if (child == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            std::vector<char*> argv;
            for (std::string& a : arguments) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        static std::mt19937 random(1994);
        usleep(static_cast<useconds_t>(1000 *
                                       std::uniform_int_distribution<int>(0, at_most_ms)(random)));
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        if (signal_number == SIGINT) {
            EXPECT_EQ(left_beside(), before) << "an interrupt removes what it made";
        }
        return WIFSIGNALED(status);
    };
    auto expect_whole_packets = [&] {
        EXPECT_EQ(query(database, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(query(database, "INSERT INTO messages_fts (messages_fts, rank) VALUES "
                                  "('integrity-check', 1)"),
                  "");
        EXPECT_EQ(query(database, "SELECT count(*) FROM packets p WHERE (SELECT count(*) FROM "
                                  "sightings s WHERE s.packet_id = p.id) <> " +
                                      std::to_string(messages)),
                  "0\n");
        EXPECT_EQ(query(database, "SELECT (SELECT count(*) FROM packets) * " +
                                      std::to_string(messages) +
                                      " - (SELECT count(*) FROM messages)"),
                  "0\n");
    };

    for (int signal_number : {SIGINT, SIGKILL}) {
        // A stop that lands after the database was put in place, as the run ends, finds it whole.
        if (stopped_run(signal_number, 300, {folder.string()}) && fs::exists(database)) {
            EXPECT_EQ(query(database, "SELECT count(*) FROM packets"), "6\n")
                << "a new database is put in place whole";
            expect_whole_packets();
        }
        fs::remove(database);
    }

    program_result first = run({"-q", "-f", "sqlite", "-o", database.string(),
                                (folder / "K0.QWK").string(), (folder / "K1.QWK").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    int stopped = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        stopped += stopped_run(round % 2 == 0 ? SIGINT : SIGKILL, 1500, {folder.string()});
        expect_whole_packets();
    }
    EXPECT_GT(stopped, 0) << "every run ended before its stop";
}

// A disk that fills while packets are added: each packet that could not be stored says so, and
// is not there; every other one is, whole; SQLite finds the archive sound.
TEST_F(ExportProgram, AFullDiskLeavesWholePacketsAndSaysWhichAreMissing) {
    fs::path database = dir / "full.sqlite";
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {
        test_packet packet = small_packet();
        packet.conferences[0].messages.clear();
        packet.conferences[1].messages.clear();
        for (int n = 1; n <= 400; ++n) {
            test_message m;
            m.number = std::to_string(1000 * i + n);
            m.text = std::string(1500, static_cast<char>('a' + i)) + " modem\xE3";
            packet.conferences[0].messages.push_back(m);
        }
        fs::path unpacked = dir / ("P" + std::to_string(i));
        fs::create_directory(unpacked);
        write_packet_files(unpacked, packet);
        inputs.push_back(unpacked.string());
    }
    ASSERT_EQ(run({"-q", "-f", "sqlite", "-o", database.string(), inputs[0]}).status, 0);
    child_result full = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlim_t limit = fs::file_size(database) + (2 << 20);
        rlimit file_size{limit, limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
        std::vector<std::string> arguments = {
            "-q", "-j", "1", "-f", "sqlite", "-o", database.string()};
        arguments.insert(arguments.end(), inputs.begin() + 1, inputs.end());
        program_result result = run(arguments);
        std::printf("%d\n%s", result.status, result.err.c_str());
    });
    std::vector<std::string> lines = lines_of(full.console);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "1") << full.console;
    std::string missing;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(": cannot be stored in " + database.string() + ": "),
                  std::string::npos)
            << lines[i];
        missing += lines[i].substr(16, lines[i].find(": cannot") - 16) + "\n";
    }
    EXPECT_FALSE(missing.empty()) << "the disk did not fill";
    std::string stored = query(database, "SELECT path FROM packets ORDER BY path");
    std::string expected;
    for (const std::string& in : inputs) {
        if (missing.find(in + "\n") == std::string::npos) {
            expected += in + "\n";
        }
    }
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets p WHERE (SELECT count(*) FROM "
                              "sightings s WHERE s.packet_id = p.id) <> 400"),
              "0\n");
    EXPECT_EQ(query(database, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(query(database, "INSERT INTO messages_fts (messages_fts, rank) VALUES "
                              "('integrity-check', 1)"),
              "");
}

// An unpacked packet is known by its own files alone: what else lies beside them (an index, a
// note, a file of another letter case than the reader's) leaves it the same packet, while a
// change to one of its files makes it another.
TEST_F(ExportProgram, AnUnpackedPacketIsReplacedWhateverLiesBesideIt) {
    fs::path unpacked = dir / "unpacked";
    fs::path database = dir / "mail.sqlite";
    current_packet packet = current_sample_packet();
    fs::create_directory(unpacked);
    write_packet_file_list(unpacked, current_packet_files(packet));
    auto import = [&] {
        program_result result = run({"-f", "sqlite", "-o", database.string(), unpacked.string()});
        EXPECT_EQ(result.status, 0) << result.err;
    };
    import();
    std::string messages = query(database, "SELECT count(*) FROM messages");
    write_file(unpacked / "000.NDX", "index");
    write_file(unpacked / "NOTES.TXT", "kept by hand");
    write_file(unpacked / "messages.dat", "a copy the reader passes over for MESSAGES.DAT");
    import();
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets"), "1\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages"), messages);

    packet.messages.pop_back();
    write_packet_file_list(unpacked, current_packet_files(packet));
    import();
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets"), "2\n");
}

// SQLite reads some names as other things than files; -o names a file, whatever it reads as.
TEST_F(ExportProgram, TheDatabaseIsWrittenUnderTheNameGivenEvenOneSqliteReadsAsAUri) {
    for (const std::string name :
         {"file:mail.sqlite?mode=memory", "file:mail.sqlite?mode=ro", ":memory:"}) {
        program_result result = run({"-f", "sqlite", "-o", name, EXAMPLES_DIR "/SAMPLE.QWK"});
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(list_tree(cwd), name + "\n");
        EXPECT_EQ(query(cwd / name, "SELECT count(*) FROM packets"), "1\n") << name;
        fs::remove(cwd / name);
    }
}

// A packet that its archiver could not unpack whole, for damage or for want of room, fails with
// the archiver's words and leaves nothing of it in the database; the next packet goes in.
TEST_F(ExportProgram, APacketNotUnpackedWholeFailsAndLeavesNothingInTheDatabase) {
    test_packet large = small_packet();
    test_message message;
    message.text = std::string(200, 'm') + "\xE3";
    large.conferences[0].messages.assign(1000, message);
    std::vector<deflated_member> members;
    for (const archive_member& member : packet_members(large)) {
        members.push_back({member.name, member.data});
    }
    ASSERT_TRUE(write_deflated_zip(cwd / "LARGE.QWK", members));
    zip_packet(cwd / "SMALL.QWK", small_packet());
    std::string bytes = read_file(cwd / "LARGE.QWK");
    bytes[bytes.size() / 2] ^= 0x10; // in MESSAGES.DAT's deflated data, which is most of it
    write_file(cwd / "DAMAGED.QWK", bytes);

    program_result damaged =
        run({"-j", "1", "-f", "sqlite", "-o", "../damaged.sqlite", "DAMAGED.QWK", "SMALL.QWK"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(damaged.err.starts_with("pakview-export: DAMAGED.QWK: unzip reports \""))
        << damaged.err;
    EXPECT_TRUE(damaged.err.ends_with("): the packet is damaged\n")) << damaged.err;
    EXPECT_EQ(query(dir / "damaged.sqlite", "SELECT path FROM packets"), "SMALL.QWK\n");

    // TMPDIR on a file system of 64 KiB, which this child alone sees.
    child_result full = run_in_child([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") != 0) {
            std::printf("no tmpfs");
            return;
        }
        program_result result =
            run({"-j", "1", "-f", "sqlite", "-o", "../full.sqlite", "LARGE.QWK", "SMALL.QWK"});
        std::printf("%d %s", result.status, result.err.c_str());
        EXPECT_EQ(list_tree(tmp), "");
    });
    if (full.console == "no tmpfs") {
        GTEST_SKIP() << "no file system of its own can be mounted here (needs root)";
    }
    EXPECT_TRUE(full.console.starts_with("1 pakview-export: LARGE.QWK: no room to unpack the "
                                         "packet: the disk that holds " +
                                         tmp.string() + " is full (unzip reports \""))
        << full.console;
    EXPECT_EQ(lines_of(full.console).size(), 1u) << full.console;
    EXPECT_EQ(full.status, 0) << "work left in TMPDIR";
    EXPECT_EQ(query(dir / "full.sqlite", "SELECT path FROM packets"), "SMALL.QWK\n");
}

// The queries the man page offers, as a user pastes them into sqlite3 over an archive of the
// bundled packets and one whose references go round in a loop (1; 2 answers 1, 3 answers 2,
// another 2 answers 3), held by two packets: each runs and finds something, and the thread
// view lists every message of its conference once.
TEST_F(ExportProgram, TheManPagesQueriesRunOnTheExamplesDatabase) {
    current_packet looped;
    looped.conferences = {{0, "MAIN BOARD"}};
    for (const auto& [number, reference, from] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"1", "", "A SENDER"},
                                                                        {"2", "1", "A SENDER"},
                                                                        {"3", "2", "A SENDER"},
                                                                        {"2", "3", "B SENDER"}}) {
        current_message m;
        m.number = number;
        m.reference = reference;
        m.from = from;
        m.subject = "loop " + number;
        m.text = "round and round\xE3";
        looped.messages.push_back(m);
    }
    fs::create_directory(dir / "looped");
    write_packet_file_list(dir / "looped", current_packet_files(looped));
    looped.date_line = "01-23-2026,03:05:15"; // a week later, the same messages again
    fs::create_directory(dir / "looped-again");
    write_packet_file_list(dir / "looped-again", current_packet_files(looped));
    fs::path database = dir / "mail.sqlite";
    ASSERT_EQ(run({"-f", "sqlite", "-o", database.string(), EXAMPLES_DIR "/CURRENT.QWK",
                   EXAMPLES_DIR "/SAMPLE.QWK", (dir / "looped").string(),
                   (dir / "looped-again").string()})
                  .status,
              0);
    // A query that runs forever fails on the length of what it builds, not on the memory left.
    auto bounded_query = [&](const std::string& sql) {
        run_result result = run_tool_output(
            {"sqlite3", "-batch", "-cmd", ".limit length 100000", database.string(), sql});
        std::string rows = result.console.substr(result.console.find('\n') + 1);
        return result.status == 0 ? rows : "sqlite3 failed: " + result.console;
    };
    std::string page = read_file(EXAMPLES_DIR "/../man/pakview-export.1");
    size_t at = page.find(".SS sqlite\n");
    size_t end = page.find(".SS html\n");
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> queries;
    while ((at = page.find(".RS\n", at)) < end) {
        size_t stop = page.find(".RE\n", at);
        std::string sql = page.substr(at + 4, stop - at - 4);
        for (size_t dash; (dash = sql.find("\\-")) != std::string::npos;) {
            sql.erase(dash, 1);
        }
        queries.push_back(sql);
        at = stop;
    }
    ASSERT_EQ(queries.size(), 6u);
    for (const std::string& sql : queries) {
        std::string rows = bounded_query(sql);
        EXPECT_FALSE(rows.empty()) << sql;
        EXPECT_EQ(rows.find("sqlite3 failed"), std::string::npos) << rows;
    }
    std::string thread = bounded_query(queries[2]);
    EXPECT_NE(thread.find("loop 1|A SENDER|2026-01-16T03:05\n"
                          "  loop 2|A SENDER|2026-01-16T03:05\n"
                          "    loop 3|A SENDER|2026-01-16T03:05\n"
                          "      loop 2|B SENDER|2026-01-16T03:05\n"),
              std::string::npos)
        << thread;
    EXPECT_EQ(
        std::to_string(lines_of(thread).size()) + "\n",
        query(database, "SELECT count(*) FROM messages WHERE conference_name = 'MAIN BOARD'"));
}

} // namespace
