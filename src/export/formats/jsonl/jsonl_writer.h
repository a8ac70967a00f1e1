// jsonl: one JSON object per message, one line each, its keys always in the same order.
#pragma once

#include "../byte_format.h"

#include <memory>

namespace exporter {

std::unique_ptr<packet_writer> make_jsonl_writer();

} // namespace exporter
