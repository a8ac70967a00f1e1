// Finding the first byte of a class in a run of bytes: the loops that pass over plain text go
// through here, sixteen bytes at a time with SSE2, eight at a time in a 64-bit word without it,
// and the last few one by one. A class is a set of byte values made at compile time; the tests
// for it are made from its runs of consecutive values, so any set can be asked for.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace exporter {

struct byte_class {
    std::array<uint64_t, 4> bits{};

    static constexpr byte_class range(unsigned first, unsigned last) {
        byte_class c;
        for (unsigned b = first; b <= last; ++b) {
            c.bits[b >> 6] |= uint64_t{1} << (b & 63);
        }
        return c;
    }
    static constexpr byte_class of(std::string_view bytes) {
        byte_class c;
        for (char b : bytes) {
            c = c | range(static_cast<unsigned char>(b), static_cast<unsigned char>(b));
        }
        return c;
    }
    constexpr bool has(unsigned b) const { return ((bits[b >> 6] >> (b & 63)) & 1) != 0; }
    constexpr byte_class operator|(const byte_class& other) const {
        byte_class c;
        for (size_t i = 0; i < bits.size(); ++i) {
            c.bits[i] = bits[i] | other.bits[i];
        }
        return c;
    }
    constexpr byte_class without(const byte_class& other) const {
        byte_class c;
        for (size_t i = 0; i < bits.size(); ++i) {
            c.bits[i] = bits[i] & ~other.bits[i];
        }
        return c;
    }
};

namespace byte_scan_detail {

// The values from `first` to `first + width`, counted modulo 256: a run that holds 0xFF and 0x00
// wraps.
struct byte_run {
    unsigned first;
    unsigned width;
};

struct byte_runs {
    std::array<byte_run, 128> runs{};
    size_t count = 0;
};

constexpr byte_runs runs_of(const byte_class& c) {
    byte_runs r;
    for (unsigned b = 0; b < 256;) {
        if (!c.has(b)) {
            ++b;
            continue;
        }
        unsigned first = b;
        while (b < 256 && c.has(b)) {
            ++b;
        }
        r.runs[r.count++] = {first, b - 1 - first};
    }
    // A run that ends at 0xFF goes on with one that starts at 0x00: one test fewer.
    if (r.count >= 2 && r.runs[0].first == 0 &&
        r.runs[r.count - 1].first + r.runs[r.count - 1].width == 0xFF) {
        r.runs[r.count - 1].width += r.runs[0].width + 1;
        for (size_t i = 1; i < r.count; ++i) {
            r.runs[i - 1] = r.runs[i];
        }
        --r.count;
    }
    return r;
}

template <byte_class CLASS> inline constexpr byte_runs RUNS = runs_of(CLASS);

template <byte_class CLASS>
inline constexpr std::array<bool, 256> TABLE = [] {
    std::array<bool, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = CLASS.has(b);
    }
    return table;
}();

#if defined(__SSE2__)
// The bytes of `v` in the run, each as a byte whose high bit is set (the other bits may be any).
template <byte_run RUN> inline __m128i run_marks(__m128i v) {
    constexpr unsigned last = (RUN.first + RUN.width) & 0xFF;
    auto splat = [](unsigned b) { return _mm_set1_epi8(static_cast<char>(b)); };
    if constexpr (RUN.width == 0) {
        return _mm_cmpeq_epi8(v, splat(RUN.first));
    } else if constexpr (RUN.first == 0x80 && last == 0xFF) {
        return v;
    } else if constexpr (RUN.first == 0x80 && last < 0x80) {
        // 0x80-0xFF then 0x00 on: compared as signed bytes, one range from the lowest.
        return _mm_cmplt_epi8(v, splat(last + 1));
    } else if constexpr (RUN.first == 0) {
        return _mm_cmpeq_epi8(_mm_min_epu8(v, splat(last)), v);
    } else if constexpr (last == 0xFF) {
        return _mm_cmpeq_epi8(_mm_max_epu8(v, splat(RUN.first)), v);
    } else if constexpr (((RUN.width + 1) & RUN.width) == 0 && (RUN.first & RUN.width) == 0) {
        // A block of a power of two values aligned on its size: its low bits do not matter.
        return _mm_cmpeq_epi8(_mm_or_si128(v, splat(RUN.width)), splat(last));
    } else {
        __m128i offset = _mm_sub_epi8(v, splat(RUN.first));
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, splat(RUN.width)), offset);
    }
}

template <byte_class CLASS, size_t... I>
inline unsigned sixteen_marks(const unsigned char* at, std::index_sequence<I...>) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i marks = _mm_setzero_si128();
    ((marks = _mm_or_si128(marks, run_marks<RUNS<CLASS>.runs[I]>(v))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(marks));
}
#endif

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGH = 0x80 * ONES;
constexpr uint64_t LOW = 0x7F * ONES;

// The high bit of each byte of `x` that is at least `b` (1-255), and no other bit. A byte's low
// seven bits plus what takes b's low bits to 0x80 carry into its high bit just when they reach
// b's; no sum passes 0xFF, so nothing carries into the next byte.
constexpr uint64_t at_least(uint64_t x, unsigned b) {
    if (b <= 0x80) {
        return (x | ((x & LOW) + (0x80 - b) * ONES)) & HIGH;
    }
    return (x & ((x & LOW) + (0x100 - b) * ONES)) & HIGH;
}

// Each byte of `x` less `b`, modulo 256, none borrowing from the next.
constexpr uint64_t less(uint64_t x, unsigned b) {
    uint64_t y = b * ONES;
    return ((x | HIGH) - (y & LOW)) ^ ((x ^ ~y) & HIGH);
}

// The high bit of each byte of `x` in the run, and no other bit.
template <byte_run RUN> constexpr uint64_t run_marks(uint64_t x) {
    if constexpr (RUN.width == 0) {
        uint64_t zero = x ^ (RUN.first * ONES);
        return ~(((zero & LOW) + LOW) | zero) & HIGH;
    } else {
        uint64_t offset = RUN.first == 0 ? x : less(x, RUN.first);
        return ~at_least(offset, RUN.width + 1) & HIGH;
    }
}

template <byte_class CLASS, size_t... I>
constexpr uint64_t eight_marks(uint64_t word, std::index_sequence<I...>) {
    return (uint64_t{0} | ... | run_marks<RUNS<CLASS>.runs[I]>(word));
}

} // namespace byte_scan_detail

// The first byte from `at` that is in CLASS, or `end`. STEP is the widest step the scan may take
// (16, 8 or 1); only tests ask for less than the most.
template <byte_class CLASS, unsigned STEP = 16>
inline const unsigned char* find_first(const unsigned char* at, const unsigned char* end) {
    using namespace byte_scan_detail;
    static_assert(RUNS<CLASS>.count > 0 && RUNS<CLASS>.runs[0].width < 0xFF,
                  "a class that holds no byte or every byte needs no scan");
    constexpr auto runs = std::make_index_sequence<RUNS<CLASS>.count>{};
#if defined(__SSE2__)
    if constexpr (STEP >= 16) {
        while (end - at >= 16) {
            if (unsigned marks = sixteen_marks<CLASS>(at, runs); marks != 0) {
                return at + std::countr_zero(marks);
            }
            at += 16;
        }
    }
#endif
    if constexpr (STEP >= 8) {
        while (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, at, sizeof word);
            // Marks are exact, so the first byte in memory is found in either byte order.
            if (uint64_t marks = eight_marks<CLASS>(word, runs); marks != 0) {
                return at + (std::endian::native == std::endian::little ? std::countr_zero(marks)
                                                                        : std::countl_zero(marks)) /
                                8;
            }
            at += 8;
        }
    }
    while (at < end && !TABLE<CLASS>[*at]) {
        ++at;
    }
    return at;
}

template <byte_class CLASS, unsigned STEP = 16>
inline const char* find_first(const char* at, const char* end) {
    return reinterpret_cast<const char*>(find_first<CLASS, STEP>(
        reinterpret_cast<const unsigned char*>(at), reinterpret_cast<const unsigned char*>(end)));
}

// As find_first, copying the bytes passed over to `out` (room for `end - at` bytes), which it
// moves past them.
template <byte_class CLASS, unsigned STEP = 16>
inline const unsigned char* copy_until(const unsigned char* at, const unsigned char* end,
                                       char*& out) {
#if defined(__SSE2__)
    if constexpr (STEP >= 16) {
        constexpr auto runs = std::make_index_sequence<byte_scan_detail::RUNS<CLASS>.count>{};
        while (end - at >= 16) {
            // Stored whole before it is looked at: the bytes past the stop are written over.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
            if (unsigned marks = byte_scan_detail::sixteen_marks<CLASS>(at, runs); marks != 0) {
                auto kept = static_cast<unsigned>(std::countr_zero(marks));
                out += kept;
                return at + kept;
            }
            at += 16;
            out += 16;
        }
    }
#endif
    const unsigned char* stop = find_first<CLASS, STEP>(at, end);
    if (stop > at) { // memcpy may not be given the null pointers of an empty run
        std::memcpy(out, at, static_cast<size_t>(stop - at));
        out += stop - at;
    }
    return stop;
}

} // namespace exporter
