// Writes ZIP archives of stored members with any names, links among them, as no zip tool will.
#pragma once

#include <string>
#include <vector>

struct zip_member {
    std::string name;
    std::string data; // the link's target when `is_link`
    bool is_link = false;
};

// Returns false when the file cannot be written.
bool write_zip_archive(const std::string& path, const std::vector<zip_member>& members);
