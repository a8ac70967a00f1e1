// How the reader says that a packet cannot be read at all.
#pragma once

#include <stdexcept>

namespace exporter {

// The packet cannot be read at all (no CONTROL.DAT, a read error); what() is
// the one line the user is shown, e.g. "no CONTROL.DAT in the packet".
struct read_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace exporter
