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

// The 25-byte name fields of a header, each cut at its first NUL, trailing blanks removed.
struct header_names {
    std::string_view to;
    std::string_view from;
    std::string_view subject;
};
header_names names_of(const message_header& header);

// The names trimmed, as the QWKE lines must begin with them.
qwke_fields qwke_fields_of(const header_names& names);

// Sets from, to, subject, date and the fields that only HEADERS.DAT gives (message_id to
// content_transfer_encoding, and flowed). `section` is null when the message has none.
void fill_fields(const message_header& header, const header_names& names,
                 const header_section* section, const qwke_values& qwke,
                 const text_decoder& decoder, message& m);

} // namespace exporter
