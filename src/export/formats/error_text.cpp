#include "error_text.h"

#include <cstring>

namespace exporter {

std::string error_text(int error_number) {
    // strerror shares one buffer between threads; the GNU strerror_r does not.
    char buffer[256];
    return strerror_r(error_number, buffer, sizeof buffer);
}

} // namespace exporter
