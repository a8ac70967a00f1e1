/*
 * Finds conference names by number through a sorted vector and binary search, and uses that lookup
 * to settle which conference a header means. The entries point at names inside the vector given to
 * the constructor, so that vector must outlive the index and stay unchanged.
 */
#include "conference_index.h"

#include "header_record.h"

#include <algorithm>

namespace exporter {

conference_index::conference_index(const std::vector<conference_name>& conferences) {
    for (const conference_name& conference : conferences) {
        by_number_.emplace_back(conference.number, &conference.name);
    }
    std::sort(by_number_.begin(), by_number_.end());
}

const std::string* conference_index::name_of(int64_t number) const {
    auto found = std::lower_bound(by_number_.begin(), by_number_.end(), number,
                                  [](const auto& entry, int64_t n) { return entry.first < n; });
    return found != by_number_.end() && found->first == number ? found->second : nullptr;
}

int64_t conference_index::conference_of(const message_header& header) const {
    int64_t number = conference_field(header);
    // Bytes 5 and 0x20 read together as 8197. If 8197 is not listed but 5 is, the answer is 5; if
    // neither is, 8197 stands.
    if (name_of(number) == nullptr && header.conference[1] == ' ' &&
        name_of(header.conference[0]) != nullptr) {
        return header.conference[0];
    }
    return number;
}

} // namespace exporter
