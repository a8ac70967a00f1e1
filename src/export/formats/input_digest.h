// The SHA-256 of an input, by which the database knows a packet it already holds.
#pragma once

#include "input.h"

#include <string>

namespace exporter {

// 64 lowercase hex digits: of the packet file's bytes; for an unpacked packet directory, of the
// files the reader takes from it (CONTROL.DAT, HEADERS.DAT when there, MESSAGES.DAT, named so
// in capitals whatever their case; or the .MSG file under its own name), each as its name, a
// NUL, its size in 8 bytes and its bytes. Other files in the directory do not count. Throws
// when a file cannot be read.
std::string input_digest(const input& in);

} // namespace exporter
