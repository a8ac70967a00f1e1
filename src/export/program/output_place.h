// Where an output may not go: over a packet of the run, into an unpacked packet that is read in
// place, or, for a site, over a directory that holds packets of the run.
#pragma once

#include "inputs.h"

#include <string>
#include <vector>

namespace exporter {

// Why the output file `path` (of the byte formats or sqlite) may not be written in this run, as
// the line tells it; "" when it may.
std::string file_output_conflict(const std::string& path, const std::vector<input>& inputs);

// The same for the html site `directory`, which also may not hold an input.
std::string site_output_conflict(const std::string& directory, const std::vector<input>& inputs);

} // namespace exporter
