// The Message-IDs of a packet's messages by conference and number, so that a reference number
// can be resolved to the Message-ID of the message it names. A packet of many messages has one
// for each, so they are kept in one sorted table: an entry costs its ID's bytes and 24 more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

class message_id_index {
  public:
    // Adds the ID of message (conference, number); of a pair added twice the first ID counts.
    void add(int64_t conference, int64_t number, std::string_view id);
    // Makes room for `entries` entries.
    void reserve(size_t entries) { entries_.reserve(entries); }
    // Sorts what was added, so that find is quick; add may not follow.
    void finish();

    // The ID of (conference, number), or nullopt; valid while the index is.
    std::optional<std::string_view> find(int64_t conference, int64_t number) const;

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();

    // Calls `f(conference, number, id)` for each entry.
    template <class F> void for_each(F f) const {
        for (const entry& e : entries_) {
            f(e.conference, e.number, std::string_view(ids_).substr(e.begin, e.length));
        }
    }

  private:
    struct entry {
        int64_t conference;
        int64_t number;
        uint32_t begin; // in ids_
        uint32_t length;
    };
    std::vector<entry> entries_;
    std::string ids_;
    bool sorted_ = true;
};

} // namespace exporter
