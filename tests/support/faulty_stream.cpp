/*
 * Serves a string in memory as a stdio stream through fopencookie, with the read position kept in
 * the caller's faulty_source.
 */
#include "faulty_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

ssize_t faulty_read(void* cookie, char* buffer, size_t size) {
    faulty_source* source = static_cast<faulty_source*>(cookie);
    size_t end = std::min(source->good_bytes, source->contents.size());
    // With 10 bytes of contents and `good_bytes` 4, the first 4 are delivered and the next read
    // fails; with 10 or more the stream ends normally.
    if (source->position >= end) {
        if (source->position >= source->contents.size() && end == source->contents.size()) {
            return 0;
        }
        errno = EIO;
        return -1;
    }
    size_t n = std::min(size, end - source->position);
    std::memcpy(buffer, source->contents.data() + source->position, n);
    source->position += n;
    return static_cast<ssize_t>(n);
}

} // namespace

FILE* open_faulty_stream(faulty_source* source) {
    return fopencookie(source, "rb", cookie_io_functions_t{faulty_read, nullptr, nullptr, nullptr});
}
