#pragma once
#include <string>
#include <vector>

struct archive_member {
    std::string name;
    std::string data;
};

// Each writes a complete archive of stored (or, for lh1, literal-only) members; returns false
// when the file can't be written or a name doesn't fit the format's length fields.
bool write_zoo_archive(const std::string& path, const std::vector<archive_member>& members);
// method '0' (-lh0-, stored) or '1' (-lh1-)
bool write_lzh_archive(const std::string& path, const std::vector<archive_member>& members,
                       char method);
