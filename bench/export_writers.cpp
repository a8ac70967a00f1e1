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
#include "bench_messages.h"
#include "export/formats/jsonl/jsonl_writer.h"
#include "export/formats/mbox/mbox_writer.h"
#include "export/formats/text/text_writer.h"
#include "export/reader/iso_date.h"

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
using namespace bench;

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_json(const std::optional<int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A date with a zone in UTC, through the standard library's calendar rather than ours.
nlohmann::ordered_json utc_json(const std::optional<packet_date>& date) {
    using namespace std::chrono;
    if (!date || !date->zone || date->zone->hours > 23 || date->zone->minutes > 59) {
        return nullptr;
    }
    const packet_date::utc_offset& zone = *date->zone;
    seconds offset{zone.z ? 0 : (zone.negative ? -1 : 1) * (zone.hours * 3600 + zone.minutes * 60)};
    sys_seconds at = sys_days{year{date->year} / date->month / date->day} + hours{date->hour} +
                     minutes{date->minute} + seconds{date->second.value_or(0)} - offset;
    year_month_day day{floor<days>(at)};
    hh_mm_ss time{at - floor<days>(at)};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(day.year()),
                  unsigned(day.month()), unsigned(day.day()), long(time.hours().count()),
                  long(time.minutes().count()), static_cast<long long>(time.seconds().count()));
    return text;
}

// jsonl the ordinary way with nlohmann-json: an object per message, dumped.
struct nlohmann_jsonl_writer final : packet_writer {
    std::string board;
    std::string path;
    void begin_packet(const packet_facts&, const packet_origin& origin, std::string&) override {
        board = origin.board;
        path = origin.in.path;
    }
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
        j["date"] = m.date ? nlohmann::ordered_json(std::string(iso_date(*m.date).text()))
                           : nlohmann::ordered_json(nullptr);
        j["private"] = m.is_private;
        j["read"] = m.is_read;
        j["deleted"] = m.is_deleted;
        j["reference"] = m.reference;
        j["message_id"] = optional_json(m.message_id);
        j["in_reply_to"] = optional_json(m.in_reply_to);
        j["offset"] = m.offset;
        j["text"] = m.text;
        j["board"] = board;
        j["packet_path"] = path;
        j["sender_address"] = optional_json(m.sender_net_addr);
        j["date_utc"] = utc_json(m.date);
        j["attachments"] = nlohmann::ordered_json::array();
        for (const attachment& a : m.attachments) {
            j["attachments"].push_back(
                {{"name", optional_json(a.name)}, {"type", a.type}, {"size", a.size}});
        }
        j["sysop"] =
            facts.reply ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(facts.sysop);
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
result run(packet_writer& writer, const packet_facts& facts, const packet_origin& origin,
           const std::vector<message>& pool, size_t count, size_t chunk) {
    std::string out;
    if (chunk > 0) {
        out.reserve(chunk + 65536);
    }
    writer.begin_packet(facts, origin, out);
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

} // namespace

int main(int argc, char** argv) {
    size_t count = argument(argc, argv, 1, 200000);
    size_t repetitions = std::max<size_t>(1, argument(argc, argv, 2, 7));
    size_t chunk = argument(argc, argv, 3, 1 << 20);

    packet_facts facts = make_facts(count);
    std::vector<message> pool;
    uint64_t text_bytes = 0;
    for (size_t i = 0; i < POOL_SIZE; ++i) {
        pool.push_back(make_message(i));
        text_bytes += pool.back().text.size();
    }

    const input in{input::kind::packet_file, "/mail/BENCH.QWK", "BENCH.QWK", ""};
    const std::string board = "BENCH";
    const packet_origin origin{0, in, board};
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
    std::string preamble;
    jsonl->begin_packet(facts, origin, preamble);
    nlohmann_jsonl.begin_packet(facts, origin, preamble);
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
            c.results.push_back(run(*c.writer, facts, origin, pool, count, chunk));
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
