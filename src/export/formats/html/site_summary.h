// What the index of the html site needs to know of one packet: a job makes it while it writes
// the packet's pages, and the index is written from all of them in input order.
#pragma once

#include "../../reader/packet_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace exporter {

struct html_conference_summary {
    std::optional<int64_t> number;
    std::string name;
    uint64_t messages = 0;
    std::string page; // the page's file name in the site; "" when it has no messages, so no page
};

struct html_packet_summary {
    size_t index = 0; // the packet's place in the input order
    std::string packet;
    bool reply = false;
    std::string bbs_name;
    std::optional<std::string> bbs_id;
    std::string location;
    std::string sysop;
    std::string date; // packed_at where the packet's date line is a date, else the line itself
    std::string user_name;
    uint64_t messages = 0;
    uint64_t votes_skipped = 0;
    std::optional<damage> damaged;
    std::optional<std::string> error;                 // the input failed and has no pages: why
    std::vector<html_conference_summary> conferences; // CONTROL.DAT's order, then the others
};

// The summary of an input that could not be read at all, for the index to say so.
html_packet_summary failed_packet_summary(size_t index, std::string packet, std::string error);

} // namespace exporter
