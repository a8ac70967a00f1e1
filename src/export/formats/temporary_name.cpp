/*
 * Puts a dot before the last component of a path and a fixed suffix after it, shortening that
 * component when the directory's name limit requires it.
 */
#include "temporary_name.h"

#include <climits>
#include <string_view>
#include <unistd.h>

namespace exporter {

namespace {

constexpr std::string_view SUFFIX = ".XXXXXX";

} // namespace

size_t longest_name(const std::string& directory) {
    long limit = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 both on failure and when there is no limit; NAME_MAX stands in for either.
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

std::string temporary_beside(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    std::string parent = slash == std::string::npos ? "" : trimmed.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    size_t longest = longest_name(parent);
    // A limit of 255 leaves 255 - 1 - 7 = 247 bytes; the test keeps the unsigned subtraction from
    // wrapping.
    size_t room = longest > 1 + SUFFIX.size() ? longest - 1 - SUFFIX.size() : 0;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut; // a continuation byte: the character starts before it
        }
        name.resize(cut);
    }
    return parent + "." + name + std::string(SUFFIX);
}

} // namespace exporter
