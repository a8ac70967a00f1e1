/*
 * Copies text in runs: it skips ASCII quickly, checks each other sequence, and touches the output
 * only at an ill-formed one and at the end, so well-formed text is appended in one piece.
 */
#include "utf8.h"

#include <bit>
#include <cstring>

namespace exporter {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

} // namespace

void append_utf8_repaired(std::string& out, std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = at + text.size();
    const unsigned char* run = at;
    while (true) {
        // ASCII eight bytes at a time: most text is nothing else.
        if constexpr (std::endian::native == std::endian::little) {
            while (end - at >= 8) {
                uint64_t word;
                std::memcpy(&word, at, sizeof word);
                if (uint64_t high = word & HIGH_BITS; high != 0) {
                    // In little-endian order the lowest set bit belongs to the earliest byte: a
                    // first high byte at index 2 sets bit 23, and 23 / 8 = 2.
                    at += std::countr_zero(high) / 8;
                    break;
                }
                at += 8;
            }
        }
        while (at < end && *at < 0x80) {
            ++at;
        }
        if (at == end) {
            break;
        }
        utf8_sequence sequence = next_utf8_sequence(at, end);
        if (!sequence.well_formed) {
            // run marks the first byte not yet copied; it moves past the bad bytes so that they
            // are never appended.
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
            out.append(REPLACEMENT_CHARACTER);
            run = at + sequence.length;
        }
        at += sequence.length;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
}

} // namespace exporter
