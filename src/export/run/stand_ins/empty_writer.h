// A writer that writes nothing, standing in for a format that is not built yet.
#pragma once

#include "../../formats/format.h"

namespace exporter {

class empty_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts&, size_t, std::string&) override {}
    void write_message(const packet_facts&, const message&, std::string&) override {}
    void end_packet(const packet_facts&, std::string&) override {}
};

} // namespace exporter
