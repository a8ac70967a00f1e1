/*
 * Reduces a record to a record_identity and compares two of them, going back to the messages
 * themselves when the whole content decides. identify folds the sender beforehand, because
 * same_message compares senders byte by byte. content_key hashes the board together with the
 * fields that same_content compares. Where copies compete, rank_of gathers the facts and kept_over
 * orders them.
 */
#include "message_identity.h"

#include "digest.h"
#include "export/reader/iso_date.h"
#include "export/text/utf8.h"

#include <tuple>

namespace exporter::identity {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The lower-case letter of `c` in the scripts folded, else `c`.
char32_t lower(char32_t c) {
    // U+00D7 is the multiplication sign and U+03A2 is unassigned, so neither has a lower-case form
    // 0x20 higher.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    // These Cyrillic capitals lie 0x50 below their small letters: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    return c;
}

} // namespace

std::optional<std::string> minute_of(const std::optional<packet_date>& date) {
    if (!date) {
        return std::nullopt;
    }
    return std::string(iso_date(*date).text().substr(0, 16));
}

std::string folded_sender(std::string_view from) {
    if (from.ends_with(REPLACEMENT)) {
        from.remove_suffix(REPLACEMENT.size());
    }
    std::string folded;
    folded.reserve(from.size());
    for (size_t i = 0; i < from.size();) {
        auto b = static_cast<unsigned char>(from[i]);
        // Only two-byte sequences hold letters that fold (U+0080-U+07FF); the rest is copied.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < from.size() &&
            (static_cast<unsigned char>(from[i + 1]) & 0xC0) == 0x80) {
            // Joins five bits of the lead byte and six of the next: C3 89 gives U+00C9, which
            // folds to U+00E9.
            char32_t c =
                (char32_t{b} & 0x1F) << 6 | (static_cast<unsigned char>(from[i + 1]) & 0x3F);
            append_code_point(folded, lower(c));
            i += 2;
        } else {
            folded.push_back(static_cast<char>(b < 0x80 ? lower(b) : b));
            ++i;
        }
    }
    return folded;
}

bool same_sender(std::string_view a, std::string_view b) {
    // An empty name matches every sender. The relation is not transitive: "an" matches both "anna"
    // and "andy", which do not match each other.
    return a.size() <= b.size() ? b.starts_with(a) : a.starts_with(b);
}

record_identity identify(const message& m, bool reply) {
    record_identity id;
    // A missing number and number 0 are treated alike, since neither tells one record from
    // another.
    id.kind =
        reply || !m.number || *m.number == 0 ? identity_kind::content : identity_kind::numbered;
    id.conference = m.conference;
    id.number = m.number.value_or(0);
    id.minute = minute_of(m.date);
    if (id.kind == identity_kind::numbered) {
        id.sender = folded_sender(m.from);
        id.message_id = m.message_id;
    }
    return id;
}

bool same_content(const message& a, const message& b) {
    return a.conference == b.conference && a.from == b.from && a.to == b.to &&
           a.subject == b.subject && a.date == b.date && a.text == b.text;
}

bool same_message(const record_identity& a, const message& ma, const record_identity& b,
                  const message& mb) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == identity_kind::content) {
        return same_content(ma, mb);
    }
    // Equal Message-IDs settle it even when number or minute differ; unequal or absent ones do not
    // rule a match out.
    if (a.message_id && b.message_id && *a.message_id == *b.message_id) {
        return true;
    }
    // Two absent conferences or minutes compare equal here.
    return a.conference == b.conference && a.number == b.number && a.minute == b.minute &&
           same_sender(a.sender, b.sender);
}

std::string content_key(std::string_view board, const message& m) {
    return field_digest()
        .add(board)
        .add_optional(m.conference)
        .add(m.from)
        .add(m.to)
        .add(m.subject)
        .add_optional(iso_text(m.date))
        .add(m.text)
        .hex();
}

uint64_t characters(std::string_view text) {
    uint64_t count = 0;
    for (char c : text) {
        // Counts the bytes that are not continuation bytes, one for each character.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

copy_rank rank_of(const message& m, std::string packet_sha256) {
    copy_rank rank;
    rank.names_length = characters(m.from) + characters(m.to) + characters(m.subject);
    rank.has_message_id = m.message_id.has_value();
    rank.has_zone = m.date && m.date->zone;
    rank.packet_sha256 = std::move(packet_sha256);
    rank.offset = m.offset;
    return rank;
}

bool kept_over(const copy_rank& a, const copy_rank& b) {
    // Larger is better for the first three, smaller for the place.
    return std::tie(b.names_length, b.has_message_id, b.has_zone, a.packet_sha256, a.offset) <
           std::tie(a.names_length, a.has_message_id, a.has_zone, b.packet_sha256, b.offset);
}

} // namespace exporter::identity
