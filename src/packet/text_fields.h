// Byte-string helpers shared by the packet readers and the report writer. Bytes are judged by
// their unsigned value alone: no locale, no character set.
#pragma once

#include <cstdint>

// True for the six white-space bytes: blank and 0x09 to 0x0D.
inline bool is_white_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Overwrites the white space at the end of `text` with terminators.
void trim_trailing_space(char* text);
// Returns the position of the first byte of `text` that is not white space.
const char* skip_leading_space(const char* text);
// Copies at most `count` bytes of `source`, stopping after a NUL; `destination` (count + 1
// bytes) is always terminated.
void copy_header_field(char* destination, const char* source, int count);
// Converts decimal text after blanks and tabs, with an optional sign, keeping the low 16 bits.
// Anything after the digits is ignored; no digit gives 0.
int16_t to_int16(const char* text);
// Copies `source` into `destination` of `capacity` bytes, cutting what does not fit.
void copy_cut(char* destination, const char* source, int capacity);
