// text: a summary of each packet, then each message as a block of labelled header lines, an
// empty line and its text. Every block starts with a separator line and ends with an empty one,
// so that grep -A and less see the same shape everywhere.
#include "text_writer.h"

#include "../decimal.h"
#include "export/reader/iso_date.h"
#include "export/text/byte_scan.h"
#include "export/text/utf8.h"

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

// A terminal acts on control characters; the text shows something in their place. Line ends and
// tabs in a field become blanks, so that the field keeps to its line and column. Other C0 codes
// and DEL show as their pictures from Unicode's Control Pictures (U+2400 + the code, U+2421 for
// DEL); C1 codes (U+0080-U+009F, which terminals may take as CSI or OSC) have no picture and
// show as U+FFFD.
enum class controls {
    field,
    text, // lines and tabs stay, and the codes that a text holds only with --keep-codes
};

// The bytes that may begin a control character to show: C0 codes, DEL, and 0xC2, which leads
// U+0080-U+00BF. In a text, line ends and tabs are passed over.
constexpr byte_class FIELD_CONTROLS = byte_class::range(0x00, 0x1F) | byte_class::of("\x7F\xC2");
constexpr byte_class TEXT_CONTROLS = FIELD_CONTROLS.without(byte_class::of("\n\t"));

bool may_be_control(unsigned char c) {
    return FIELD_CONTROLS.has(c);
}

// The first byte from `at` that may begin a control character to show (or `end`).
const char* next_to_look_at(const char* at, const char* end, controls kind) {
    return kind == controls::text ? find_first<TEXT_CONTROLS>(at, end)
                                  : find_first<FIELD_CONTROLS>(at, end);
}

bool is_kept(std::string_view valid, size_t at, controls kind) {
    auto c = static_cast<unsigned char>(valid[at]);
    if (c == 0xC2) {
        return at + 1 < valid.size() && static_cast<unsigned char>(valid[at + 1]) >= 0xA0;
    }
    if (kind == controls::field) {
        return false;
    }
    if (c == 0x1B) {
        // An ANSI control sequence, which draws; any other ESC may begin a string that sets
        // the title, writes the clipboard or makes a link.
        return at + 1 < valid.size() && valid[at + 1] == '[';
    }
    return c == '\n' || c == '\t' || c == 0x01;
}

// Appends `valid` (well-formed UTF-8) with its control characters shown as `kind` wants.
void append_shown(std::string& out, std::string_view valid, controls kind) {
    size_t run = 0;
    for (size_t at = 0; at < valid.size(); ++at) {
        auto c = static_cast<unsigned char>(valid[at]);
        if (!may_be_control(c) || is_kept(valid, at, kind)) {
            continue;
        }
        out.append(valid.substr(run, at - run));
        if (c == 0xC2) {
            out.append(REPLACEMENT_CHARACTER);
            ++at;
        } else if (kind == controls::field && (c == '\n' || c == '\r' || c == '\t')) {
            out.push_back(' ');
        } else {
            out.append("\xE2\x90");
            out.push_back(static_cast<char>(0x80 + (c == 0x7F ? 0x21 : c)));
        }
        run = at + 1;
    }
    out.append(valid.substr(run));
}

// Appends `value` with ill-formed UTF-8 repaired and control characters shown.
void append_safe(std::string& out, std::string_view value, controls kind) {
    size_t start = out.size();
    append_utf8_repaired(out, value);
    std::string_view appended(out.data() + start, out.size() - start);
    const char* end = appended.data() + appended.size();
    for (const char* p = next_to_look_at(appended.data(), end, kind); p < end;
         p = next_to_look_at(p + 1, end, kind)) {
        auto at = static_cast<size_t>(p - appended.data());
        if (!is_kept(appended, at, kind)) {
            // Rare: the rest is made again from a copy.
            std::string rest(appended.substr(at));
            out.resize(start + at);
            append_shown(out, rest, kind);
            return;
        }
    }
}

void append_field(std::string& out, std::string_view value) {
    append_safe(out, value, controls::field);
}

// A value the packet leaves empty is named, as an absent one is.
void field_line(std::string& out, std::string_view label, std::string_view value) {
    size_t start = begin_line(out, label);
    append_field(out, value.empty() ? "(none)" : value);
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

// "Attachment:    NAME (TYPE, N bytes)", or "TYPE, N bytes" for a part without a name.
void attachment_line(std::string& out, const attachment& a) {
    size_t start = begin_line(out, "Attachment:");
    if (a.name) {
        append_field(out, *a.name);
        out.append(" (");
    }
    append_field(out, a.type);
    out.append(", ");
    append_decimal(out, a.size);
    out.append(a.size == 1 ? " byte" : " bytes");
    if (a.name) {
        out.push_back(')');
    }
    end_line(out, start);
}

class text_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts& facts, const packet_origin&, std::string& out) override {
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
        field_line(out, "Sysop:", facts.sysop);
        std::optional<iso_date> packed_at;
        std::string_view date = "(unknown)";
        if (facts.packed_at) {
            date = packed_at.emplace(*facts.packed_at).text();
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
        if (facts.messages_missing) {
            field_line(out, "Damage:", "MESSAGES.DAT is missing; no message was read");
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
        append_field(out, m.to.empty() ? "(none)" : m.to);
        if (m.is_private) {
            out.append(" (private)");
        }
        end_line(out, start);
        field_line(out, "Subject:", m.subject);
        field_line(out, "Date:", m.date ? iso_date(*m.date).text() : "(unknown)");
        if (m.reference != 0) {
            number_line(out, "Reference:", m.reference);
        }
        if (!m.text.empty()) {
            out.push_back('\n');
            append_safe(out, m.text, controls::text);
            out.push_back('\n');
        }
        if (!m.attachments.empty()) {
            out.push_back('\n');
            for (const attachment& a : m.attachments) {
                attachment_line(out, a);
            }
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
