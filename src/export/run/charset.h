// Whether a --charset name can be used; the reader, which decodes with it, answers.
#pragma once

#include <string>

namespace exporter {

// True when the reader can decode text from the character set `name`.
bool charset_known(const std::string& name);

} // namespace exporter
