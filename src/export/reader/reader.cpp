#include "reader.h"

namespace exporter {

packet_facts read_packet(int, const std::string&, const reader_options&, message_handler&) {
    throw read_error("the reader is not built yet");
}

} // namespace exporter
