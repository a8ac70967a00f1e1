// JSON string literals, quotes included: the short escapes where JSON has them, \u00xx for the
// other control characters, everything else as UTF-8 as it stands, ill-formed UTF-8 repaired.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends `text` to `out` as a JSON string; the result is valid UTF-8 whatever `text` holds.
void append_json_string(std::string& out, std::string_view text);

} // namespace exporter
