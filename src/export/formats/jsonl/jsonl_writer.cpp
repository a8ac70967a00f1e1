// jsonl: one JSON object per message on one line, its keys always in the same order.
#include "jsonl_writer.h"

#include "../decimal.h"
#include "../iso_date.h"
#include "json_string.h"

namespace exporter {

namespace {

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) {
        append_json_string(out, *value);
    } else {
        out.append("null");
    }
}

void append_optional_number(std::string& out, const std::optional<int64_t>& value) {
    if (value) {
        append_decimal(out, *value);
    } else {
        out.append("null");
    }
}

void append_boolean(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}

class jsonl_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts&, size_t, std::string&) override {}

    void write_message(const packet_facts& facts, const message& m, std::string& out) override {
        out.append("{\"packet\":");
        append_json_string(out, facts.packet);
        out.append(",\"bbs_id\":");
        append_optional_string(out, facts.bbs_id);
        out.append(",\"conference\":");
        append_optional_number(out, m.conference);
        out.append(",\"conference_name\":");
        append_json_string(out, m.conference_name);
        out.append(",\"number\":");
        append_optional_number(out, m.number);
        out.append(",\"from\":");
        append_json_string(out, m.from);
        out.append(",\"to\":");
        append_json_string(out, m.to);
        out.append(",\"subject\":");
        append_json_string(out, m.subject);
        out.append(",\"date\":");
        if (m.date) {
            append_json_string(out, iso_date(*m.date).text());
        } else {
            out.append("null");
        }
        out.append(",\"private\":");
        append_boolean(out, m.is_private);
        out.append(",\"read\":");
        append_boolean(out, m.is_read);
        out.append(",\"deleted\":");
        append_boolean(out, m.is_deleted);
        out.append(",\"reference\":");
        append_decimal(out, m.reference);
        out.append(",\"message_id\":");
        append_optional_string(out, m.message_id);
        out.append(",\"in_reply_to\":");
        append_optional_string(out, m.in_reply_to);
        out.append(",\"offset\":");
        append_decimal(out, m.offset);
        out.append(",\"text\":");
        append_json_string(out, m.text);
        out.append(",\"attachments\":[");
        for (const attachment& a : m.attachments) {
            out.append(&a == m.attachments.data() ? "{\"name\":" : ",{\"name\":");
            append_optional_string(out, a.name);
            out.append(",\"type\":");
            append_json_string(out, a.type);
            out.append(",\"size\":");
            append_decimal(out, a.size);
            out.push_back('}');
        }
        out.append("],\"sysop\":");
        if (facts.reply) {
            out.append("null"); // a reply packet has no CONTROL.DAT to name one
        } else {
            append_json_string(out, facts.sysop);
        }
        out.append("}\n");
    }

    void end_packet(const packet_facts&, std::string&) override {}
};

} // namespace

std::unique_ptr<packet_writer> make_jsonl_writer() {
    return std::make_unique<jsonl_writer>();
}

} // namespace exporter
