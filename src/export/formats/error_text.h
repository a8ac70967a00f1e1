// The system's words for an errno value, the same in every thread and locale.
#pragma once

#include <string>

namespace exporter {

// "No such file or directory" for ENOENT, and so on.
std::string error_text(int error_number);

} // namespace exporter
