#include "services.h"

#include "../formats/sqlite/records.h"
#include "input_digest.h"
#include "unpack.h"

namespace exporter {

export_services standard_services() {
    export_services services;
    services.unpack = unpack_packet;
    services.stop_unpacking = stop_unpacking;
    services.read = read_packet;
    services.make_writer = [](format_kind kind, const input& in) -> std::unique_ptr<packet_writer> {
        switch (kind) {
        case format_kind::text:
            return make_text_writer();
        case format_kind::jsonl:
            return make_jsonl_writer();
        case format_kind::mbox:
            return make_mbox_writer();
        case format_kind::sqlite:
            // The database knows a packet it holds already by the digest of its bytes.
            return make_sqlite_record_writer(in.path, input_digest(in));
        default:
            return nullptr;
        }
    };
    services.charset_known = charset_known;
    return services;
}

} // namespace exporter
