// The report is a text stream with DOS line ends on every system: each line feed written
// becomes carriage return and line feed, and no other byte changes. That rule, and the bounds of
// the buffer, live in this file alone: text goes in through the writers below, into room that
// report_reserve has made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The fuzz build makes it small, so that every input of a few messages meets its end.
#ifndef PAKVIEW_REPORT_BUFFER_SIZE
#define PAKVIEW_REPORT_BUFFER_SIZE 131072
#endif
constexpr size_t REPORT_BUFFER_SIZE = PAKVIEW_REPORT_BUFFER_SIZE;

struct report_stream {
    int fd;
    int error; // errno value of the first failed write or close; 0 while all went well
    size_t used;
    unsigned char buffer[REPORT_BUFFER_SIZE];
};

// Starts `stream` on the open descriptor `fd`.
void open_report_stream(report_stream* stream, int fd);
// Writes the buffered bytes out; a failure is kept in stream->error.
void flush_report(report_stream* stream);
// Flushes and closes the stream. Returns 0, or the errno value of its first failure.
int close_report(report_stream* stream);

// Where `room` bytes (at most REPORT_BUFFER_SIZE) can be written, flushing first if need be.
inline unsigned char* report_reserve(report_stream* stream, size_t room) {
    if (stream->used + room > REPORT_BUFFER_SIZE) {
        flush_report(stream);
    }
    return stream->buffer + stream->used;
}
// Takes what the writers put into the reserved room, up to `end`, into the report.
inline void report_commit(report_stream* stream, const unsigned char* end) {
    stream->used = static_cast<size_t>(end - stream->buffer);
}

// The writers. Each writes at `out`, into reserved room, and returns where the next byte goes.

// A text known when compiling, its line feeds turned into CR LF then: put_literal<"a\n">(out).
template <size_t N> struct crlf_literal {
    char bytes[2 * N] = {};
    size_t size = 0;
    constexpr crlf_literal(const char (&text)[N]) {
        for (size_t i = 0; i + 1 < N; ++i) {
            if (text[i] == '\n') {
                bytes[size++] = '\r';
            }
            bytes[size++] = text[i];
        }
    }
};
template <crlf_literal L> unsigned char* put_literal(unsigned char* out) {
    std::memcpy(out, L.bytes, L.size);
    return out + L.size;
}

// `length` bytes of `text`, each line feed as CR LF; needs 2 * length bytes of room.
unsigned char* put_text(unsigned char* out, const char* text, size_t length);

// A text of at most PADDED_BLOCK_SIZE bytes with as many readable bytes behind it, so that the
// pieces between its line ends can be copied at one fixed width, which costs no branch.
constexpr size_t PADDED_BLOCK_SIZE = 128;
struct padded_block {
    unsigned char text[PADDED_BLOCK_SIZE];
    unsigned char padding[PADDED_BLOCK_SIZE];
};
// The first `length` bytes of `block`, each line feed and each `mark` byte as CR LF; needs
// 3 * PADDED_BLOCK_SIZE bytes of room, of which at most 2 * length hold the text.
unsigned char* put_marked_lines(unsigned char* out, const padded_block& block, size_t length,
                                unsigned char mark);
// `number` in decimal; needs 5 bytes.
unsigned char* put_number(unsigned char* out, uint16_t number);

// Writes formatted text (as printf, at most 511 bytes of it), each line feed as CR LF.
void report_print(report_stream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
