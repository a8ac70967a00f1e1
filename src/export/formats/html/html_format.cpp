#include "html_format.h"

#include "../error_text.h"
#include "../sqlite/connection.h"
#include "../sqlite/sqlite_format.h"
#include "../temporary_name.h"
#include "archive_site.h"
#include "site_files.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace exporter {

namespace {

constexpr std::string_view ARCHIVE = "archive.sqlite";

// What stands at DIR, and so what a run does with it.
enum class site_kind {
    none,    // nothing: a new site is made beside it and put in its place
    archive, // a site with its archive: the run adds to it where it stands
    earlier, // a site of one run, without an archive: replaced whole by a new one
};

bool is_regular_file_at(int directory_fd, std::string_view name) {
    struct stat status;
    return fstatat(directory_fd, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode);
}

// The kind of site at `path`, or "" and the line that says why it is left alone.
std::string judge(const std::string& path, site_kind& kind) {
    kind = site_kind::none;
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
    if (is_regular_file_at(fd, ARCHIVE)) {
        close(fd);
        kind = site_kind::archive;
        return "";
    }
    // A site of one run is replaced whole: it may hold nothing that such a site did not write.
    std::string foreign;
    bool listed = find_foreign_entry(fd, foreign);
    int error = errno;
    close(fd);
    if (!listed) {
        return error_text(error);
    }
    kind = site_kind::earlier;
    return foreign.empty()
               ? ""
               : "holds " + foreign + ", which pakview-export did not write; it is left as it is";
}

// What came out of DIR when the new site went in, judged again: it may have changed since the
// start.
bool replaceable(const std::string& path) {
    site_kind kind;
    return judge(path, kind).empty() && kind != site_kind::archive;
}

class html_format final : public output_format {
  public:
    explicit html_format(const format_settings& settings)
        : path_(settings.output), settings_(settings) {}

    ~html_format() override { abandon(); }
    html_format(const html_format&) = delete;
    html_format& operator=(const html_format&) = delete;

    std::string open() override {
        std::string refused = judge(path_, kind_);
        if (!refused.empty()) {
            return path_ + ": " + refused;
        }
        site_ = path_;
        if (kind_ != site_kind::archive) {
            std::string staging = temporary_beside(path_);
            if (!settings_.cleanup.create_directory(staging)) {
                return staging + ": " + error_text(errno);
            }
            staging_ = site_ = staging;
            // mkdtemp makes it private; a site is read by whoever may read where it stands.
            mode_t mask = umask(0);
            umask(mask);
            chmod(staging_.c_str(), 0777 & ~mask);
        }
        format_settings store{site_ + "/" + std::string(ARCHIVE), settings_.inputs,
                              settings_.cleanup, settings_.chunk_limit};
        store_ = make_sqlite_format(store);
        return store_->open();
    }

    int output_fd() const override { return -1; }

    // The archive first, then the pages it made stale; a new site is then put in place.
    std::string commit() override {
        std::string failed = store_->commit();
        if (!failed.empty()) {
            abandon();
            return failed;
        }
        try {
            sqlite::connection db(site_ + "/" + std::string(ARCHIVE));
            db.set_busy_timeout(10000);
            // Pages are drawn from all over the database: a cache of some size saves most reads,
            // and stays the same whatever the archive's size.
            db.execute("PRAGMA cache_size = -8192");
            write_site_pages(site_, db, settings_.cleanup, kind_ != site_kind::archive);
        } catch (const std::exception& e) {
            abandon();
            return path_ + ": " + e.what();
        }
        if (staging_.empty()) {
            return "";
        }
        int fd = ::open(staging_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return path_ + ": " + error_text(errno);
        }
        try {
            write_html_site_mark(fd);
        } catch (const std::system_error& e) {
            close(fd);
            return path_ + ": " + e.what();
        }
        int synced = fsync(fd) == 0 ? 0 : errno;
        close(fd);
        if (synced != 0) {
            return path_ + ": " + error_text(synced);
        }
        int failure = settings_.cleanup.place_directory(staging_, path_, replaceable, remove_site);
        if (failure == EEXIST) {
            return path_ + ": changed during the run and is not an html archive of "
                           "pakview-export now; it is left as it is";
        }
        if (failure != 0) {
            return path_ + ": " + error_text(failure);
        }
        // What now stands at the staging name is the site that was replaced, if there was one.
        std::string replaced = std::exchange(staging_, "");
        if (!settings_.cleanup.remove_directory(replaced)) {
            return path_ + ": the site it replaced is left at " + replaced +
                   ", for it holds files that pakview-export did not write";
        }
        return "";
    }

    // An archive stays as the store left it: the pages it made stale are written next time.
    void abandon() override {
        if (store_) {
            store_->abandon();
        }
        if (!staging_.empty()) {
            settings_.cleanup.remove_directory(staging_);
            staging_.clear();
        }
    }

    // A packet without messages still gives its board and conferences a page.
    bool keeps_boards() const override { return true; }

    reader_options reading(const reader_options& given) const override {
        reader_options options = given;
        options.message_ids = false; // the archive's queries find parents, across packets
        options.keep_codes = true;   // the site draws the codes that the other formats remove
        options.board_files = true;
        return options;
    }
    std::unique_ptr<packet_chunk> new_chunk() const override { return store_->new_chunk(); }
    std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                 packet_chunk& out) override {
        return store_->start_packet(place, out);
    }
    bool write(size_t index, packet_chunk& chunk) override { return store_->write(index, chunk); }
    std::string end(size_t index, const packet_end& how) override {
        return store_->end(index, how);
    }
    output_failure failure() const override { return store_->failure(); }
    std::vector<withdrawn_packet> withdrawn() override { return store_->withdrawn(); }

  private:
    std::string path_;
    format_settings settings_;
    site_kind kind_ = site_kind::none;
    std::string site_;    // where the pages are written: DIR, or the new site beside it
    std::string staging_; // the new site beside DIR, until it is put in place
    std::unique_ptr<output_format> store_;
};

} // namespace

std::unique_ptr<output_format> make_html_format(const format_settings& settings) {
    return std::make_unique<html_format>(settings);
}

} // namespace exporter
