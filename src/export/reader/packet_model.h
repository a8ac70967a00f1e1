// What pakview-export knows of a packet once it has been read by its headers: the facts of the
// packet, then its messages one by one. Every string is valid UTF-8.
#pragma once

#include "message_id_index.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

struct conference_name {
    int64_t number = 0;
    std::string name;
};

// A date as the packet gives it, to the minute, with the seconds and the zone where it gives
// them; no zone is assumed and none is applied. The reader gives only real dates and times; the
// zone is as its digits say, not range-checked.
struct packet_date {
    struct utc_offset {
        bool z = false; // written Z
        bool negative = false;
        int hours = 0;
        int minutes = 0;
        bool operator==(const utc_offset&) const = default;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    std::optional<int> second = std::nullopt;
    std::optional<utc_offset> zone = std::nullopt;
    bool operator==(const packet_date&) const = default;
};

// Where MESSAGES.DAT stops making sense; the messages before it are still read.
struct damage {
    uint64_t offset = 0; // byte offset in MESSAGES.DAT of the block that is wrong
    std::string what;    // a short reason, e.g. "block count \"abc\" is not a number of 1 or more"
};

// What a packet says of itself: CONTROL.DAT's lines, the counts and the damage.
struct packet_info {
    std::string packet; // the input's file name, or the directory's name
    bool reply = false; // a reply packet: its messages come from the .MSG file
    std::string bbs_name;
    std::string location;
    std::string phone;
    std::string sysop;                    // without the ", Sysop" that boards write after the name
    std::optional<std::string> bbs_id;    // line 5 after its first comma; the MSG name for a reply
    std::string date_line;                // line 6 as it stands, decoded
    std::optional<packet_date> packed_at; // line 6 when it is a date (seconds where it has them)
    std::string user_name;
    std::vector<conference_name> conferences; // in CONTROL.DAT order, each number once

    // Known before the first message is delivered.
    uint64_t messages = 0;      // how many messages the reader delivers
    uint64_t votes_skipped = 0; // vote and poll records passed over
    std::optional<damage> damaged;
    // CONTROL.DAT came without MESSAGES.DAT: the board and its conferences, and no message.
    bool messages_missing = false;
};

// A file that the board sends besides the messages.
enum class board_file_kind : unsigned char {
    welcome, // the screens CONTROL.DAT names after its conference list
    news,
    goodbye,
    bulletin,  // BLT-*
    new_files, // NEWFILES.DAT
};

// The kind's name in the formats' output.
constexpr const char* board_file_kind_name(board_file_kind kind) {
    switch (kind) {
    case board_file_kind::welcome:
        return "welcome";
    case board_file_kind::news:
        return "news";
    case board_file_kind::goodbye:
        return "goodbye";
    case board_file_kind::bulletin:
        return "bulletin";
    case board_file_kind::new_files:
        return "new_files";
    }
    return "bulletin";
}

struct board_file {
    std::string name; // as it stands in the packet
    board_file_kind kind = board_file_kind::bulletin;
    std::string text; // UTF-8, lines joined with LF, ANSI and Ctrl-A codes kept
};

// The packet_info and what the messages need of the whole packet. The table of Message-IDs can
// be as large as the messages themselves: what keeps a packet's facts for later keeps its
// packet_info.
struct packet_facts : packet_info {
    // HEADERS.DAT Message-IDs by (conference, number), so that a reference can be resolved to the
    // Message-ID of the message it names; only messages that have one are listed.
    message_id_index message_ids;
    // The screens, bulletins and list of new files the packet holds, in that order (bulletins
    // by name); kept here because they may be large.
    std::vector<board_file> board_files;
};

// A part of a MIME message that is not its text: listed, never embedded.
struct attachment {
    std::optional<std::string> name; // its file name, as the part gives it
    std::string type;                // its media type in lower case, e.g. "image/png"
    uint64_t size = 0;               // its bytes once decoded, of as much as the packet holds
};

struct message {
    uint64_t offset = 0; // byte offset of the header block in MESSAGES.DAT (or the .MSG file)
    std::optional<int64_t> conference;
    std::string conference_name;
    std::optional<int64_t> number;
    std::string from;
    std::string to;
    std::string subject;
    std::optional<packet_date> date; // WhenWritten's, with seconds and zone, or the header's
    bool is_private = false;
    bool is_read = false;
    bool is_deleted = false;
    int64_t reference = 0;
    // From HEADERS.DAT, as it gives them (trimmed).
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::optional<std::string> organization;
    std::optional<std::string> sender_net_addr;
    std::optional<std::string> mime_version;
    std::optional<std::string> content_type;
    std::optional<std::string> content_transfer_encoding;
    std::string text; // lines joined with LF, no line end at its end
    // RFC 3676 format=flowed: a line that ends in a blank goes on in the next one. The mark of
    // HEADERS.DAT, or of the MIME part that the text was decoded from.
    bool flowed = false;
    // The text was decoded from a MIME message (reader_options::decode_mime): its body part,
    // with the other parts listed in `attachments`.
    bool mime = false;
    std::vector<attachment> attachments;
};

} // namespace exporter
