// The checks the export fuzz targets make of what the reader gives, written without the reader's
// own code, so that a fault in it cannot hide itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: %s does not hold\n", file, line, what);
    std::abort();
}

// Names the invariant that fails.
#define check(holds) ((holds) ? void() : fuzz_fail(__FILE__, __LINE__, #holds))

// Well-formed UTF-8 without NUL.
inline bool valid(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        if (c == 0 || (c >= 0x80 && c < 0xC2) || c > 0xF4 || i + length > text.size()) {
            return false;
        }
        uint32_t code = length == 1 ? c : (c & (0x7Fu >> length));
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}
