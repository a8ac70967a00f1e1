#include "report_stream.h"

#include "../platform/platform.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Wider than any line the report formats: every value has a field of fixed capacity.
constexpr int FORMAT_BUFFER_SIZE = 512;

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
    for (int i = 0; i < length; ++i) {
        report_put(stream, static_cast<unsigned char>(text[i]));
    }
}
