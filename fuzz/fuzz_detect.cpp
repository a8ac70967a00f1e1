// The packet file's first bytes, as archive kind detection reads them.
#include "archive/archive.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_prepare("fuzz_detect");
    fuzz_enter_scratch();
    fuzz_write_file("PACKET.QWK", data, size);
    archive_kind kind = detect_archive_kind("PACKET.QWK");
    fuzz_leave_scratch();
    bool known = kind == ARCHIVE_NOT_FOUND || kind == ARCHIVE_UNKNOWN ||
                 (kind >= ARCHIVE_ARC && kind <= ARCHIVE_ZIP);
    // Both comparisons must agree: an empty input has to give ARCHIVE_NOT_FOUND and a longer one
    // anything else. Zero bytes reported as ARCHIVE_UNKNOWN, for example, abort the run.
    if (!known || (size == 0) != (kind == ARCHIVE_NOT_FOUND)) {
        std::abort();
    }
    return 0;
}
