/*
 * Gathers report text in a fixed buffer and writes it to a descriptor when room runs out or the
 * stream is closed. A caller reserves room, passes the position through one or more put functions,
 * and commits the last one; until then the new bytes don't count. A write error stays in the
 * stream until close_report returns it, so writers need not check.
 */
#include "report_stream.h"

#include "../platform/platform.h"

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace {

// Wider than any line the report formats: every value has a field of fixed capacity.
constexpr int FORMAT_BUFFER_SIZE = 512;
static_assert(2 * static_cast<size_t>(FORMAT_BUFFER_SIZE) <= REPORT_BUFFER_SIZE);
constexpr size_t NUMBER_DIGITS = 5;

constexpr size_t WORD_SIZE = 8;

// On either byte order flags[i] lands in bits 8 * i to 8 * i + 7, so the lowest set bit belongs to
// the earliest byte.
uint64_t flags_word(const unsigned char* flags) {
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, flags, sizeof word);
    } else {
        for (size_t i = WORD_SIZE; i-- > 0;) {
            word = word << 8 | flags[i];
        }
    }
    return word;
}

} // namespace

void open_report_stream(report_stream* stream, int fd) {
    stream->fd = fd;
    stream->error = 0;
    stream->used = 0;
}

void flush_report(report_stream* stream) {
    if (stream->used > 0 && stream->error == 0) {
        stream->error = write_all(stream->fd, stream->buffer, stream->used);
    }
    // Emptied after a failure too: the text is lost, but the next reserve finds room.
    stream->used = 0;
}

int close_report(report_stream* stream) {
    flush_report(stream);
    int closed = close_file(stream->fd);
    stream->fd = -1;
    if (stream->error == 0) {
        stream->error = closed;
    }
    return stream->error;
}

unsigned char* put_text(unsigned char* out, const char* text, size_t length) {
    // A field seldom holds a line feed.
    if (std::memchr(text, '\n', length) == nullptr) {
        std::memcpy(out, text, length);
        return out + length;
    }
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            *out++ = '\r';
        }
        *out++ = static_cast<unsigned char>(text[i]);
    }
    return out;
}

unsigned char* put_marked_lines(unsigned char* out, const padded_block& block, size_t length,
                                unsigned char mark) {
    // A 1 for every byte that ends a line, in a loop of fixed length without branches, which
    // compilers turn into vector compares.
    unsigned char flags[PADDED_BLOCK_SIZE];
    for (size_t i = 0; i < PADDED_BLOCK_SIZE; ++i) {
        flags[i] = (block.text[i] == '\n') | (block.text[i] == mark);
    }
    // The last word read below may reach past `length`, where a flag would add a line end that is
    // not part of the text.
    std::memset(flags + length, 0, PADDED_BLOCK_SIZE - length);
    size_t start = 0; // the first byte not yet written
    for (size_t word_start = 0; word_start < length; word_start += WORD_SIZE) {
        // Each flag is the lowest bit of its byte; the lowest set bit comes first.
        for (uint64_t word = flags_word(flags + word_start); word != 0; word &= word - 1) {
            // With "ab\ncd" only flags[2] is 1, so bit 16 is the lowest set and 16 / 8 gives 2:
            // two bytes are kept, CR LF follows, and start becomes 3.
            size_t line_end = word_start + static_cast<size_t>(std::countr_zero(word) / 8);
            // Only line_end - start bytes count; later writes cover the rest. As start never
            // exceeds PADDED_BLOCK_SIZE, the read ends within the padding.
            std::memcpy(out, block.text + start, PADDED_BLOCK_SIZE);
            out += line_end - start;
            *out++ = '\r';
            *out++ = '\n';
            start = line_end + 1;
        }
    }
    std::memcpy(out, block.text + start, PADDED_BLOCK_SIZE);
    return out + (length - start);
}

unsigned char* put_number(unsigned char* out, uint16_t number) {
    char digits[NUMBER_DIGITS];
    size_t first = sizeof digits;
    // Digits fill from the back, 407 leaving `first` at 2; testing after the step gives 0 its one
    // digit.
    do {
        digits[--first] = static_cast<char>('0' + number % 10);
        number = static_cast<uint16_t>(number / 10);
    } while (number != 0);
    std::memcpy(out, digits + first, sizeof digits - first);
    return out + (sizeof digits - first);
}

void report_print(report_stream* stream, const char* format, ...) {
    char text[FORMAT_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return;
    }
    // vsnprintf returns the length of the whole text, even when it stored only the first 511
    // bytes.
    if (length >= FORMAT_BUFFER_SIZE) {
        length = FORMAT_BUFFER_SIZE - 1;
    }
    size_t size = static_cast<size_t>(length);
    report_commit(stream, put_text(report_reserve(stream, 2 * size), text, size));
}
