// When two records of one board are one message, and which of its copies is kept.
//
// A record with a number (not 0) is told by its Message-ID, or else by its conference, number,
// minute and sender, where one sender's name may be the other's cut short (the header's 25-byte
// field); such records are one message when either way says so. A record of a reply packet, or
// one without a number, is one message with another only when their conference, names, subject,
// date and text are all the same.
#pragma once

#include "../reader/packet_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exporter::identity {

// The time of a record to the minute as the board wrote it, without a zone: the first 16
// characters of its date (YYYY-MM-DDThh:mm); none without a date.
std::optional<std::string> minute_of(const std::optional<packet_date>& date);

// A sender's name as senders are compared: one trailing U+FFFD dropped (a 25-byte field may cut
// a character in two), letters in lower case (those of ASCII, Latin-1, Greek and Cyrillic, the
// scripts of the DOS code pages).
std::string folded_sender(std::string_view from);

// Two folded senders name one sender when one is a prefix of the other.
bool same_sender(std::string_view a, std::string_view b);

enum class identity_kind {
    numbered, // by Message-ID, or by conference, number, minute and sender
    content,  // by the whole content
};

struct record_identity {
    identity_kind kind = identity_kind::numbered;
    std::optional<int64_t> conference;
    int64_t number = 0;
    std::optional<std::string> minute;
    std::string sender; // folded
    std::optional<std::string> message_id;
};

// The identity of record `m`; `reply` when it comes from a reply packet.
record_identity identify(const message& m, bool reply);

// Whether the records `ma` and `mb` of one board, of identities `a` and `b`, are one message.
bool same_message(const record_identity& a, const message& ma, const record_identity& b,
                  const message& mb);

// Whether two records hold the same content: conference, from, to, subject, date and text.
bool same_content(const message& a, const message& b);

// The SHA-256 (64 hex digits) of a record's board and content, by which records of content
// identity are found.
std::string content_key(std::string_view board, const message& m);

// What decides which copy of a message is kept, so that every import order keeps the same one.
struct copy_rank {
    uint64_t names_length = 0; // from, to and subject together, in characters
    bool has_message_id = false;
    bool has_zone = false;
    std::string packet_sha256;
    uint64_t offset = 0; // of the copy's header
};

copy_rank rank_of(const message& m, std::string packet_sha256);

// True when copy `a` is kept rather than `b`: the longer names, then the one with a
// Message-ID, then the one whose date has a zone, then the smaller (packet SHA-256, offset).
bool kept_over(const copy_rank& a, const copy_rank& b);

// Characters (code points) in well-formed UTF-8.
uint64_t characters(std::string_view text);

} // namespace exporter::identity
