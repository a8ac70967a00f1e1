// How the SQLite store fails: one line for the user.
#pragma once

#include <stdexcept>

namespace exporter {

// The database cannot be used, or a packet cannot be stored in it; what() is the line the user
// is shown, without the database's path when it is about the database itself.
struct store_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace exporter
