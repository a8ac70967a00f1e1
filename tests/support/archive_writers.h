// Writes ZIP, ZOO, -lh0-/-lh1- LHarc, ARJ and ARC archives with any member names: Debian has no
// writer for ZOO or -lh1-, and its writers of the others take names only from files on disk.
#pragma once
#include <string>
#include <vector>

struct archive_member {
    std::string name;
    std::string data;     // the link's target when `is_link`
    bool is_link = false; // a symbolic link (ZIP only)
};

// Stored members, links among them, under a Unix host byte so that their modes count.
bool write_zip_archive(const std::string& path, const std::vector<archive_member>& members);
// Each writes a complete archive of stored (or, for lh1, literal-only) members; returns false
// when the file can't be written or a name doesn't fit the format's length fields.
bool write_zoo_archive(const std::string& path, const std::vector<archive_member>& members);
// method '0' (-lh0-, stored) or '1' (-lh1-); any other is refused.
bool write_lzh_archive(const std::string& path, const std::vector<archive_member>& members,
                       char method);
// Stored members under a Unix host byte, so that arj splits names at '/' only, as it does for
// archives made by Debian's arj. Names holding a NUL, or too long for arj's header, are refused.
bool write_arj_archive(const std::string& path, const std::vector<archive_member>& members);
// Stored members; names longer than 12 characters or holding a NUL are refused.
bool write_arc_archive(const std::string& path, const std::vector<archive_member>& members);
