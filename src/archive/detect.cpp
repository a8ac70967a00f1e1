/*
 * Recognises a packet's archiver from at most its first 127 bytes. The overload for a path opens
 * the packet, hands the descriptor to the other overload and closes it again. The signatures are
 * tried in a fixed order and the first match decides, starting with the LHarc header, whose
 * checksum makes it the strictest.
 */
#include "../platform/platform.h"
#include "archive.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int SIGNATURE_BUFFER_SIZE = 128;

// The LHarc member header: its length at byte 0, at byte 1 the sum of the header bytes that
// follow from byte 2, and the method "-lh?-" at bytes 2 to 6.
bool is_lharc_header(const unsigned char* bytes, int n) {
    if (n < 7) {
        return false;
    }
    int length = bytes[0];
    // The sum runs up to byte length + 1, so a header of length 20 needs 22 bytes read; a longer
    // one is refused.
    if (length + 2 > n) {
        return false;
    }
    unsigned sum = 0;
    for (int i = 2; i < length + 2; ++i) {
        sum += bytes[i];
    }
    return (sum & 0xFF) == bytes[1] && bytes[2] == '-' && bytes[3] == 'l' && bytes[4] == 'h' &&
           bytes[6] == '-';
}

} // namespace

archive_kind detect_archive_kind(const char* packet_name) {
    int packet = open_packet_archive(packet_name);
    if (packet < 0) {
        return ARCHIVE_NOT_FOUND;
    }
    archive_kind kind = detect_archive_kind_of(packet);
    close_file(packet);
    return kind;
}

archive_kind detect_archive_kind_of(int packet) {
    unsigned char bytes[SIGNATURE_BUFFER_SIZE];
    std::memset(bytes, 0, sizeof bytes);
    int n = 0;
    while (n < SIGNATURE_READ_SIZE) {
        // pread takes its offset from n, so a short read resumes where it stopped and the
        // descriptor's own position never moves.
        ssize_t got = pread(packet, bytes + n, static_cast<size_t>(SIGNATURE_READ_SIZE - n), n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        n += static_cast<int>(got);
    }
    if (n == 0) {
        return ARCHIVE_NOT_FOUND;
    }
    if (is_lharc_header(bytes, n)) {
        // Byte 5 is the method's character: "-lh1-" gives ARCHIVE_LHARC, "-lh5-" gives
        // ARCHIVE_LHA.
        return bytes[5] <= 0x31 ? ARCHIVE_LHARC : ARCHIVE_LHA;
    }
    if (n >= 2 && bytes[0] == 0x60 && bytes[1] == 0xEA) {
        return ARCHIVE_ARJ;
    }
    if (n >= 2 && bytes[0] == 'P' && bytes[1] == 'K') {
        return ARCHIVE_ZIP;
    }
    if (n >= 3 && bytes[0] == 'Z' && bytes[1] == 'O' && bytes[2] == 'O') {
        return ARCHIVE_ZOO;
    }
    if (n >= 25 && bytes[0] == 0x1A) {
        return ARCHIVE_ARC;
    }
    return ARCHIVE_UNKNOWN;
}
