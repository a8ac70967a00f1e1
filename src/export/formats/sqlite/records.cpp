/*
 * Turns a packet's facts and its messages into length-prefixed binary records, and turns such
 * bytes back into the same structures for a handler. The writer appends each record whole to the
 * caller's string. On the other side feed() finds the record boundaries, whatever the chunk sizes,
 * and take() decodes one record through the bounds-checked payload cursor. Fields carry no names
 * or tags, so the order of the writer's calls and that of take() are the format: a field added,
 * moved or retyped on one side must change on the other.
 */
#include "records.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace exporter {

namespace {

// A record: its kind, its payload's length (8 bytes, little-endian) and the payload. Strings
// are their length and bytes; an absent value is a 0 byte, a present one a 1 byte and the value.
constexpr char PACKET_RECORD = 'P';
constexpr char MESSAGE_RECORD = 'M';
// One byte of kind and eight of length. put_record() writes this layout without using the
// constant, so the two must change together.
constexpr size_t HEAD_SIZE = 9;

void put_number(std::string& out, uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        // Shifting makes the byte order independent of the machine: 258 is written as 2, 1 and
        // then six zeros.
        bytes[i] = static_cast<char>(value >> (8 * i));
    }
    out.append(bytes, sizeof bytes);
}

void put_signed(std::string& out, int64_t value) {
    // Negative values travel as their two's complement bits: -1 becomes eight 0xFF bytes, and
    // signed_number() casts them back.
    put_number(out, static_cast<uint64_t>(value));
}

void put_text(std::string& out, const std::string& text) {
    put_number(out, text.size());
    out += text;
}

void put_optional(std::string& out, const std::optional<std::string>& text) {
    // Absent and empty stay distinct: an absent text takes one byte, an empty one nine, the 1 and
    // a length of zero.
    out += text ? '\1' : '\0';
    if (text) {
        put_text(out, *text);
    }
}

void put_optional(std::string& out, const std::optional<int64_t>& value) {
    out += value ? '\1' : '\0';
    if (value) {
        put_signed(out, *value);
    }
}

// Appends a record of `kind` whose payload `fill` writes.
template <class Fill> void put_record(std::string& out, char kind, Fill fill) {
    out += kind;
    // An index and not a pointer, since appending the payload may move the string's buffer.
    size_t length_at = out.size();
    // Holds the place of the length, which is known only after `fill` has run. With an empty `out`
    // and a payload of 5 bytes, length_at is 1 and the final size 14, so 14 - 1 - 8 gives 5.
    put_number(out, 0);
    fill(out);
    uint64_t length = out.size() - length_at - 8;
    for (int i = 0; i < 8; ++i) {
        out[length_at + static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    }
}

class sqlite_record_writer final : public packet_writer {
  public:
    sqlite_record_writer(std::string path, std::string sha256)
        : path_(std::move(path)), sha256_(std::move(sha256)) {}

    void begin_packet(const packet_facts& f, size_t, std::string& out) override {
        put_record(out, PACKET_RECORD, [&](std::string& o) {
            put_text(o, path_);
            put_text(o, sha256_);
            put_text(o, f.packet);
            o += f.reply ? '\1' : '\0';
            put_text(o, f.bbs_name);
            put_text(o, f.location);
            put_text(o, f.phone);
            put_text(o, f.sysop);
            put_optional(o, f.bbs_id);
            put_text(o, f.date_line);
            put_optional(o, f.packed_at);
            put_text(o, f.user_name);
            put_number(o, f.messages);
            put_number(o, f.votes_skipped);
            // The count goes before the list, as it alone tells take() where the list ends.
            put_number(o, f.conferences.size());
            for (const conference_name& c : f.conferences) {
                put_signed(o, c.number);
                put_text(o, c.name);
            }
        });
    }

    void write_message(const packet_facts&, const message& m, std::string& out) override {
        put_record(out, MESSAGE_RECORD, [&](std::string& o) {
            put_number(o, m.offset);
            put_optional(o, m.conference);
            put_text(o, m.conference_name);
            put_optional(o, m.number);
            put_text(o, m.from);
            put_text(o, m.to);
            put_text(o, m.subject);
            put_optional(o, m.date);
            // Three flags share one byte: a private, deleted message that is unread gives 1 | 4 =
            // 5.
            o += static_cast<char>((m.is_private ? 1 : 0) | (m.is_read ? 2 : 0) |
                                   (m.is_deleted ? 4 : 0));
            put_signed(o, m.reference);
            // The fields are told apart only by their place in this list, so the list in take()
            // must keep the same order.
            for (const std::optional<std::string>* field :
                 {&m.message_id, &m.in_reply_to, &m.references, &m.organization, &m.sender_net_addr,
                  &m.mime_version, &m.content_type, &m.content_transfer_encoding}) {
                put_optional(o, *field);
            }
            put_text(o, m.text);
        });
    }

    // Nothing to close: every record already carries its own length.
    void end_packet(const packet_facts&, std::string&) override {}

  private:
    std::string path_;
    std::string sha256_;
};

// Reads a record's payload; a payload that ends too soon is a fault of ours, not of a packet.
class payload {
  public:
    explicit payload(std::string_view bytes) : rest_(bytes) {}

    uint64_t number() {
        need(8);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value |=
                static_cast<uint64_t>(static_cast<unsigned char>(rest_[static_cast<size_t>(i)]))
                << (8 * i);
        }
        rest_.remove_prefix(8);
        return value;
    }
    int64_t signed_number() { return static_cast<int64_t>(number()); }
    char byte() {
        need(1);
        char c = rest_[0];
        rest_.remove_prefix(1);
        return c;
    }
    void text(std::string& into) {
        uint64_t length = number();
        // Compared as 64 bits before the casts below narrow it, so a length beyond the payload
        // throws first.
        need(length);
        into.assign(rest_.data(), static_cast<size_t>(length));
        rest_.remove_prefix(static_cast<size_t>(length));
    }
    void optional_text(std::optional<std::string>& into) {
        if (byte() == 0) {
            into.reset();
            return;
        }
        // A string already there is kept, so that its buffer can be used again for the next
        // message.
        if (!into) {
            into.emplace();
        }
        text(*into);
    }
    void optional_number(std::optional<int64_t>& into) {
        if (byte() == 0) {
            into.reset();
        } else {
            into = signed_number();
        }
    }

  private:
    // Has to come before each read, because string_view checks neither its index nor
    // remove_prefix().
    void need(uint64_t size) const {
        if (size > rest_.size()) {
            throw std::logic_error("a record of the sqlite format is cut short");
        }
    }
    std::string_view rest_;
};

} // namespace

std::unique_ptr<packet_writer> make_sqlite_record_writer(std::string path, std::string sha256) {
    return std::make_unique<sqlite_record_writer>(std::move(path), std::move(sha256));
}

void record_reader::feed(std::string_view chunk) {
    // Whole records are taken from the chunk as it stands; only a cut one is copied.
    if (!pending_.empty()) {
        pending_.append(chunk);
        // From here `chunk` looks into pending_, which must therefore stay unchanged until the
        // loop is done.
        chunk = pending_;
    }
    size_t at = 0;
    while (chunk.size() - at >= HEAD_SIZE) {
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i) {
            length |= static_cast<uint64_t>(
                          static_cast<unsigned char>(chunk[at + 1 + static_cast<size_t>(i)]))
                      << (8 * i);
        }
        // The head is subtracted from what is there, not added to `length`, where a huge value
        // could wrap round. With 20 bytes left, a length of 11 is taken and one of 12 waits for
        // more.
        if (chunk.size() - at - HEAD_SIZE < length) {
            break;
        }
        take(chunk.substr(at, HEAD_SIZE + static_cast<size_t>(length)));
        at += HEAD_SIZE + static_cast<size_t>(length);
    }
    // Copied out before pending_ is replaced, since `chunk` may be a view of pending_ itself. When
    // the last record ends with the chunk this is empty, which is what whole() reports.
    std::string rest(chunk.substr(at));
    pending_ = std::move(rest);
}

void record_reader::take(std::string_view record) {
    // feed() passes no fewer than HEAD_SIZE bytes, so both this substr() and record[0] are within
    // bounds.
    payload in(record.substr(HEAD_SIZE));
    if (record[0] == PACKET_RECORD) {
        std::string path;
        std::string sha256;
        in.text(path);
        in.text(sha256);
        // Starts afresh because the conferences below are appended: the last packet's list would
        // otherwise stay in front of the new one.
        facts_ = packet_facts{};
        in.text(facts_.packet);
        facts_.reply = in.byte() != 0;
        in.text(facts_.bbs_name);
        in.text(facts_.location);
        in.text(facts_.phone);
        in.text(facts_.sysop);
        in.optional_text(facts_.bbs_id);
        in.text(facts_.date_line);
        in.optional_text(facts_.packed_at);
        in.text(facts_.user_name);
        facts_.messages = in.number();
        facts_.votes_skipped = in.number();
        uint64_t conferences = in.number();
        for (uint64_t i = 0; i < conferences; ++i) {
            conference_name c;
            c.number = in.signed_number();
            in.text(c.name);
            facts_.conferences.push_back(std::move(c));
        }
        out_.on_packet(facts_, path, sha256);
        return;
    }
    if (record[0] != MESSAGE_RECORD) {
        throw std::logic_error("a record of the sqlite format of no known kind");
    }
    // One message object serves all records, so its strings keep their capacity. Each field sent
    // must be assigned here, absent ones included, or the previous message's value would show
    // through. The handler gets a reference to this object, and the next message record overwrites
    // it.
    message& m = message_;
    m.offset = in.number();
    in.optional_number(m.conference);
    in.text(m.conference_name);
    in.optional_number(m.number);
    in.text(m.from);
    in.text(m.to);
    in.text(m.subject);
    in.optional_text(m.date);
    char flags = in.byte();
    m.is_private = (flags & 1) != 0;
    m.is_read = (flags & 2) != 0;
    m.is_deleted = (flags & 4) != 0;
    m.reference = in.signed_number();
    for (std::optional<std::string>* field :
         {&m.message_id, &m.in_reply_to, &m.references, &m.organization, &m.sender_net_addr,
          &m.mime_version, &m.content_type, &m.content_transfer_encoding}) {
        in.optional_text(*field);
    }
    in.text(m.text);
    out_.on_message(m);
}

} // namespace exporter
