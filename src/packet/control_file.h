#pragma once

#include "packet_types.h"

// Reads "control.dat" of the current directory into `info` and `table`. Ends the process with
// its message when the file is missing or a conference number has no name line.
void read_control_file(packet_info& info, conference_table& table);
