// Where a writer under test is told its packet comes from.
#pragma once

#include "export/formats/byte_format.h"

#include <string>

// Packet `index` of the run, an input found at /mail/DEMOBBS.QWK, of board DEMOBBS.
inline exporter::packet_origin test_origin(size_t index) {
    static const exporter::input in{exporter::input::kind::packet_file, "/mail/DEMOBBS.QWK",
                                    "DEMOBBS.QWK", ""};
    static const std::string board = "DEMOBBS";
    return {index, in, board};
}
