/*
 * Keeps entries in a table ordered by conference and number, with the IDs joined in one string
 * that entries refer to by position and length. add appends and tracks whether the order still
 * holds, finish sorts and drops duplicates only if it does not, and find works in either state.
 */
#include "message_id_index.h"

#include <algorithm>
#include <limits>

namespace exporter {

namespace {

// Conference decides first, so (2, 9) comes before (3, 1). Two keys are equal when neither is
// less.
template <class E> bool key_less(const E& a, const E& b) {
    return a.conference != b.conference ? a.conference < b.conference : a.number < b.number;
}

} // namespace

void message_id_index::add(int64_t conference, int64_t number, std::string_view id) {
    // Positions are 32-bit, so an ID that would take the store past 4294967295 bytes is left out
    // and find reports nothing for it.
    if (ids_.size() + id.size() > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    entry e{conference, number, static_cast<uint32_t>(ids_.size()),
            static_cast<uint32_t>(id.size())};
    // Keys that come in rising order need no sorting; boards mostly write them so.
    if (sorted_ && !entries_.empty() && !key_less(entries_.back(), e)) {
        // An equal key clears the flag too, so sorted_ means strictly rising and free of
        // duplicates, which lets finish return early.
        sorted_ = false;
    }
    entries_.push_back(e);
    ids_.append(id);
}

void message_id_index::finish() {
    if (sorted_) {
        return;
    }
    // The place in ids_ follows the order of adding: of equal keys the first added comes first.
    std::sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) {
        return key_less(a, b) || (!key_less(b, a) && a.begin < b.begin);
    });
    auto same_key = [](const entry& a, const entry& b) {
        return !key_less(a, b) && !key_less(b, a);
    };
    // unique keeps the first of each run, the one added earliest. The IDs of the others stay in
    // ids_, unreferenced.
    entries_.erase(std::unique(entries_.begin(), entries_.end(), same_key), entries_.end());
    sorted_ = true;
}

std::optional<std::string_view> message_id_index::find(int64_t conference, int64_t number) const {
    entry wanted{conference, number, 0, 0};
    auto found = entries_.end();
    if (sorted_) {
        found = std::lower_bound(entries_.begin(), entries_.end(), wanted, key_less<entry>);
        // lower_bound may land on a greater key when the wanted one is absent.
        if (found != entries_.end() && key_less(wanted, *found)) {
            found = entries_.end();
        }
    } else {
        // Entries are still in the order of adding, so the first match is the same one finish
        // would keep.
        found = std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
            return !key_less(e, wanted) && !key_less(wanted, e);
        });
    }
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return std::string_view(ids_).substr(found->begin, found->length);
}

void message_id_index::clear() {
    entries_.clear();
    ids_.clear();
    // An empty table counts as sorted, so the index can be filled anew.
    sorted_ = true;
}

} // namespace exporter
