// Where an output may not go: over a packet of the run, into an unpacked packet that is read in
// place, or, for an output directory, over a directory that holds packets of the run.
#pragma once

#include "inputs.h"

#include <string>
#include <vector>

namespace exporter {

// Why the output file `path` may not be written in this run, as the line tells it; "" when it
// may.
std::string file_output_conflict(const std::string& path, const std::vector<input>& inputs);

// The same for the output directory `directory`, made beside where it goes and put in its
// place, which also may not hold an input.
std::string directory_output_conflict(const std::string& directory,
                                      const std::vector<input>& inputs);

} // namespace exporter
