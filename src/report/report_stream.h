// The report is a text stream with DOS line ends on every system: each line feed written
// becomes carriage return and line feed, and no other byte changes.
#pragma once

#include <cstddef>

constexpr size_t REPORT_BUFFER_SIZE = 131072;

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

// Writes one byte, a line feed as CR LF.
inline void report_put(report_stream* stream, unsigned char c) {
    if (stream->used + 2 > REPORT_BUFFER_SIZE) {
        flush_report(stream);
    }
    if (c == '\n') {
        stream->buffer[stream->used++] = '\r';
    }
    stream->buffer[stream->used++] = c;
}

// Writes formatted text (as printf) through report_put.
void report_print(report_stream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
