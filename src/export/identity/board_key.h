// The board a packet comes from. Packets of one board share its messages; packets of two boards
// never do, even when a networked conference carries the same message to both.
#pragma once

#include "../reader/packet_model.h"

#include <functional>
#include <string>
#include <string_view>

namespace exporter::identity {

// `text` with the ASCII letters in upper case and every other byte as it is.
std::string ascii_upper(std::string_view text);

// The board key: the packet's BBS id in upper case (a reply packet's is its .MSG file's name);
// without one, its BBS name, trimmed of blanks and tabs, in upper case; without either, "X" and
// the first 16 hex digits of the packet's SHA-256, which `sha256` gives (asked only then).
std::string board_key(const packet_info& facts, const std::function<std::string()>& sha256);

} // namespace exporter::identity
