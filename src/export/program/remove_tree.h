// Removing a directory and everything beneath it, as an unpacking left it.
#pragma once

#include <string>

namespace exporter {

// Removes the directory `path` with all it holds, never following a link, whatever the depth
// (one descriptor open at a time) and whatever modes an archiver gave the entries. Returns
// false when something could not be removed.
bool remove_tree(const std::string& path);

} // namespace exporter
