// UTF-8 as the writers need it: the length of the sequence at hand, and a copy that repairs
// ill-formed input the way Unicode recommends (each maximal ill-formed subpart becomes U+FFFD).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The sequence starting at `at` (at < end): its length in bytes, and whether it is well formed;
// an ill-formed one's length is that of its maximal subpart, at least 1.
struct utf8_sequence {
    size_t length;
    bool well_formed;
};
utf8_sequence next_utf8_sequence(const unsigned char* at, const unsigned char* end);

// Appends `text` to `out` with each maximal ill-formed subpart replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view text);

} // namespace exporter
