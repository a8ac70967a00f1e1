#include "site_output.h"

#include "../error_text.h"
#include "../temporary_name.h"
#include "site_files.h"
#include "site_index.h"
#include "stylesheet.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace exporter {

namespace {

// "" when `path` may be replaced by a site: it does not exist, or it is a site of ours that
// holds nothing but what a site writes.
std::string refusal(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? "" : error_text(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return "exists and is not a directory; it is left as it is";
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !is_html_site(fd)) {
        if (fd >= 0) {
            close(fd);
        }
        return "exists and is not an html archive of pakview-export; it is left as it is";
    }
    std::string foreign;
    bool listed = find_foreign_entry(fd, foreign);
    int error = errno;
    close(fd);
    if (!listed) {
        return error_text(error);
    }
    return foreign.empty()
               ? ""
               : "holds " + foreign + ", which pakview-export did not write; it is left as it is";
}

// What came out of DIR when the finished site went in, judged again: it may have changed since
// the start.
bool replaceable(const std::string& path) {
    return refusal(path).empty();
}

} // namespace

site_output::site_output(const std::string& path, cleanup_files& registry, size_t packets)
    : registry_(registry), destination_(path), summaries_(packets) {
    error_ = refusal(path);
    if (!error_.empty()) {
        error_ = path + ": " + error_;
        return;
    }
    staging_ = temporary_beside(path);
    if (!registry_.create_directory(staging_)) {
        error_ = staging_ + ": " + error_text(errno);
        staging_.clear();
        return;
    }
    fd_ = open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = staging_ + ": " + error_text(errno);
        return;
    }
    // mkdtemp makes it private; a site is read by whoever may read where it stands.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0777 & ~mask);
}

site_output::~site_output() {
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!staging_.empty()) {
        registry_.remove_directory(staging_);
    }
}

void site_output::keep(html_packet_summary summary) {
    size_t index = summary.index;
    summaries_[index] = std::move(summary);
}

std::string site_output::commit() {
    std::vector<html_packet_summary> packets;
    packets.reserve(summaries_.size());
    for (size_t i = 0; i < summaries_.size(); ++i) {
        packets.push_back(summaries_[i] ? std::move(*summaries_[i])
                                        : failed_packet_summary(i, "", "not read"));
    }
    try {
        write_html_index(fd_, packets);
        write_html_stylesheet(fd_);
        write_html_site_mark(fd_);
    } catch (const std::system_error& e) {
        return destination_ + ": " + e.what();
    }
    if (fsync(fd_) != 0) {
        return destination_ + ": " + error_text(errno);
    }
    int failure = registry_.place_directory(staging_, destination_, replaceable, remove_site);
    if (failure == EEXIST) {
        return destination_ + ": changed during the run and is not an html archive of "
                              "pakview-export now; it is left as it is";
    }
    if (failure != 0) {
        return destination_ + ": " + error_text(failure);
    }
    // What now stands at the staging name is the site that was replaced, if there was one.
    std::string replaced = staging_;
    staging_.clear();
    if (!registry_.remove_directory(replaced)) {
        return destination_ + ": the site it replaced is left at " + replaced +
               ", for it holds files that pakview-export did not write";
    }
    return "";
}

} // namespace exporter
