// The hidden name an output is made under beside its destination, before it is renamed there.
#pragma once

#include <string>

namespace exporter {

// "PARENT/.NAME.XXXXXX" for "PARENT/NAME" (trailing slashes ignored), a pattern for mkstemp or
// mkdtemp in the same directory. NAME is cut, between UTF-8 characters, so that the pattern's
// last part fits within the longest name that directory takes.
std::string temporary_beside(const std::string& path);

// The longest name a file of `directory` ("" for the current one) may have.
size_t longest_name(const std::string& directory);

} // namespace exporter
