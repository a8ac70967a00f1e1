/*
 * Binds the unpacking, reading, writing and charset functions into one export_services value,
 * through which its holder calls them.
 */
#include "services.h"

#include "charset.h"
#include "unpack.h"

namespace exporter {

export_services standard_services() {
    export_services services;
    services.unpack = unpack_packet;
    services.stop_unpacking = stop_unpacking;
    services.read = read_packet;
    services.make_writer = [](format_kind kind) -> std::unique_ptr<packet_writer> {
        switch (kind) {
        case format_kind::text:
            return make_text_writer();
        case format_kind::jsonl:
            return make_jsonl_writer();
        case format_kind::mbox:
            return make_mbox_writer();
        // Any other kind yields a null pointer, so a caller must test the result before using it.
        default:
            return nullptr;
        }
    };
    services.charset_known = charset_known;
    return services;
}

} // namespace exporter
