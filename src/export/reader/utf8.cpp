/*
 * Checks, repairs and writes UTF-8 without keeping state between calls, so a sequence split over
 * two calls counts as ill-formed in both. Scanning rests on one count of how many bytes at a
 * position obey the rules. A full count is a valid sequence; a shorter one says how many bytes a
 * single U+FFFD stands for.
 */
#include "utf8.h"

namespace exporter {

namespace {

// The range the second byte of a sequence led by `lead` must fall in; false for a byte that
// leads nothing.
bool second_byte_range(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    // C0 and C1 are left out because they could only lead overlong forms of values below 0x80.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return true;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) {
            // E0 followed by 80 to 9F would be an overlong form of a value below 0x800.
            low = 0xA0;
        } else if (lead == 0xED) {
            // ED followed by A0 or more would encode a surrogate, D800 to DFFF.
            high = 0x9F;
        }
        return true;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) {
            // A lower second byte would be an overlong form of a value below 0x10000.
            low = 0x90;
        } else if (lead == 0xF4) {
            // A higher second byte would pass U+10FFFF, the last code point.
            high = 0x8F;
        }
        return true;
    }
    return false;
}

// Meaningful only for a lead that second_byte_range accepts: a stray 0x80 would also give 2.
size_t sequence_size(unsigned char lead) {
    return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// How many bytes from `p` follow the rules of a sequence: the whole size when it is well-formed.
size_t matching_prefix(const unsigned char* p, size_t available, size_t& size) {
    unsigned char low;
    unsigned char high;
    if (!second_byte_range(p[0], low, high)) {
        // Size 1 with 0 matched keeps the two unequal, so callers see an ill-formed byte.
        size = 1;
        return 0;
    }
    size = sequence_size(p[0]);
    size_t matched = 1;
    while (matched < size && matched < available) {
        unsigned char c = p[matched];
        if (c < low || c > high) {
            break;
        }
        // Only the second byte has a narrowed range; later ones may be any continuation byte.
        low = 0x80;
        high = 0xBF;
        ++matched;
    }
    return matched;
}

} // namespace

size_t utf8_sequence_length(const unsigned char* p, size_t available) {
    if (available == 0) {
        return 0;
    }
    if (p[0] < 0x80) {
        return 1;
    }
    size_t size;
    size_t matched = matching_prefix(p, available, size);
    return matched == size ? size : 0;
}

// Needs at least one byte at `p`. For E2 82 41 two bytes match, so one U+FFFD replaces both and 41
// is read afresh. A byte that leads nothing still counts as 1, which keeps the caller's loop
// moving.
size_t utf8_maximal_subpart(const unsigned char* p, size_t available) {
    size_t size;
    size_t matched = matching_prefix(p, available, size);
    return matched == 0 ? 1 : matched;
}

void append_utf8_replacing(std::string_view bytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p < 0x80) {
            ++p;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) {
            break;
        }
        size_t available = static_cast<size_t>(end - p);
        size_t length = utf8_sequence_length(p, available);
        if (length > 0) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        } else {
            out += REPLACEMENT_CHARACTER;
            p += utf8_maximal_subpart(p, available);
        }
    }
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        size_t length = utf8_sequence_length(p, static_cast<size_t>(end - p));
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    // Enough for valid input; each bad byte may grow to the three of U+FFFD, and the string then
    // grows by itself.
    out.reserve(bytes.size());
    append_utf8_replacing(bytes, out);
    return out;
}

// U+20AC takes the three-byte branch: 0x20AC >> 12 is 2, giving E2, then the next two groups of
// six bits give 82 and AC.
void append_code_point(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace exporter
