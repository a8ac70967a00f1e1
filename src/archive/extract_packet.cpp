// pakview's extraction stage: the packet unpacked into QWK$TMP, which becomes the current
// directory, or the run ended with its message.
#include "../platform/platform.h"
#include "archive.h"

#include <fcntl.h>

void extract_packet(const char* packet_name, char option) {
    int packet = open_packet_archive(packet_name);
    archive_kind kind = packet < 0 ? ARCHIVE_NOT_FOUND : detect_archive_kind_of(packet);
    if (kind == ARCHIVE_NOT_FOUND || kind == ARCHIVE_UNKNOWN) {
        if (packet >= 0) {
            close_file(packet);
        }
        if (kind == ARCHIVE_NOT_FOUND) {
            fatal("\n\tFile %s not found.", packet_name);
        }
        fatal("\n\tArchive method of %s is unknown.", packet_name);
    }
    // The packet is already open here, so a relative packet_name was resolved against the starting
    // directory, and the extractor needs only the descriptor.
    change_directory("QWK$TMP");
    // AT_FDCWD means the current directory, which is QWK$TMP by now, so this call has to follow
    // change_directory.
    int result = run_extractor(packet, kind, option, AT_FDCWD, false);
    close_file(packet);
    // Only this result and the next end the run; after others the function simply returns.
    if (result == COMMAND_STOPPED) {
        fatal("\n\tUnpacking %s was stopped: the archiver ran for too long.", packet_name);
    }
    if (result == COMMAND_NOT_CONFINED) {
        fatal("\n\tCan't unpack %s: the archiver could not be confined to QWK$TMP.", packet_name);
    }
}
