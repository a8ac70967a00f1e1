/*
 * Gives tests scratch directories and whole-file reading and writing. Setup and file errors throw,
 * while the destructors ignore theirs, so that cleanup can't end a test run by throwing.
 */
#include "files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

temp_dir::temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "pakview-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // A test may have taken away its own rights to the directory, and without them remove_all
    // couldn't empty it. Only the top directory is restored.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

// The old directory is saved before the change, so the destructor can go back to it.
scoped_current_directory::scoped_current_directory(const fs::path& path)
    : previous(fs::current_path()) {
    fs::current_path(path);
}

scoped_current_directory::~scoped_current_directory() {
    std::error_code ignored;
    fs::current_path(previous, ignored);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string list_tree(const fs::path& root) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        names.push_back(it->path().lexically_relative(root).string());
    }
    // Directory iteration has no fixed order; sorting makes the result comparable with a fixed
    // text.
    std::sort(names.begin(), names.end());
    std::ostringstream out;
    for (const std::string& name : names) {
        out << name << '\n';
    }
    return out.str();
}
