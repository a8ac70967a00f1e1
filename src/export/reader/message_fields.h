// A message's fields from their three sources, best first: its HEADERS.DAT section, the QWKE
// header lines of its text, the 25-byte fields of its header.
#pragma once

#include "charset.h"
#include "headers_dat.h"
#include "message_text.h"
#include "packet/packet_types.h"
#include "packet_model.h"

namespace exporter {

// The character set of a message: UTF-8 when its section says "Utf8: true" (any case), else
// the packet's.
const text_decoder& message_decoder(const header_section* section, const text_decoder& packet);

// The header's To, From and Subject trimmed, as the QWKE lines must begin with them.
qwke_fields header_qwke_fields(const message_header& header);

// Sets from, to, subject, date and the fields that only HEADERS.DAT gives (message_id to
// content_transfer_encoding). `section` is null when the message has none.
void fill_fields(const message_header& header, const header_section* section,
                 const qwke_values& qwke, const text_decoder& decoder, message& m);

} // namespace exporter
