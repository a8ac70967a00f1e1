// The output formats. A writer turns one packet into bytes, in the job that reads the packet;
// the jobs' bytes are then put out in input order, so a writer may depend on nothing but the
// packet it is given and its place in the input order.
#pragma once

#include "../reader/packet_model.h"

#include <memory>
#include <optional>
#include <string>

namespace exporter {

enum class format_kind { text, jsonl, mbox, sqlite, html };

// "text", "jsonl", ...; nullopt for a name that is none of them.
std::optional<format_kind> format_from_name(const std::string& name);

// A writer may keep working buffers from one message to the next: each job makes its own.
class packet_writer {
  public:
    virtual ~packet_writer() = default;
    // Appends to `out` what comes before the packet's messages. `index` is the packet's place in
    // the run's input order, 0 for the first.
    virtual void begin_packet(const packet_facts& facts, size_t index, std::string& out) = 0;
    // Appends one message.
    virtual void write_message(const packet_facts& facts, const message& m, std::string& out) = 0;
    // Appends what comes after the packet's last message.
    virtual void end_packet(const packet_facts& facts, std::string& out) = 0;
};

std::unique_ptr<packet_writer> make_text_writer();
std::unique_ptr<packet_writer> make_jsonl_writer();
std::unique_ptr<packet_writer> make_mbox_writer();

} // namespace exporter
