#include "unique_filter.h"

#include "export/reader/iso_date.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace exporter::identity {

namespace {

// The fingerprints live only as long as the run, so a fast hash does, seeded anew each run so
// that no packet can be made to fill one slot of the tables.
__extension__ typedef unsigned __int128 uint128;

uint64_t mum(uint64_t a, uint64_t b) {
    uint128 product = static_cast<uint128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t run_seed() {
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device();
    }();
    return seed;
}

// A hash of fields, each framed by its length.
class field_hash {
  public:
    field_hash() : h_(run_seed()) {}
    field_hash& add(std::string_view field) {
        word(field.size());
        size_t at = 0;
        for (; at + 8 <= field.size(); at += 8) {
            uint64_t w = 0;
            std::memcpy(&w, field.data() + at, 8);
            word(w);
        }
        if (at < field.size()) {
            uint64_t w = 0;
            std::memcpy(&w, field.data() + at, field.size() - at);
            word(w);
        }
        return *this;
    }
    field_hash& add(int64_t number) {
        word(0x6E);
        word(static_cast<uint64_t>(number));
        return *this;
    }
    field_hash& add_optional(const std::optional<std::string>& field) {
        return field ? add(std::string_view(*field)) : absent();
    }
    field_hash& add_optional(const std::optional<int64_t>& number) {
        return number ? add(*number) : absent();
    }
    uint64_t value() const { return mum(h_ ^ 0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull); }

  private:
    field_hash& absent() {
        word(0x2D);
        return *this;
    }
    void word(uint64_t w) { h_ = mum(h_ ^ w, 0x9E3779B97F4A7C15ull); }
    uint64_t h_;
};

constexpr size_t SENDER_BYTES = 7;

uint64_t sender_bits(std::string_view folded) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, folded.data(), std::min(folded.size(), SENDER_BYTES));
    bytes[7] = static_cast<unsigned char>(std::min<size_t>(folded.size(), 255));
    uint64_t bits = 0;
    for (unsigned char b : bytes) {
        bits = bits << 8 | b;
    }
    return bits;
}

// The prefix rule on what is kept of two senders: their first min(lengths, 7) bytes agree.
bool same_sender_bits(uint64_t a, uint64_t b) {
    size_t shorter = std::min({size_t{a & 0xFF}, size_t{b & 0xFF}, SENDER_BYTES});
    if (shorter == 0) {
        return true;
    }
    int unused = static_cast<int>(8 * (8 - shorter));
    return (a >> unused) == (b >> unused);
}

// 0 marks an empty slot.
uint64_t nonzero(uint64_t key) {
    return key == 0 ? 1 : key;
}

// An open-addressing table in 256 segments, each grown on its own, so that growing never holds
// two copies of the whole table at once.
template <class Entry> class segmented_table {
  public:
    // Calls `f(entry)` for each entry of `key`; stops early when it returns true.
    template <class F> bool find(uint64_t key, F f) const {
        const segment& s = segments_[key >> 56];
        if (s.slots.empty()) {
            return false;
        }
        size_t mask = s.slots.size() - 1;
        for (size_t i = key & mask;; i = (i + 1) & mask) {
            const Entry& e = s.slots[i];
            if (e.key == 0) {
                return false;
            }
            if (e.key == key && f(e)) {
                return true;
            }
        }
    }

    void insert(const Entry& entry) {
        segment& s = segments_[entry.key >> 56];
        // At most 4/5 full: a search then looks at a few slots.
        if (5 * (s.used + 1) > 4 * s.slots.size()) {
            grow(s);
        }
        place(s, entry);
        ++s.used;
    }

    size_t memory() const {
        size_t bytes = 0;
        for (const segment& s : segments_) {
            bytes += s.slots.capacity() * sizeof(Entry);
        }
        return bytes;
    }

  private:
    struct segment {
        std::vector<Entry> slots;
        size_t used = 0;
    };

    static void place(segment& s, const Entry& entry) {
        size_t mask = s.slots.size() - 1;
        size_t i = entry.key & mask;
        while (s.slots[i].key != 0) {
            i = (i + 1) & mask;
        }
        s.slots[i] = entry;
    }

    static void grow(segment& s) {
        std::vector<Entry> old(std::max<size_t>(16, 2 * s.slots.size()));
        old.swap(s.slots);
        for (const Entry& e : old) {
            if (e.key != 0) {
                place(s, e);
            }
        }
    }

    std::array<segment, 256> segments_;
};

struct key_entry {
    uint64_t key = 0;
};

struct sender_entry {
    uint64_t key = 0;
    uint64_t sender = 0;
};

} // namespace

struct unique_filter::tables {
    segmented_table<key_entry> keys;       // Message-IDs and contents
    segmented_table<sender_entry> senders; // (conference, number, minute) and sender
};

unique_fingerprint fingerprint(std::string_view board, const record_identity& identity,
                               const message& m) {
    unique_fingerprint f;
    if (identity.kind == identity_kind::content) {
        f.content = true;
        f.key = nonzero(field_hash()
                            .add("content")
                            .add(board)
                            .add_optional(m.conference)
                            .add(m.from)
                            .add(m.to)
                            .add(m.subject)
                            .add_optional(iso_text(m.date))
                            .add(m.text)
                            .value());
        return f;
    }
    f.key = nonzero(field_hash()
                        .add("number")
                        .add(board)
                        .add_optional(identity.conference)
                        .add(identity.number)
                        .add_optional(identity.minute)
                        .value());
    f.sender = sender_bits(identity.sender);
    if (identity.message_id) {
        f.message_id = nonzero(field_hash().add("id").add(board).add(*identity.message_id).value());
    }
    return f;
}

unique_filter::unique_filter() : tables_(std::make_unique<tables>()) {}
unique_filter::~unique_filter() = default;

bool unique_filter::repeated(const unique_fingerprint& record) {
    tables& t = *tables_;
    auto has_key = [&](uint64_t key) {
        return t.keys.find(key, [](const key_entry&) { return true; });
    };
    if (record.content) {
        if (has_key(record.key)) {
            return true;
        }
        t.keys.insert({record.key});
        return false;
    }
    bool repeated = false;
    if (record.message_id != 0) {
        repeated = has_key(record.message_id);
        if (!repeated) {
            t.keys.insert({record.message_id});
        }
    }
    bool known = false; // this very sender is remembered for the key
    t.senders.find(record.key, [&](const sender_entry& e) {
        repeated = repeated || same_sender_bits(e.sender, record.sender);
        known = e.sender == record.sender;
        return known;
    });
    // A sender not yet remembered may be the link between two others later.
    if (!known) {
        t.senders.insert({record.key, record.sender});
    }
    return repeated;
}

size_t unique_filter::memory() const {
    return tables_->keys.memory() + tables_->senders.memory();
}

} // namespace exporter::identity
