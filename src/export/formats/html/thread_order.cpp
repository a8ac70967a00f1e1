/*
 * Turns flat message entries into a page order in four steps: find each entry's parent, cut loops,
 * sort by date, then walk the trees from their roots. Parents, siblings and places are indices
 * into the caller's span, so the entries are neither moved nor changed. Loops must be cut before
 * the walk, which starts only at entries without a parent and would miss a closed loop altogether.
 * Ties in date fall to the offset, which makes the result repeatable.
 */
#include "thread_order.h"

#include <algorithm>
#include <utility>

namespace exporter {

uint64_t thread_hash(std::string_view id) {
    // FNV-1a, then a finaliser that spreads FNV's weak high bits.
    uint64_t h = 0xCBF29CE484222325u;
    for (char c : id) {
        // Plain char is signed on some systems; without the cast, bytes from 0x80 up would be
        // sign-extended there and hash differently.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3u;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    // 0 means "no id" in thread_entry, so a real hash of 0 becomes 1.
    return h == 0 ? 1 : h;
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, which puts the leap day last: January 1970 belongs to year
    // 1969.
    y -= m <= 2 ? 1 : 0;
    // Division truncates towards zero, so negative years are shifted to round down: January of
    // year 0 gives y = -1 and era -1, with year_of_era 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    // 1 March gives day 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

} // namespace

int64_t date_key(const std::optional<packet_date>& date) {
    if (!date) {
        return NO_DATE;
    }
    const packet_date& d = *date;
    int64_t second = d.second.value_or(0);
    int64_t zone = 0;
    if (d.zone && !d.zone->z) {
        // A zone of +02:30 gives 9000 seconds, subtracted below, so 12:00 there sorts as 09:30
        // UTC.
        zone = (int64_t{d.zone->hours} * 60 + d.zone->minutes) * 60 * (d.zone->negative ? -1 : 1);
    }
    if (d.year < 0 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 ||
        d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || second < 0 || second > 60) {
        return NO_DATE;
    }
    return ((days_from_civil(d.year, d.month, d.day) * 24 + d.hour) * 60 + d.minute) * 60 + second -
           zone;
}

namespace {

// For each entry, the entry it answers, or NO_PARENT.
std::vector<uint32_t> find_parents(std::span<const thread_entry> e) {
    auto n = static_cast<uint32_t>(e.size());
    std::vector<uint32_t> parent(n, NO_PARENT);
    // One lookup table at a time, sorted by (key, offset) so that the lowest offset answers.
    std::vector<std::pair<uint64_t, uint32_t>> table;
    auto by_key_then_offset = [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : e[a.second].offset < e[b.second].offset;
    };
    auto find = [&](uint64_t key) -> uint32_t {
        auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const auto& item, uint64_t k) { return item.first < k; });
        return it != table.end() && it->first == key ? it->second : NO_PARENT;
    };

    for (uint32_t i = 0; i < n; ++i) {
        if (e[i].id_hash != 0) {
            table.emplace_back(e[i].id_hash, i);
        }
    }
    std::sort(table.begin(), table.end(), by_key_then_offset);
    for (uint32_t i = 0; i < n; ++i) {
        if (e[i].reply_hash != 0) {
            uint32_t p = find(e[i].reply_hash);
            // A message that names itself is left without a parent, so the pass by number below
            // may still find it one.
            parent[i] = p == i ? NO_PARENT : p;
        }
    }

    table.clear();
    for (uint32_t i = 0; i < n; ++i) {
        // With the top bit flipped, -1 becomes 0x7FFF... and 0 becomes 0x8000..., so -1 still
        // sorts first.
        if (e[i].number != NO_NUMBER) {
            // The bias keeps the order of signed numbers in the unsigned key.
            table.emplace_back(static_cast<uint64_t>(e[i].number) ^ (uint64_t{1} << 63), i);
        }
    }
    std::sort(table.begin(), table.end(), by_key_then_offset);
    for (uint32_t i = 0; i < n; ++i) {
        if (parent[i] == NO_PARENT && e[i].reference != 0) {
            uint32_t p = find(static_cast<uint64_t>(e[i].reference) ^ (uint64_t{1} << 63));
            parent[i] = p == i ? NO_PARENT : p;
        }
    }
    return parent;
}

// Cuts every loop of parents at its entry with the lowest offset, which becomes a root.
void break_loops(std::span<const thread_entry> e, std::vector<uint32_t>& parent) {
    enum : uint8_t { unseen, on_path, done };
    std::vector<uint8_t> state(parent.size(), unseen);
    std::vector<uint32_t> path;
    for (uint32_t start = 0; start < parent.size(); ++start) {
        uint32_t at = start;
        while (at != NO_PARENT && state[at] == unseen) {
            state[at] = on_path;
            path.push_back(at);
            at = parent[at];
        }
        // Reaching an entry of this same path closes a loop; reaching one marked done only joins a
        // chain already checked. With parents 0→1, 1→2 and 2→1, the path is 0, 1, 2 and the loop
        // is 1, 2: one of these becomes a root, while 0 keeps its parent.
        if (at != NO_PARENT && state[at] == on_path) {
            auto loop = std::find(path.begin(), path.end(), at);
            auto lowest = std::min_element(loop, path.end(), [&](uint32_t a, uint32_t b) {
                return e[a].offset < e[b].offset;
            });
            parent[*lowest] = NO_PARENT;
        }
        for (uint32_t p : path) {
            state[p] = done;
        }
        path.clear();
    }
}

} // namespace

std::vector<thread_place> thread_order(std::span<const thread_entry> e) {
    auto n = static_cast<uint32_t>(e.size());
    std::vector<uint32_t> parent = find_parents(e);
    break_loops(e, parent);

    std::vector<uint32_t> by_date(n);
    for (uint32_t i = 0; i < n; ++i) {
        by_date[i] = i;
    }
    std::sort(by_date.begin(), by_date.end(), [&](uint32_t a, uint32_t b) {
        return e[a].date_key != e[b].date_key ? e[a].date_key < e[b].date_key
                                              : e[a].offset < e[b].offset;
    });

    // Children lists in date order, built from the latest back by putting each in front.
    std::vector<uint32_t> first_child(n, NO_PARENT);
    std::vector<uint32_t> next_sibling(n, NO_PARENT);
    for (auto it = by_date.rbegin(); it != by_date.rend(); ++it) {
        if (uint32_t p = parent[*it]; p != NO_PARENT) {
            next_sibling[*it] = first_child[p];
            first_child[p] = *it;
        }
    }

    std::vector<thread_place> order;
    order.reserve(n);
    // Each level of the walk keeps the next sibling still to visit.
    std::vector<uint32_t> pending;
    for (uint32_t root : by_date) {
        if (parent[root] != NO_PARENT) {
            continue;
        }
        order.push_back({root, 0, NO_PARENT});
        pending.push_back(first_child[root]);
        while (!pending.empty()) {
            uint32_t child = pending.back();
            if (child == NO_PARENT) {
                pending.pop_back();
                continue;
            }
            // The sibling is stored before the child's own list is pushed, so the walk resumes
            // there once all replies below the child are out. The explicit stack keeps long reply
            // chains off the call stack.
            pending.back() = next_sibling[child];
            // One list is pending per open level, so a root's direct replies get depth 1.
            order.push_back({child, static_cast<uint32_t>(pending.size()), parent[child]});
            pending.push_back(first_child[child]);
        }
    }
    return order;
}

} // namespace exporter
