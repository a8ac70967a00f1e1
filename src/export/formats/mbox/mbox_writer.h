// mbox: mboxrd for mail clients, every message with its RFC 5322 headers.
#pragma once

#include "../byte_format.h"

#include <memory>

namespace exporter {

std::unique_ptr<packet_writer> make_mbox_writer();

} // namespace exporter
