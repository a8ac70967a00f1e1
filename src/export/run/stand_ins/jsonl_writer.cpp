// Used only while the formats library has no jsonl writer: the linker takes this from its
// library only for a symbol that nothing before it defines.
#include "../../formats/format.h"
#include "empty_writer.h"

namespace exporter {

std::unique_ptr<packet_writer> make_jsonl_writer() {
    return std::make_unique<empty_writer>();
}

} // namespace exporter
