/*
 * Wraps the directory calls and lists a directory's plain files one at a time. A search holds the
 * open listing between calls: find_first_plain_file starts it, find_next_plain_file moves it on,
 * and delete_found_file acts on the entry it stands on.
 */
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool make_directory(const char* path) {
    return mkdir(path, 0777) == 0;
}

bool change_directory(const char* path) {
    return chdir(path) == 0;
}

bool remove_directory(const char* path) {
    return rmdir(path) == 0;
}

bool is_absolute_path(const char* path) {
    return path[0] == '/';
}

namespace {

bool is_plain_file(DIR* directory, const dirent* entry) {
    if (entry->d_type == DT_REG || entry->d_type == DT_LNK) {
        return true;
    }
    // Some file systems leave the type unknown; only then is a stat call needed.
    if (entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat status;
    return fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
}

} // namespace

bool find_first_plain_file(plain_file_search* search, const char* directory) {
    search->directory = opendir(directory);
    search->name = nullptr;
    return search->directory != nullptr && find_next_plain_file(search);
}

bool find_next_plain_file(plain_file_search* search) {
    DIR* directory = static_cast<DIR*>(search->directory);
    if (directory == nullptr) {
        return false;
    }
    while (const dirent* entry = readdir(directory)) {
        if (is_plain_file(directory, entry)) {
            // The name lies in the listing's own storage, so it must be used before the search
            // moves on.
            search->name = entry->d_name;
            return true;
        }
    }
    // Only reaching the end closes the listing; the null left behind makes further calls return
    // false.
    closedir(directory);
    search->directory = nullptr;
    search->name = nullptr;
    return false;
}

bool delete_found_file(const plain_file_search* search) {
    DIR* directory = static_cast<DIR*>(search->directory);
    // Deletion goes through the open listing, so a later change of current directory does not
    // matter.
    return directory != nullptr && search->name != nullptr &&
           unlinkat(dirfd(directory), search->name, 0) == 0;
}
