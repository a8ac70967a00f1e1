// The SHA-256 of an input, by which the database knows a packet it already holds.
#pragma once

#include "inputs.h"

#include <string>

namespace exporter {

// 64 lowercase hex digits: of the packet file's bytes; for an unpacked packet directory, of
// each regular file in it in byte-wise order of their names, each as its name, a NUL, its size
// in 8 bytes and its bytes. Throws std::system_error when a file cannot be read.
std::string input_digest(const input& in);

} // namespace exporter
