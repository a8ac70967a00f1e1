// text: a summary of each packet, then each message as a block of labelled header lines, an
// empty line and its text. Every block starts with a separator line and ends with an empty one,
// so that grep -A and less see the same shape everywhere.
#include "decimal.h"
#include "format.h"
#include "utf8.h"

#include <string_view>

namespace exporter {

namespace {

// Values start in this column (0-based), after the longest label, "Votes skipped:", and a blank.
constexpr size_t VALUE_COLUMN = 15;
constexpr size_t SEPARATOR_WIDTH = 79;
constexpr std::string_view BLANKS = "               ";
static_assert(BLANKS.size() == VALUE_COLUMN);

void append_separator(std::string& out, char c) {
    out.append(SEPARATOR_WIDTH, c);
    out.push_back('\n');
}

// Appends `label` padded to the value column; returns where the value starts.
size_t begin_line(std::string& out, std::string_view label) {
    out.append(label);
    out.append(BLANKS.substr(0, VALUE_COLUMN - label.size()));
    return out.size();
}

// Ends the line; when no value was written, without the padding, so no line ends in blanks.
void end_line(std::string& out, size_t value_start) {
    if (out.size() == value_start) {
        while (out.back() == ' ') {
            out.pop_back();
        }
    }
    out.push_back('\n');
}

// A field on one line: ill-formed UTF-8 repaired, and a CR or LF in it made a blank so that it
// cannot break the block's shape.
void append_field(std::string& out, std::string_view value) {
    size_t start = out.size();
    append_utf8_repaired(out, value);
    for (size_t i = start; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r') {
            out[i] = ' ';
        }
    }
}

void field_line(std::string& out, std::string_view label, std::string_view value) {
    size_t start = begin_line(out, label);
    append_field(out, value);
    end_line(out, start);
}

template <typename T> void number_line(std::string& out, std::string_view label, T value) {
    size_t start = begin_line(out, label);
    append_decimal(out, value);
    end_line(out, start);
}

void optional_number_line(std::string& out, std::string_view label,
                          const std::optional<int64_t>& value) {
    if (value) {
        number_line(out, label, *value);
    } else {
        field_line(out, label, "(none)");
    }
}

class text_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts& facts, size_t, std::string& out) override {
        append_separator(out, '=');
        size_t start = begin_line(out, "Packet:");
        append_field(out, facts.packet);
        if (facts.reply) {
            out.append(" (reply packet)");
        }
        end_line(out, start);
        field_line(out, "BBS:", facts.bbs_name);
        field_line(out, "BBS id:", facts.bbs_id ? std::string_view(*facts.bbs_id) : "(none)");
        field_line(out, "Location:", facts.location);
        std::string_view date = "(unknown)";
        if (facts.packed_at) {
            date = *facts.packed_at;
        } else if (!facts.date_line.empty()) {
            date = facts.date_line; // what the BBS wrote, when it is not a date we read
        }
        field_line(out, "Packet date:", date);
        field_line(out, "User:", facts.user_name);
        number_line(out, "Conferences:", static_cast<uint64_t>(facts.conferences.size()));
        number_line(out, "Messages:", facts.messages);
        number_line(out, "Votes skipped:", facts.votes_skipped);
        if (facts.damaged) {
            start = begin_line(out, "Damage:");
            out.append("at byte ");
            append_decimal(out, facts.damaged->offset);
            out.append(": ");
            append_field(out, facts.damaged->what);
            out.append("; nothing after it was read");
            end_line(out, start);
        }
        out.push_back('\n');
    }

    void write_message(const packet_facts&, const message& m, std::string& out) override {
        append_separator(out, '-');
        size_t start = begin_line(out, "Conference:");
        if (m.conference) {
            append_decimal(out, *m.conference);
        } else {
            out.append("(none)");
        }
        if (!m.conference_name.empty()) {
            out.push_back(' ');
            append_field(out, m.conference_name);
        }
        end_line(out, start);
        optional_number_line(out, "Number:", m.number);
        field_line(out, "From:", m.from);
        start = begin_line(out, "To:");
        append_field(out, m.to);
        if (m.is_private) {
            out.append(m.to.empty() ? "(private)" : " (private)");
        }
        end_line(out, start);
        field_line(out, "Subject:", m.subject);
        field_line(out, "Date:", m.date ? std::string_view(*m.date) : "(unknown)");
        if (m.reference != 0) {
            number_line(out, "Reference:", m.reference);
        }
        if (!m.text.empty()) {
            out.push_back('\n');
            append_utf8_repaired(out, m.text);
            out.push_back('\n');
        }
        out.push_back('\n');
    }

    void end_packet(const packet_facts&, std::string&) override {}
};

} // namespace

std::unique_ptr<packet_writer> make_text_writer() {
    return std::make_unique<text_writer>();
}

} // namespace exporter
