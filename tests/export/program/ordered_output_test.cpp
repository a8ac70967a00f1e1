// The ordered output with stand-in jobs of every speed and size: the same bytes in input order
// whatever the number of jobs, memory bounded by the window, and no job left hanging when the
// output fails.
#include "export/program/ordered_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using exporter::ordered_output;
using exporter::packet_end;
using stage = ordered_output<std::string>;

struct fake_packet {
    std::vector<std::string> pieces; // what the writer appends, one call each
    int pause_us = 0;                // before each piece
    std::string error;
};

// Collects what it is given and counts the bytes that jobs and parked packets hold.
struct collecting_sink final : stage::sink {
    std::string bytes;
    std::vector<std::pair<size_t, std::string>> ends;
    std::atomic<long> held{0};
    std::atomic<long> peak_held{0};
    long fail_after_writes = -1; // refuse the write after this many
    long writes = 0;
    std::atomic<bool> inside{false};
    bool entered_twice = false;

    void hold(long size) {
        long now = held += size;
        long peak = peak_held.load();
        while (now > peak && !peak_held.compare_exchange_weak(peak, now)) {
        }
    }

    bool write(size_t, std::string& chunk) override {
        entered_twice = entered_twice || inside.exchange(true);
        if (fail_after_writes >= 0 && writes >= fail_after_writes) {
            inside = false;
            return false;
        }
        ++writes;
        bytes += chunk;
        held -= static_cast<long>(chunk.size());
        inside = false;
        return true;
    }

    void end(size_t index, const packet_end& how) override { ends.emplace_back(index, how.error); }
};

// A job as the program runs it: claims packets, appends pieces, hands on full buffers.
void run_job(stage& output, const std::vector<fake_packet>& packets, size_t limit,
             collecting_sink& sink) {
    while (auto index = output.claim()) {
        std::string buffer;
        bool stopped = false;
        for (const std::string& piece : packets[*index].pieces) {
            if (packets[*index].pause_us > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(packets[*index].pause_us));
            }
            buffer += piece;
            sink.hold(static_cast<long>(piece.size()));
            if (buffer.size() >= limit && !output.put(*index, buffer)) {
                stopped = true;
                break;
            }
        }
        if (stopped) {
            return;
        }
        output.finish(*index, std::move(buffer), {packets[*index].error, true});
    }
}

void run_all(stage& output, const std::vector<fake_packet>& packets, size_t limit,
             collecting_sink& sink, size_t jobs) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs; ++i) {
        threads.emplace_back([&] { run_job(output, packets, limit, sink); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Packets of every size from empty to a few hundred KiB, pieces of random size, random pauses;
// some of them failed.
std::vector<fake_packet> varied_packets(unsigned seed, size_t count) {
    std::mt19937 random(seed);
    std::vector<fake_packet> packets(count);
    for (size_t i = 0; i < count; ++i) {
        size_t pieces = random() % 4 == 0 ? 0 : random() % 300;
        for (size_t p = 0; p < pieces; ++p) {
            std::string piece = std::to_string(i) + ":" + std::to_string(p) + ";";
            piece.resize(piece.size() + random() % 2000, static_cast<char>('a' + i % 26));
            packets[i].pieces.push_back(piece);
        }
        packets[i].pause_us = random() % 3 == 0 ? static_cast<int>(random() % 50) : 0;
        if (random() % 5 == 0) {
            packets[i].error = "packet " + std::to_string(i) + " failed";
        }
    }
    return packets;
}

std::string expected_bytes(const std::vector<fake_packet>& packets) {
    std::string bytes;
    for (const fake_packet& packet : packets) {
        for (const std::string& piece : packet.pieces) {
            bytes += piece;
        }
    }
    return bytes;
}

TEST(OrderedOutput, GivesTheSameBytesAndEndsInInputOrderForEveryJobCount) {
    std::vector<fake_packet> packets = varied_packets(7, 60);
    std::string expected = expected_bytes(packets);
    for (size_t jobs : {1, 2, 3, 8, 32}) {
        collecting_sink sink;
        stage output(packets.size(), 2 * jobs, sink);
        run_all(output, packets, 16 * 1024, sink, jobs);
        EXPECT_TRUE(sink.bytes == expected) << jobs << " jobs";
        ASSERT_EQ(sink.ends.size(), packets.size()) << jobs << " jobs";
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(sink.ends[i], std::make_pair(i, packets[i].error)) << jobs << " jobs";
        }
        EXPECT_FALSE(sink.entered_twice) << jobs << " jobs";
        EXPECT_FALSE(output.claim().has_value());
    }
}

TEST(OrderedOutput, MemoryStaysWithinTheWindowBehindASlowHead) {
    // The first packet crawls while the others are fast: the large ones wait with a full
    // buffer, but the small ones end at once, and without the window they would pile up.
    const size_t jobs = 4;
    const size_t window = 2 * jobs;
    const size_t limit = 8 * 1024;
    const size_t piece = 1000;
    std::vector<fake_packet> packets(200);
    for (size_t i = 0; i < packets.size(); ++i) {
        size_t pieces = i == 0 ? 50 : i % 10 == 0 ? 200 : 7;
        packets[i].pieces.assign(pieces, std::string(piece, 'x'));
    }
    packets[0].pause_us = 2000;
    collecting_sink sink;
    stage output(packets.size(), window, sink);
    run_all(output, packets, limit, sink, jobs);
    EXPECT_EQ(sink.bytes.size(), expected_bytes(packets).size());
    // A packet holds at most a full buffer, which is at most one piece past the limit.
    EXPECT_LE(sink.peak_held.load(), static_cast<long>(window * (limit + piece)));
}

TEST(OrderedOutput, TheHeadPacketStreamsBeforeItEnds) {
    // One huge packet must not be collected whole: its buffers reach the output as they fill.
    collecting_sink sink;
    stage output(1, 2, sink);
    auto index = output.claim();
    ASSERT_TRUE(index.has_value());
    std::string buffer;
    for (int i = 0; i < 100; ++i) {
        buffer.assign(64 * 1024, 'x');
        ASSERT_TRUE(output.put(*index, buffer));
        EXPECT_TRUE(buffer.empty());
    }
    EXPECT_EQ(sink.bytes.size(), 100u * 64 * 1024);
    EXPECT_TRUE(sink.ends.empty());
    output.finish(*index, "tail", {});
    EXPECT_EQ(sink.ends.size(), 1u);
}

TEST(OrderedOutput, AFailedOutputStopsEveryJobAndNothingMoreIsWrittenOrEnded) {
    // Jobs behind the head wait with full buffers; when the head's write fails, they must all
    // be released, and no later packet may be taken or ended.
    std::vector<fake_packet> packets(40);
    for (fake_packet& packet : packets) {
        packet.pieces.assign(100, std::string(500, 'y'));
    }
    for (long fail_after : {0L, 3L, 25L}) {
        collecting_sink sink;
        sink.fail_after_writes = fail_after;
        stage output(packets.size(), 16, sink);
        run_all(output, packets, 4096, sink, 8);
        EXPECT_TRUE(output.failed());
        EXPECT_FALSE(output.claim().has_value());
        EXPECT_EQ(sink.writes, fail_after);
        for (size_t i = 0; i < sink.ends.size(); ++i) {
            EXPECT_EQ(sink.ends[i].first, i);
        }
        EXPECT_LT(sink.ends.size(), packets.size());
    }
}

} // namespace
