// The order of the messages on a conference page: each reply right under the message it answers
// (found by its In-Reply-To among the Message-IDs, else by its reference number among the
// message numbers), replies to one message and the messages that answer none by date, then by
// offset. It works on a few numbers per message, never on the texts.
#pragma once

#include "export/reader/packet_model.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

inline constexpr int64_t NO_DATE = std::numeric_limits<int64_t>::max();
inline constexpr int64_t NO_NUMBER = std::numeric_limits<int64_t>::min();
inline constexpr uint32_t NO_PARENT = std::numeric_limits<uint32_t>::max();

// What the order needs of one message.
struct thread_entry {
    uint64_t offset = 0;     // unique within the packet; the last word on order
    uint64_t id_hash = 0;    // thread_hash of its Message-ID; 0: none
    uint64_t reply_hash = 0; // thread_hash of its In-Reply-To; 0: none
    int64_t date_key = NO_DATE;
    int64_t number = NO_NUMBER;
    int64_t reference = 0; // 0: none
};

// A message's place: its index in the entries, how many replies deep it is, and the index of
// the message it answers (NO_PARENT for none).
struct thread_place {
    uint32_t entry;
    uint32_t depth;
    uint32_t parent;
};

// A 64-bit hash of a Message-ID, never 0; equal strings give equal hashes on every system.
uint64_t thread_hash(std::string_view id);

// A key that sorts dates in time order: seconds since 1970 in UTC where the date gives its zone
// (taken as UTC where it does not); NO_DATE, after every date, for none or one out of range.
int64_t date_key(const std::optional<packet_date>& date);

// The page order of `entries` (at most 2^32 - 1 of them); every entry appears once. Where
// several messages share a Message-ID or a number, a reply goes under the one with the lowest
// offset; a loop of replies is broken at its message with the lowest offset.
std::vector<thread_place> thread_order(std::span<const thread_entry> entries);

} // namespace exporter
