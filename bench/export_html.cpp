// Times the html format against jsonl on the same packet: jsonl written to a file as the output
// stage would write it, a new html site (the archive inside it filled in bulk, then every page
// drawn from it) written into a directory, and the text renderer alone; medians in seconds, and
// the ratio html/jsonl.
//
//   export_html [MESSAGES [REPETITIONS [STEP]]]   (200000, 5, all)
//
// STEP (jsonl, html or renderer) runs that one alone, for a profiler.
// The messages are the pool of bench_messages.h, a quarter of them coloured with ANSI and
// Ctrl-A codes, each written under an offset, number, date and Message-ID of its own so that
// the threads and the order are those of a real packet. Work files go to a directory under TMPDIR
// (/tmp), removed at the end.
#include "bench_messages.h"
#include "export/formats/cleanup_files.h"
#include "export/formats/html/archive_site.h"
#include "export/formats/html/bbs_text.h"
#include "export/formats/jsonl/jsonl_writer.h"
#include "export/formats/sqlite/connection.h"
#include "export/formats/sqlite/sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace exporter;
using namespace bench;
namespace fs = std::filesystem;

constexpr size_t CHUNK = size_t{1} << 20;

// Colours some words with SGR codes, one line with Ctrl-A codes, and adds a line of ANSI art.
void colour(message& m) {
    std::string coloured;
    size_t words = 0;
    for (char c : m.text) {
        if (c == ' ' && ++words % 5 == 0) {
            coloured +=
                words % 10 == 0 ? "\x1b[0m " : " \x1b[1;3" + std::to_string(words % 8) + "m";
            continue;
        }
        coloured += c;
    }
    m.text = "\x1b[0;44;1;33m\xE2\x96\x84\xE2\x96\x88\xE2\x96\x80 BENCH \xE2\x96\x80\xE2\x96\x88"
             "\xE2\x96\x84\x1b[0m\x1b[10C\x01r\x01h*\x01n\n" +
             coloured + "\x1b[0m";
}

// Gives the message at `i` of the `count` of the run the place of a message of its own, in
// its conference and some minutes after the one before it, as in a real packet.
void place(message& m, size_t i, size_t count) {
    // A door writes a packet conference by conference.
    m.conference = static_cast<int64_t>(i * 50 / count);
    uint64_t minutes = 3 * uint64_t{i};
    m.date = packet_date{.year = static_cast<int>(1990 + minutes / (60 * 24 * 28 * 12)),
                         .month = static_cast<int>(1 + minutes / (60 * 24 * 28) % 12),
                         .day = static_cast<int>(1 + minutes / (60 * 24) % 28),
                         .hour = static_cast<int>(minutes / 60 % 24),
                         .minute = static_cast<int>(minutes % 60)};
    m.offset = 128 * (1 + 7 * uint64_t{i});
    m.number = static_cast<int64_t>(1000 + i);
    m.reference = i % 3 == 1 ? static_cast<int64_t>(1000 + i - 1 - i % 7) : 0;
    if (i % 3 == 0) {
        m.message_id = "<" + std::to_string(1000 + i) + ".bench@bench.example>";
    } else {
        m.message_id.reset();
    }
    m.in_reply_to.reset();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        done += static_cast<size_t>(n);
    }
}

double run_jsonl(const packet_facts& facts, std::vector<message>& pool, size_t count,
                 const fs::path& work, uint64_t& bytes) {
    auto start = std::chrono::steady_clock::now();
    int fd = open((work / "out.jsonl").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto writer = make_jsonl_writer();
    std::string out;
    out.reserve(CHUNK + 65536);
    bytes = 0;
    input in{input::kind::packet_file, "BENCH.QWK", "BENCH.QWK", ""};
    std::string board = "BENCH";
    writer->begin_packet(facts, packet_origin{0, in, board}, out);
    for (size_t i = 0; i < count; ++i) {
        message& m = pool[i % pool.size()];
        place(m, i, count);
        writer->write_message(facts, m, out);
        if (out.size() >= CHUNK) {
            write_all(fd, out);
            bytes += out.size();
            out.clear();
        }
    }
    writer->end_packet(facts, out);
    write_all(fd, out);
    bytes += out.size();
    close(fd);
    double seconds = seconds_since(start);
    fs::remove(work / "out.jsonl");
    return seconds;
}

// Temporary files made and renamed as the program's clean-up does, with nothing to clean.
class plain_cleanup final : public cleanup_files {
  public:
    bool create_directory(std::string& pattern) override {
        return mkdtemp(pattern.data()) != nullptr;
    }
    bool remove_directory(const std::string& path) override {
        fs::remove_all(path);
        return true;
    }
    int place_directory(const std::string&, const std::string&, check, remover) override {
        return ENOTSUP;
    }
    int create_file(std::string& pattern) override { return mkostemp(pattern.data(), O_CLOEXEC); }
    int rename_file(const std::string& path, const std::string& destination) override {
        return rename(path.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    void remove_file(const std::string& path) override { unlink(path.c_str()); }
};

double run_html(const packet_facts& facts, std::vector<message>& pool, size_t count,
                const fs::path& work, uint64_t& bytes) {
    fs::path site = work / "site";
    fs::create_directory(site);
    auto start = std::chrono::steady_clock::now();
    {
        fs::path database = site / "archive.sqlite";
        close(open(database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        store_options options;
        options.bulk = true;
        sqlite_store store(database.string(), options);
        store.begin_packet(facts, "BENCH.QWK", std::string(64, 'b'));
        for (size_t i = 0; i < count; ++i) {
            message& m = pool[i % pool.size()];
            place(m, i, count);
            store.add_message(m);
        }
        store.commit_packet();
        store.finish();
        sqlite::connection db(database.string());
        db.execute("PRAGMA cache_size = -32768");
        plain_cleanup cleanup;
        write_site_pages(site.string(), db, cleanup, true);
    }
    double seconds = seconds_since(start);
    bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.is_regular_file() && entry.path().extension() == ".html") {
            bytes += entry.file_size();
        }
    }
    fs::remove_all(site);
    return seconds;
}

double run_renderer(const std::vector<message>& pool, size_t count, uint64_t& bytes) {
    std::string out;
    out.reserve(CHUNK + 65536);
    bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        const std::string& text = pool[i % pool.size()].text;
        append_bbs_text_html(out, text);
        bytes += text.size();
        if (out.size() >= CHUNK) {
            out.clear();
        }
    }
    return seconds_since(start);
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argument(argc, argv, 1, 200000);
    size_t repetitions = std::max<size_t>(1, argument(argc, argv, 2, 5));

    packet_facts facts = make_facts(count);
    std::vector<message> pool;
    uint64_t text_bytes = 0;
    for (size_t i = 0; i < POOL_SIZE; ++i) {
        pool.push_back(make_message(i));
        if (i % 4 == 0) {
            colour(pool.back());
        }
        text_bytes += pool.back().text.size();
    }

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pakview-bench-html.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path work = pattern;

    std::vector<double> jsonl, html, renderer;
    uint64_t jsonl_bytes = 0, html_bytes = 0, text_in = 0;
    // The three take turns, so that a change in the machine's load falls on all of them.
    std::string only = argc > 3 ? argv[3] : "";
    for (size_t r = 0; r < repetitions; ++r) {
        if (only.empty() || only == "jsonl") {
            jsonl.push_back(run_jsonl(facts, pool, count, work, jsonl_bytes));
        }
        if (only.empty() || only == "html") {
            html.push_back(run_html(facts, pool, count, work, html_bytes));
        }
        if (only.empty() || only == "renderer") {
            renderer.push_back(run_renderer(pool, count, text_in));
        }
    }
    fs::remove_all(work);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("export_html: %zu messages (pool of %zu, text %.0f bytes on average, a quarter "
                "coloured), %zu repetitions, medians\n",
                count, POOL_SIZE, static_cast<double>(text_bytes) / POOL_SIZE, repetitions);
    std::printf("%-22s %10s %10s %10s\n", "step", "output_MB", "seconds", "MB/s");
    double j = median(jsonl);
    double h = median(html);
    double t = median(renderer);
    std::printf("%-22s %10.1f %10.4f %10.0f\n", "jsonl to a file",
                static_cast<double>(jsonl_bytes) / 1e6, j,
                static_cast<double>(jsonl_bytes) / 1e6 / j);
    std::printf("%-22s %10.1f %10.4f %10.0f\n", "html site", static_cast<double>(html_bytes) / 1e6,
                h, static_cast<double>(html_bytes) / 1e6 / h);
    std::printf("%-22s %10.1f %10.4f %10.0f  (MB/s of text read)\n", "text renderer alone",
                static_cast<double>(text_in) / 1e6, t, static_cast<double>(text_in) / 1e6 / t);
    std::printf("html/jsonl %.2f (target <= 3); peak resident memory of the bench %ld KiB\n", h / j,
                usage.ru_maxrss);
    return 0;
}
