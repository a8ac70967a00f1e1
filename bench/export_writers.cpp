// Times pakview-export's text, jsonl and mbox writers on plausible messages, and jsonl as
// nlohmann-json would write it, in MB (10^6 bytes) of output per second; checks first that the
// two jsonl writers agree byte for byte, and counts the allocations each makes per message.
// mbox is also given as a multiple of jsonl's time.
//
//   export_writers [MESSAGES [REPETITIONS [CHUNK_BYTES [WRITER]]]]   (200000, 7, 1048576, all)
//
// The messages are a pool of 256 made the same way every run, written in turn; the pool fits in
// the processor's cache, as a message does that the reader has just decoded. The output is
// handed over (cleared) whenever it reaches CHUNK_BYTES, as a job would pass it on; 0 keeps a
// whole packet in one string. WRITER (text, jsonl, jsonl-nlohmann or mbox) times that one alone.
#include "export/formats/format.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

uint64_t allocations = 0;

} // namespace

void* operator new(size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// GCC takes the free below for a mismatch with the operator new it pairs with, which is ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace exporter;

constexpr size_t POOL_SIZE = 256;

uint64_t random_state = 0x9E3779B97F4A7C15u;

// xorshift64*: fast and the same on every system.
uint32_t next_random() {
    random_state ^= random_state >> 12;
    random_state ^= random_state << 25;
    random_state ^= random_state >> 27;
    return static_cast<uint32_t>((random_state * 0x2545F4914F6CDD1Du) >> 32);
}

size_t random_below(size_t limit) {
    return next_random() % limit;
}

template <typename T, size_t N> const T& pick(const T (&items)[N]) {
    return items[random_below(N)];
}

const char* const SYLLABLES[] = {"Al",  "ber", "Co",  "dan", "El",  "fi", "Gor", "ha",
                                 "In",  "jo",  "Kel", "lu",  "Mar", "no", "Os",  "per",
                                 "Qui", "ro",  "San", "te",  "Ul",  "vi", "Wen", "za"};
const char* const WORDS[] = {
    "the",        "modem",   "board",  "file",     "upload", "door",   "sysop",  "node",
    "message",    "reply",   "packet", "baud",     "echo",   "net",    "mail",   "reader",
    "night",      "call",    "line",   "program",  "disk",   "drive",  "menu",   "game",
    "and",        "of",      "to",     "is",       "it",     "that",   "with",   "for",
    "I",          "you",     "we",     "think",    "know",   "need",   "try",    "works",
    "fast",       "slow",    "again",  "tomorrow", "still",  "really", "some",   "any",
    "config",     "setup",   "error",  "version",  "patch",  "screen", "colour", "printer",
    "\"quoted\"", "C:\\DOS", "it's",   "(maybe)",  "100%",   "5.25\"",
};
// What CP437 text decodes to now and then: accented letters, shades and box lines.
const char* const NON_ASCII[] = {"Ç", "ü", "é", "ä", "ç", "è", "ö", "Ü", "á", "í", "ó", "ñ",
                                 "Ñ", "░", "▒", "▓", "│", "║", "─", "╔", "═", "█", "ß", "°"};
const char* const CONFERENCES[] = {"MAIN",   "GENERAL",     "SYSOPS",   "FILES", "GAMES",
                                   "MODEMS", "PROGRAMMING", "HARDWARE", "TRADE", "CHAT"};

std::string make_name() {
    std::string name = pick(SYLLABLES);
    name += pick(SYLLABLES);
    name += ' ';
    name += pick(SYLLABLES);
    name += pick(SYLLABLES);
    return name;
}

std::string make_line(const std::string& from) {
    std::string line;
    if (random_below(6) == 0) {
        line += ' ';
        line += from.substr(0, 2);
        line += "> ";
    }
    size_t width = 10 + random_below(69);
    while (line.size() < width) {
        if (random_below(40) == 0) {
            line += pick(NON_ASCII);
            continue;
        }
        if (!line.empty()) {
            line += random_below(200) == 0 ? '\t' : ' ';
        }
        line += pick(WORDS);
    }
    return line;
}

message make_message(size_t i) {
    message m;
    m.offset = 128 * (1 + 7 * i);
    size_t conference = random_below(50);
    m.conference = static_cast<int64_t>(conference);
    m.conference_name = CONFERENCES[conference % 10];
    m.number = static_cast<int64_t>(1000 + i);
    m.from = make_name();
    m.to = random_below(3) == 0 ? "All" : make_name();
    m.subject = random_below(3) == 0 ? "Re: " : "";
    for (size_t w = 1 + random_below(4); w > 0; --w) {
        m.subject += pick(WORDS);
        m.subject += w > 1 ? " " : "";
    }
    char date[40];
    std::snprintf(date, sizeof date, "19%02zu-%02zu-%02zuT%02zu:%02zu", 90 + random_below(10),
                  1 + random_below(12), 1 + random_below(28), random_below(24), random_below(60));
    m.date = date;
    m.is_private = random_below(10) == 0;
    m.is_read = random_below(2) == 0;
    m.reference = random_below(3) == 0 ? static_cast<int64_t>(900 + random_below(100)) : 0;
    if (random_below(3) == 0) {
        m.message_id = "<" + std::to_string(1000 + i) + ".bench@bench.example>";
        if (m.reference != 0) {
            m.in_reply_to = "<" + std::to_string(m.reference) + ".bench@bench.example>";
        }
    }
    size_t lines = 1 + random_below(8) + random_below(8) * random_below(8);
    for (size_t l = 0; l < lines; ++l) {
        if (random_below(7) != 0) {
            m.text += make_line(m.from);
        }
        m.text += '\n';
    }
    m.text += "\n--- " + m.from + "\n * Origin: a bench board (1:2/3)";
    return m;
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_json(const std::optional<int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// jsonl the ordinary way with nlohmann-json: an object per message, dumped.
struct nlohmann_jsonl_writer final : packet_writer {
    void begin_packet(const packet_facts&, size_t, std::string&) override {}
    void write_message(const packet_facts& facts, const message& m, std::string& out) override {
        nlohmann::ordered_json j;
        j["packet"] = facts.packet;
        j["bbs_id"] = optional_json(facts.bbs_id);
        j["conference"] = optional_json(m.conference);
        j["conference_name"] = m.conference_name;
        j["number"] = optional_json(m.number);
        j["from"] = m.from;
        j["to"] = m.to;
        j["subject"] = m.subject;
        j["date"] = optional_json(m.date);
        j["private"] = m.is_private;
        j["read"] = m.is_read;
        j["deleted"] = m.is_deleted;
        j["reference"] = m.reference;
        j["message_id"] = optional_json(m.message_id);
        j["in_reply_to"] = optional_json(m.in_reply_to);
        j["offset"] = m.offset;
        j["text"] = m.text;
        out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += '\n';
    }
    void end_packet(const packet_facts&, std::string&) override {}
};

struct result {
    double seconds;
    uint64_t bytes;
    uint64_t allocations;
};

// Writes `count` messages of the pool as one packet; the clock and the allocation count start
// after the first chunk, once `out` has its size.
result run(packet_writer& writer, const packet_facts& facts, const std::vector<message>& pool,
           size_t count, size_t chunk) {
    std::string out;
    if (chunk > 0) {
        out.reserve(chunk + 65536);
    }
    writer.begin_packet(facts, 0, out);
    uint64_t bytes = 0;
    uint64_t allocations_before = allocations;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < count; ++i) {
        writer.write_message(facts, pool[i % pool.size()], out);
        if (chunk > 0 && out.size() >= chunk) {
            bytes += out.size();
            out.clear();
        }
    }
    writer.end_packet(facts, out);
    bytes += out.size();
    auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(end - start).count(), bytes,
            allocations - allocations_before};
}

size_t argument(int argc, char** argv, int i, size_t otherwise) {
    return argc > i ? static_cast<size_t>(std::strtoull(argv[i], nullptr, 10)) : otherwise;
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argument(argc, argv, 1, 200000);
    size_t repetitions = std::max<size_t>(1, argument(argc, argv, 2, 7));
    size_t chunk = argument(argc, argv, 3, 1 << 20);

    packet_facts facts;
    facts.packet = "BENCH.QWK";
    facts.bbs_name = "Bench Board";
    facts.bbs_id = "BENCH";
    facts.user_name = "BENCH READER";
    facts.packed_at = "1999-12-31T23:59:00";
    facts.messages = count;
    for (int64_t c = 0; c < 50; ++c) {
        facts.conferences.push_back({c, CONFERENCES[c % 10]});
    }
    std::vector<message> pool;
    uint64_t text_bytes = 0;
    for (size_t i = 0; i < POOL_SIZE; ++i) {
        pool.push_back(make_message(i));
        text_bytes += pool.back().text.size();
    }

    auto text = make_text_writer();
    auto jsonl = make_jsonl_writer();
    auto mbox = make_mbox_writer();
    nlohmann_jsonl_writer nlohmann_jsonl;
    // The check also covers every byte value, control characters and ill-formed UTF-8 included:
    // a copy of each message with random bytes strewn over its subject and text.
    std::vector<message> checked = pool;
    for (const message& m : pool) {
        message hostile = m;
        for (std::string* field : {&hostile.subject, &hostile.text}) {
            for (size_t n = 0; n < 1 + field->size() / 16; ++n) {
                field->insert(random_below(field->size() + 1), 1,
                              static_cast<char>(random_below(256)));
            }
        }
        checked.push_back(hostile);
    }
    for (const message& m : checked) {
        std::string ours;
        std::string theirs;
        jsonl->write_message(facts, m, ours);
        nlohmann_jsonl.write_message(facts, m, theirs);
        if (ours != theirs) {
            std::fprintf(stderr, "export_writers: the jsonl writers differ on message %lld:\n%s%s",
                         static_cast<long long>(*m.number), ours.c_str(), theirs.c_str());
            return 1;
        }
    }

    struct contender {
        const char* name;
        packet_writer* writer;
        std::vector<result> results;
    };
    contender contenders[] = {{"text", text.get(), {}},
                              {"jsonl", jsonl.get(), {}},
                              {"jsonl-nlohmann", &nlohmann_jsonl, {}},
                              {"mbox", mbox.get(), {}}};
    // The writers take turns, so that a change in the machine's load falls on all of them.
    for (size_t r = 0; r < repetitions; ++r) {
        for (contender& c : contenders) {
            if (argc > 4 && std::strcmp(argv[4], c.name) != 0) {
                continue;
            }
            c.results.push_back(run(*c.writer, facts, pool, count, chunk));
        }
    }

    std::printf("export_writers: %zu messages (pool of %zu, text %.0f bytes on average), %zu "
                "repetitions, medians, output handed over every %zu bytes%s\n",
                count, POOL_SIZE, static_cast<double>(text_bytes) / POOL_SIZE, repetitions, chunk,
                chunk == 0 ? " (never)" : "");
    std::printf("jsonl identical to nlohmann-json's on every message of the pool, and on a copy"
                " of each with random bytes strewn in\n");
    double jsonl_seconds = 0;
    for (contender& c : contenders) {
        std::sort(c.results.begin(), c.results.end(),
                  [](const result& a, const result& b) { return a.seconds < b.seconds; });
        if (!c.results.empty() && std::strcmp(c.name, "jsonl") == 0) {
            jsonl_seconds = c.results[c.results.size() / 2].seconds;
        }
    }
    std::printf("%-15s %10s %10s %10s %16s %10s\n", "writer", "output_MB", "seconds", "MB/s",
                "allocs/message", "x_jsonl");
    for (contender& c : contenders) {
        if (c.results.empty()) {
            continue;
        }
        const result& median = c.results[c.results.size() / 2];
        std::printf("%-15s %10.1f %10.4f %10.0f %16.2f", c.name,
                    static_cast<double>(median.bytes) / 1e6, median.seconds,
                    static_cast<double>(median.bytes) / 1e6 / median.seconds,
                    static_cast<double>(median.allocations) / static_cast<double>(count));
        if (jsonl_seconds > 0) {
            std::printf(" %10.2f", median.seconds / jsonl_seconds);
        }
        std::printf("\n");
    }
    return 0;
}
