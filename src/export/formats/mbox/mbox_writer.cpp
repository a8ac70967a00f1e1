// mbox, the mboxrd kind, as mail clients read it: each message a From line, RFC 5322 headers and
// its text as an 8-bit UTF-8 body, then an empty line. Addresses and identifiers that the packet
// does not give are made under the reserved domain .invalid, from the board's id, the same way
// in every packet of a board, so that replies find what they answer across packets.
#include "mbox_writer.h"

#include "../decimal.h"
#include "export/reader/iso_date.h"
#include "export/text/utf8.h"
#include "header_fields.h"
#include "header_folder.h"
#include "mail_address.h"
#include "mail_date.h"

#include <string_view>

namespace exporter {

namespace {

// So that " <LOCAL@BOARD.qwk.invalid>" always fits a line of 78; a board id has 8 letters.
constexpr size_t MAX_LOCAL_PART = 48;
constexpr size_t MAX_BOARD_PART = 14;
constexpr size_t MAX_MIME_HEADER = 900; // a MIME header taken over stays under RFC 5322's 998
constexpr size_t MAX_BOUNDARY = 70;     // RFC 2046's
constexpr std::string_view MADE_ADDRESS_DOMAIN = ".qwk.invalid";
constexpr std::string_view MADE_ID_DOMAIN = "@qwk.invalid>";
// The From line of a message that neither it nor its packet dates: the epoch, as mbox tools
// write an unknown date.
constexpr std::string_view UNKNOWN_DATE = "Thu Jan  1 00:00:00 1970";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` begins with `prefix` (lower case), ignoring the case of ASCII letters.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text) {
        if (c < ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(' ') + 1 - start);
}

// The boundary parameter of a Content-Type; empty when it has none or one RFC 2046 forbids.
std::string_view boundary_of(std::string_view content_type) {
    for (size_t at = content_type.find(';'); at != std::string_view::npos;
         at = content_type.find(';', at)) {
        ++at;
        size_t equals = content_type.find_first_of(";=", at);
        if (equals == std::string_view::npos) {
            break;
        }
        if (content_type[equals] == ';') {
            at = equals;
            continue;
        }
        std::string_view name = trimmed(content_type.substr(at, equals - at));
        size_t value_start = content_type.find_first_not_of(' ', equals + 1);
        if (value_start == std::string_view::npos) {
            break;
        }
        std::string_view value;
        if (content_type[value_start] == '"') {
            size_t close = content_type.find('"', value_start + 1);
            if (close == std::string_view::npos) {
                break;
            }
            value = content_type.substr(value_start + 1, close - value_start - 1);
            at = close + 1;
        } else {
            size_t end =
                std::min(content_type.find_first_of("; ", value_start), content_type.size());
            value = content_type.substr(value_start, end - value_start);
            at = end;
        }
        if (name.size() == 8 && starts_with_ignoring_case(name, "boundary")) {
            return value.size() <= MAX_BOUNDARY ? value : std::string_view{};
        }
    }
    return {};
}

// Whether a line of `text` starts with "--" and `boundary`.
bool holds_boundary(std::string_view text, std::string_view boundary) {
    for (size_t at = text.find(boundary); at != std::string_view::npos;
         at = text.find(boundary, at + 1)) {
        if (at >= 2 && text.substr(at - 2, 2) == "--" && (at == 2 || text[at - 3] == '\n')) {
            return true;
        }
    }
    return false;
}

// Whether the message is MIME that the board imported whole, to be passed on with its headers.
bool is_imported_multipart(const message& m) {
    if (!m.content_type || m.content_type->size() > MAX_MIME_HEADER ||
        !is_visible_ascii(*m.content_type) ||
        !starts_with_ignoring_case(*m.content_type, "multipart/")) {
        return false;
    }
    std::string_view boundary = boundary_of(*m.content_type);
    return !boundary.empty() && holds_boundary(m.text, boundary);
}

// A multipart body may only be sent as it is: its parts say how each is encoded.
bool is_identity_encoding(std::string_view encoding) {
    encoding = trimmed(encoding);
    for (std::string_view identity : {"7bit", "8bit", "binary"}) {
        if (encoding.size() == identity.size() && starts_with_ignoring_case(encoding, identity)) {
            return true;
        }
    }
    return false;
}

// FNV-1a over the message's fields: a name for a message that has no number, the same every
// time the message is exported and another for another message.
uint64_t content_hash(const message& m) {
    uint64_t hash = 0xCBF29CE484222325u;
    auto mix = [&hash](std::string_view text) {
        for (char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
        }
        hash = (hash ^ 0xFF) * 0x100000001B3u; // a byte that UTF-8 never holds parts the fields
    };
    mix(m.from);
    mix(m.to);
    mix(m.subject);
    mix(m.date ? iso_date(*m.date).text() : std::string_view{});
    mix(m.text);
    return hash;
}

// mboxrd: every line that reads "From " after any number of '>' gets one more, so that a reader
// takes one away from each line that has one and more.
void append_quoted_body(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t hit = text.find("From "); hit != std::string_view::npos;
         hit = text.find("From ", hit + 5)) {
        size_t line = hit;
        while (line > 0 && text[line - 1] == '>') {
            --line;
        }
        if (line > 0 && text[line - 1] != '\n') {
            continue;
        }
        append_utf8_repaired(out, text.substr(run, line - run));
        out.push_back('>');
        run = line;
    }
    append_utf8_repaired(out, text.substr(run));
}

class mbox_writer final : public packet_writer {
  public:
    void begin_packet(const packet_facts&, const packet_origin&, std::string&) override {}

    void write_message(const packet_facts& facts, const message& m, std::string& out) override {
        board_.clear();
        append_dot_atom(board_, facts.bbs_id ? std::string_view(*facts.bbs_id) : "",
                        MAX_BOARD_PART);
        from_address_.clear();
        if (m.sender_net_addr && is_plain_address(*m.sender_net_addr)) {
            from_address_.append(*m.sender_net_addr);
        } else {
            append_made_address(from_address_, m.from);
        }
        to_address_.clear();
        append_made_address(to_address_, m.to);

        std::optional<mail_date> date;
        if (m.date) {
            date = mail_date_of(*m.date);
        }
        if (!date && facts.packed_at) {
            date = mail_date_of(*facts.packed_at);
        }

        out.append("From ");
        out.append(from_address_);
        out.push_back(' ');
        if (date) {
            append_asctime_date(out, *date);
        } else {
            out.append(UNKNOWN_DATE);
        }
        out.push_back('\n');

        field_.clear();
        append_header_text(field_, m.from);
        append_address_field(out, "From", field_, from_address_);
        field_.clear();
        append_header_text(field_, m.to);
        append_address_field(out, "To", field_, to_address_);
        field_.clear();
        append_header_text(field_, m.subject);
        append_unstructured_field(out, "Subject", field_);
        if (date) {
            out.append("Date: ");
            append_rfc5322_date(out, *date);
            out.push_back('\n');
        }
        append_identifiers(facts, m, out);
        if (m.organization) {
            field_.clear();
            append_header_text(field_, *m.organization);
            if (!field_.empty()) {
                append_unstructured_field(out, "Organization", field_);
            }
        }
        if (m.conference) {
            field_.clear();
            append_decimal(field_, *m.conference);
            field_.push_back(' ');
            append_header_text(field_, m.conference_name);
            if (field_.back() == ' ') {
                field_.pop_back();
            }
            append_unstructured_field(out, "X-QWK-Conference", field_);
        }
        if (is_imported_multipart(m)) {
            std::string_view version = "1.0";
            if (m.mime_version && is_visible_ascii(*m.mime_version) &&
                !trimmed(*m.mime_version).empty() && m.mime_version->size() <= MAX_MIME_HEADER) {
                version = *m.mime_version;
            }
            append_structured_field(out, "MIME-Version", version);
            append_structured_field(out, "Content-Type", *m.content_type);
            std::string_view encoding = "8bit";
            if (m.content_transfer_encoding && is_identity_encoding(*m.content_transfer_encoding)) {
                encoding = trimmed(*m.content_transfer_encoding);
            }
            append_structured_field(out, "Content-Transfer-Encoding", encoding);
        } else {
            out.append("MIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=utf-8");
            out.append(m.flowed ? "; format=flowed\n" : "\n");
            out.append("Content-Transfer-Encoding: 8bit\n");
        }
        // Marked as the packet marks it, so that a mail client that opens the file has no
        // flag of its own to write back into it.
        out.append(m.is_read ? "Status: RO\n" : "Status: O\n");

        out.push_back('\n');
        if (!m.text.empty()) {
            append_quoted_body(out, m.text);
            out.push_back('\n');
        }
        out.push_back('\n');
    }

    void end_packet(const packet_facts&, std::string&) override {}

  private:
    // LOCAL@BOARD.qwk.invalid, LOCAL made of `name`.
    void append_made_address(std::string& into, std::string_view name) const {
        append_dot_atom(into, name, MAX_LOCAL_PART);
        into.push_back('@');
        into.append(board_);
        into.append(MADE_ADDRESS_DOMAIN);
    }

    // <NUMBER.CONFERENCE.BOARD@qwk.invalid>; a message without a number is named by its
    // content, one without a conference by "none".
    void append_made_id(std::string& into, const message& m, std::optional<int64_t> number) const {
        into.push_back('<');
        if (number) {
            append_decimal(into, *number);
        } else {
            constexpr char HEX_DIGITS[] = "0123456789abcdef";
            uint64_t hash = content_hash(m);
            into.push_back('h');
            for (int shift = 60; shift >= 0; shift -= 4) {
                into.push_back(HEX_DIGITS[(hash >> shift) & 0xF]);
            }
        }
        into.push_back('.');
        if (m.conference) {
            append_decimal(into, *m.conference);
        } else {
            into.append("none");
        }
        into.push_back('.');
        into.append(board_);
        into.append(MADE_ID_DOMAIN);
    }

    void append_identifiers(const packet_facts& facts, const message& m, std::string& out) {
        message_id_.clear();
        if (m.message_id && is_message_id(*m.message_id)) {
            message_id_.append(*m.message_id);
        } else {
            append_made_id(message_id_, m, m.number);
        }
        append_structured_field(out, "Message-ID", message_id_);

        reply_id_.clear();
        if (m.in_reply_to && is_message_id(*m.in_reply_to)) {
            reply_id_.append(*m.in_reply_to);
        } else if (m.reference != 0) {
            if (m.conference) {
                std::optional<std::string_view> known =
                    facts.message_ids.find(*m.conference, m.reference);
                if (known && is_message_id(*known)) {
                    reply_id_.append(*known);
                }
            }
            if (reply_id_.empty()) {
                append_made_id(reply_id_, m, m.reference);
            }
        }
        if (!reply_id_.empty()) {
            append_structured_field(out, "In-Reply-To", reply_id_);
        }

        std::string_view references = m.references ? std::string_view(*m.references) : "";
        size_t at = 0;
        std::string_view id = next_message_id(references, at);
        if (id.empty()) {
            if (!reply_id_.empty()) {
                append_structured_field(out, "References", reply_id_);
            }
            return;
        }
        header_folder folder(out, "References");
        for (; !id.empty(); id = next_message_id(references, at)) {
            folder.add(" ", id);
        }
        folder.end();
    }

    // Reused from message to message, so that a message costs no allocation once they have
    // grown to its fields' sizes.
    std::string board_;
    std::string from_address_;
    std::string to_address_;
    std::string field_;
    std::string message_id_;
    std::string reply_id_;
};

} // namespace

std::unique_ptr<packet_writer> make_mbox_writer() {
    return std::make_unique<mbox_writer>();
}

} // namespace exporter
