// File and directory helpers for the tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with everything in it.
struct temp_dir {
    fs::path path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Makes `path` the current directory for the scope.
struct scoped_current_directory {
    fs::path previous;
    explicit scoped_current_directory(const fs::path& path);
    ~scoped_current_directory();
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view contents);
// The names of every entry under `root`, relative to it, sorted, one per line.
std::string list_tree(const fs::path& root);
