// Reads a packet built in memory through read_packet and keeps all that the handler was given.
#pragma once

#include "current_packet.h"
#include "export/reader/reader.h"
#include "export/reader/reader_sizes.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

struct read_result {
    exporter::packet_facts facts;     // as read_packet returned them
    exporter::packet_facts announced; // as on_packet gave them
    int packets_announced = 0;
    std::vector<exporter::message> messages;
};

struct keeping_handler : exporter::message_handler {
    read_result* result;
    explicit keeping_handler(read_result* r) : result(r) {}
    void on_packet(const exporter::packet_facts& facts) override {
        result->announced = facts;
        ++result->packets_announced;
    }
    void on_message(const exporter::packet_facts&, const exporter::message& m) override {
        result->messages.push_back(m);
    }
};

// Reads the packet unpacked in `directory`.
inline read_result read_directory(const fs::path& directory,
                                  const exporter::reader_options& options = {}) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + directory.string());
    }
    read_result result;
    keeping_handler handler(&result);
    try {
        result.facts = exporter::read_packet(fd, "PACKET.QWK", options, handler);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return result;
}

// Writes `files` into a fresh directory and reads them as a packet.
inline read_result read_files(const packet_file_list& files,
                              const exporter::reader_options& options = {}) {
    temp_dir dir;
    write_packet_file_list(dir.path, files);
    return read_directory(dir.path, options);
}

// Reads `files` as a packet from memory, in `sizes`.
inline read_result read_memory(const packet_file_list& files,
                               const exporter::reader_options& options = {},
                               const exporter::reader_sizes& sizes = {}) {
    exporter::memory_source source;
    for (const archive_member& file : files) {
        source.add(file.name, file.data);
    }
    read_result result;
    keeping_handler handler(&result);
    result.facts = exporter::read_packet_from(source, "PACKET.QWK", options, handler, sizes);
    return result;
}

// The message of a packet of one message.
inline exporter::message read_one(const current_packet& packet,
                                  const exporter::reader_options& options = {}) {
    read_result result = read_files(current_packet_files(packet), options);
    if (result.messages.size() != 1) {
        throw std::runtime_error("expected one message, read " +
                                 std::to_string(result.messages.size()));
    }
    return result.messages[0];
}

// A packet holding `m` alone.
inline current_packet packet_of(const current_message& m) {
    current_packet packet;
    packet.messages = {m};
    return packet;
}
