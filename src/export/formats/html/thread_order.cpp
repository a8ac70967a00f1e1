#include "thread_order.h"

#include <algorithm>
#include <utility>

namespace exporter {

uint64_t thread_hash(std::string_view id) {
    // FNV-1a, then a finaliser that spreads FNV's weak high bits.
    uint64_t h = 0xCBF29CE484222325u;
    for (char c : id) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3u;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53u;
    h ^= h >> 33;
    return h == 0 ? 1 : h;
}

namespace {

// Reads `count` digits at `at` of `s`; false when they are not all digits.
bool digits(const std::string& s, size_t at, size_t count, int64_t& value) {
    if (at + count > s.size()) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t year_of_era = y - era * 400;
    int64_t day_of_year = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

bool separators(const std::string& s) {
    return s[4] == '-' && s[7] == '-' && s[10] == 'T' && s[13] == ':';
}

} // namespace

int64_t date_key(const std::optional<std::string>& date) {
    if (!date || date->size() < 16 || !separators(*date)) {
        return NO_DATE;
    }
    const std::string& s = *date;
    int64_t year, month, day, hour, minute, second = 0;
    if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day) ||
        !digits(s, 11, 2, hour) || !digits(s, 14, 2, minute)) {
        return NO_DATE;
    }
    size_t at = 16;
    if (at < s.size() && s[at] == ':') {
        if (!digits(s, at + 1, 2, second)) {
            return NO_DATE;
        }
        at += 3;
    }
    int64_t zone = 0;
    if (at < s.size()) {
        int64_t zone_hours, zone_minutes;
        if (s[at] == 'Z' && at + 1 == s.size()) {
            zone = 0;
        } else if ((s[at] == '+' || s[at] == '-') && s.size() == at + 6 && s[at + 3] == ':' &&
                   digits(s, at + 1, 2, zone_hours) && digits(s, at + 4, 2, zone_minutes)) {
            zone = (zone_hours * 60 + zone_minutes) * 60 * (s[at] == '-' ? -1 : 1);
        } else {
            return NO_DATE;
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return NO_DATE;
    }
    return ((days_from_civil(year, month, day) * 24 + hour) * 60 + minute) * 60 + second - zone;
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
            parent[i] = p == i ? NO_PARENT : p;
        }
    }

    table.clear();
    for (uint32_t i = 0; i < n; ++i) {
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
            pending.back() = next_sibling[child];
            order.push_back({child, static_cast<uint32_t>(pending.size()), parent[child]});
            pending.push_back(first_child[child]);
        }
    }
    return order;
}

} // namespace exporter
