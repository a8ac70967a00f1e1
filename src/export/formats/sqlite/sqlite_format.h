// The sqlite format: each job gathers its packet's messages; in input order, the one thread
// that the ordered output lets write at a time stores each packet in one transaction, while the
// jobs go on reading the packets after it.
#pragma once

#include "../format.h"

#include <memory>

namespace exporter {

std::unique_ptr<output_format> make_sqlite_format(const format_settings& settings);

} // namespace exporter
