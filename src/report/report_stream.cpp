#include "report_stream.h"

#include "../platform/platform.h"

#include <bit>
#include <cstdarg>
#include <cstdio>

namespace {

// Wider than any line the report formats: every value has a field of fixed capacity.
constexpr int FORMAT_BUFFER_SIZE = 512;
constexpr size_t NUMBER_DIGITS = 5;

// Text is scanned for line ends a chunk at a time: a loop of fixed length without branches,
// which compilers turn into vector compares, then the flags taken a word at a time.
constexpr size_t CHUNK = 64;
constexpr size_t WORD_SIZE = 8;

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
    return put_marked_lines(out, reinterpret_cast<const unsigned char*>(text), length, '\n');
}

unsigned char* put_marked_lines(unsigned char* out, const unsigned char* text, size_t length,
                                unsigned char mark) {
    size_t start = 0; // the first byte not yet written
    size_t chunk = 0;
    for (; chunk + CHUNK <= length; chunk += CHUNK) {
        unsigned char flags[CHUNK];
        for (size_t i = 0; i < CHUNK; ++i) {
            unsigned char c = text[chunk + i];
            flags[i] = (c == '\n') | (c == mark);
        }
        for (size_t w = 0; w < CHUNK; w += WORD_SIZE) {
            // Each flag is the lowest bit of its byte; the lowest set bit comes first.
            for (uint64_t word = flags_word(flags + w); word != 0; word &= word - 1) {
                size_t line_end = chunk + w + static_cast<size_t>(std::countr_zero(word) / 8);
                std::memcpy(out, text + start, line_end - start);
                out += line_end - start;
                *out++ = '\r';
                *out++ = '\n';
                start = line_end + 1;
            }
        }
    }
    for (size_t i = chunk; i < length; ++i) {
        if (text[i] == '\n' || text[i] == mark) {
            std::memcpy(out, text + start, i - start);
            out += i - start;
            *out++ = '\r';
            *out++ = '\n';
            start = i + 1;
        }
    }
    std::memcpy(out, text + start, length - start);
    return out + (length - start);
}

unsigned char* put_number(unsigned char* out, uint16_t number) {
    char digits[NUMBER_DIGITS];
    size_t first = sizeof digits;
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
    if (length >= FORMAT_BUFFER_SIZE) {
        length = FORMAT_BUFFER_SIZE - 1;
    }
    size_t size = static_cast<size_t>(length);
    report_commit(stream, put_text(report_reserve(stream, 2 * size), text, size));
}
