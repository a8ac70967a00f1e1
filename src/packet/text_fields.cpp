/*
 * Trims, copies and converts byte strings in place or into buffers the caller provides. Nothing
 * here allocates, and the callers answer for the buffer sizes.
 */
#include "text_fields.h"

#include <cstring>

void trim_trailing_space(char* text) {
    char* end = text + std::strlen(text);
    // The bound comes first, so text of blanks alone shrinks to empty without a read before its
    // start.
    while (end > text && is_white_space(static_cast<unsigned char>(end[-1]))) {
        *--end = '\0';
    }
}

const char* skip_leading_space(const char* text) {
    // The terminator is not white space, so the loop stops there at the latest.
    while (is_white_space(static_cast<unsigned char>(*text))) {
        ++text;
    }
    return text;
}

void copy_header_field(char* destination, const char* source, int count) {
    int i = 0;
    while (i < count) {
        destination[i] = source[i];
        ++i;
        if (destination[i - 1] == '\0') {
            break;
        }
    }
    destination[i] = '\0';
}

int16_t to_int16(const char* text) {
    const unsigned char* next = reinterpret_cast<const unsigned char*>(text);
    while (*next == ' ' || *next == '\t') {
        ++next;
    }
    bool negative = *next == '-';
    if (*next == '-' || *next == '+') {
        ++next;
    }
    // Unsigned arithmetic wraps without overflow, and its low 16 bits are those of the value.
    uint32_t value = 0;
    while (*next >= '0' && *next <= '9') {
        value = value * 10 + (*next - '0');
        ++next;
    }
    if (negative) {
        value = 0 - value;
    }
    // "70000" gives 70000 - 65536 = 4464; "-1" wraps to 0xFFFFFFFF, whose low half is -1.
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

void copy_cut(char* destination, const char* source, int capacity) {
    int i = 0;
    // One byte is kept for the terminator: capacity 4 cuts "abcde" to "abc".
    while (i < capacity - 1 && source[i] != '\0') {
        destination[i] = source[i];
        ++i;
    }
    destination[i] = '\0';
}
