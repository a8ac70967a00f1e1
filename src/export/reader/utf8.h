// UTF-8 as Unicode defines it: well-formed sequences, and the replacement of ill-formed ones by
// U+FFFD, one for each maximal subpart (the practice Unicode recommends).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed sequence that begins at `p` (`available` bytes there), or 0.
size_t utf8_sequence_length(const unsigned char* p, size_t available);
// The length of the maximal subpart of an ill-formed sequence at `p`: at least 1.
size_t utf8_maximal_subpart(const unsigned char* p, size_t available);
// Appends `bytes` to `out`, each maximal ill-formed subpart replaced by one U+FFFD.
void append_utf8_replacing(std::string_view bytes, std::string& out);
// True when `bytes` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);
// `bytes` as valid UTF-8 (ill-formed parts replaced).
std::string valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of the code point `c` (a scalar value).
void append_code_point(char32_t c, std::string& out);

} // namespace exporter
