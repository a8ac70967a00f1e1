// A format driven without the run: packets handed to it as the jobs and the in-order side of a
// run hand them, one at a time, with the chunks cut where the test says.
#pragma once

#include "export/formats/format.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace format_driver {

// Makes and removes what a format asks for at once; nothing is left to an interrupt.
struct plain_cleanup final : exporter::cleanup_files {
    bool create_directory(std::string& pattern) override {
        return mkdtemp(pattern.data()) != nullptr;
    }
    bool remove_directory(const std::string& path) override {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return !std::filesystem::exists(path);
    }
    int place_directory(const std::string& path, const std::string& destination, check,
                        remover) override {
        return std::rename(path.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    int create_file(std::string& pattern) override { return mkostemp(pattern.data(), O_CLOEXEC); }
    int rename_file(const std::string& path, const std::string& destination) override {
        return std::rename(path.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    void remove_file(const std::string& path) override { unlink(path.c_str()); }
};

struct packet {
    exporter::packet_facts facts;
    std::vector<exporter::message> messages;
    std::set<size_t> breaks;  // the job hands its chunk on after these messages
    exporter::packet_end how; // how its reading ends; keep false: it failed after the messages
};

// Reads packet `index`, input `in`, into the format and ends it; the line the format gives.
inline std::string run_packet(exporter::output_format& format, size_t index,
                              const exporter::input& in, const packet& p) {
    std::unique_ptr<exporter::packet_chunk> chunk = format.new_chunk();
    std::unique_ptr<exporter::packet_handler> handler =
        format.start_packet({index, in, -1}, *chunk);
    handler->on_packet(p.facts);
    for (size_t i = 0; i < p.messages.size(); ++i) {
        handler->on_message(p.facts, p.messages[i]);
        if (p.breaks.contains(i)) {
            EXPECT_GT(chunk->size(), 0u);
            EXPECT_TRUE(format.write(index, *chunk));
            chunk->clear();
        }
    }
    if (p.how.keep) {
        handler->end(p.facts);
    }
    EXPECT_TRUE(format.write(index, *chunk));
    return format.end(index, p.how);
}

} // namespace format_driver
