#include "unpack.h"

namespace exporter {

std::string unpack_packet(const std::string&, int) {
    return "unpacking is not built yet";
}

void stop_unpacking() {}

} // namespace exporter
