// CONTROL.DAT as pakview-export reads it: whole lines, the board's facts and the conference
// list, every line decoded from the packet's character set.
#pragma once

#include "charset.h"
#include "packet_model.h"

#include <string_view>

namespace exporter {

// Fills the board's facts of `facts` (bbs_name to user_name, bbs_id, date_line, packed_at and
// conferences) from the contents of CONTROL.DAT.
void read_control_dat(std::string_view contents, const text_decoder& decoder, packet_facts& facts);

} // namespace exporter
