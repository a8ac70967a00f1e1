// text: a summary of each packet, then each message as a block of labelled lines and its text.
#pragma once

#include "../byte_format.h"

#include <memory>

namespace exporter {

std::unique_ptr<packet_writer> make_text_writer();

} // namespace exporter
