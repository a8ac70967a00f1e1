// The INPUT arguments, expanded into the packets of the run in their output order.
#pragma once

#include "../formats/input.h"

#include <string>
#include <vector>

namespace exporter {

// Expands each argument in turn: a file is a packet file; a directory that holds an unpacked
// packet (CONTROL.DAT and MESSAGES.DAT, or a .MSG file and no CONTROL.DAT, any letter case) is
// read in place; any other directory is searched, without following links, for regular files
// named *.qwk or *.rep (any case), taken in byte-wise order of their paths. A directory without
// a packet, one that cannot be read and a missing path are failed inputs.
std::vector<input> expand_inputs(const std::vector<std::string>& arguments);

} // namespace exporter
