/*
 * Binds the run's calls to the real functions; make_format needs a lambda because the maker is a
 * member of the entry passed in.
 */
#include "services.h"

#include "unpack.h"

namespace exporter {

export_services standard_services() {
    export_services services;
    services.unpack = unpack_packet;
    services.stop_unpacking = stop_unpacking;
    services.read = read_packet;
    services.make_format = [](const format_entry& format, const format_settings& settings) {
        return format.make(settings);
    };
    services.charset_known = charset_known;
    return services;
}

} // namespace exporter
