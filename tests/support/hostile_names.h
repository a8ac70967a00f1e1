// Packet names that a shell, an archiver or the runner itself could read as something else.
#pragma once

#include <string>
#include <vector>

struct hostile_name {
    std::string name;
    // A file beside the packet that `name` would reach were it read as a pattern or as path
    // syntax; empty when there is none.
    std::string decoy;
};

const std::vector<hostile_name>& hostile_names();
