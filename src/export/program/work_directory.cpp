/*
 * Makes a private directory under a base path, holds a descriptor to it and deletes it through the
 * registry passed in, which must outlive the object. The constructor does not throw on a failed
 * create or open but leaves fd() at -1 and fills error_. remove() and the destructor share one
 * path, with created_ telling whether a directory is left to delete.
 */
#include "work_directory.h"

#include "../formats/error_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace exporter {

std::string temporary_base() {
    // A relative TMPDIR would put work in the current directory, which is never written.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/') {
        return tmpdir;
    }
    return "/tmp";
}

work_directory::work_directory(cleanup_registry& registry, const std::string& base)
    : registry_(registry) {
    std::string pattern = base;
    if (pattern.empty() || pattern.back() != '/') {
        pattern += '/';
    }
    pattern += "pakview-export-XXXXXX";
    if (!registry_.create_directory(pattern)) {
        error_ = "cannot create a temporary directory in " + base + ": " + error_text(errno);
        return;
    }
    created_ = true;
    path_ = pattern;
    fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        // created_ is already true, so the destructor still removes a directory that could not be
        // opened.
        error_ = "cannot open the temporary directory " + path_ + ": " + error_text(errno);
    }
}

work_directory::~work_directory() {
    remove();
}

std::string work_directory::remove() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!created_) {
        return "";
    }
    // Cleared before the attempt, so a failed removal is reported once and not tried again by the
    // destructor.
    created_ = false;
    if (!registry_.remove_directory(path_)) {
        return path_ + ": the temporary directory could not be removed whole";
    }
    return "";
}

} // namespace exporter
