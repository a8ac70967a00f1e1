#include "sqlite_format.h"

#include "../error_text.h"
#include "../input_digest.h"
#include "../temporary_name.h"
#include "sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

// SQLite makes NAME-journal, NAME-wal and NAME-shm beside a database.
constexpr size_t SQLITE_SUFFIX = sizeof "-journal" - 1;

// A part of a packet on its way to the store: the messages as the reader gave them, and the
// packet's own row in its first chunk.
struct message_chunk final : packet_chunk {
    struct packet_row {
        packet_info facts;
        std::string path;
        std::string sha256;
    };
    std::optional<packet_row> packet;
    std::vector<message> messages;
    size_t bytes = 0;

    void add(const message& m) {
        messages.push_back(m);
        bytes += sizeof m + m.text.size(); // the text is most of what a message holds
    }
    size_t size() const override { return bytes; }
    void clear() override {
        packet.reset();
        messages.clear();
        bytes = 0;
    }
};

class message_gatherer final : public packet_handler {
  public:
    // The database knows a packet it holds already by the digest of its bytes.
    message_gatherer(const input& in, size_t chunk_limit, message_chunk& out)
        : path_(in.path), sha256_(input_digest(in)), chunk_limit_(chunk_limit), out_(out) {}

    void on_packet(const packet_facts& facts) override {
        out_.packet.emplace(facts, std::move(path_), std::move(sha256_));
        out_.bytes += sizeof(message_chunk::packet_row);
        // Room for as many messages as a chunk can hold, made once: growing it step by step
        // leaves the freed steps scattered among the store's own memory.
        out_.messages.reserve(
            std::min<uint64_t>(facts.messages, chunk_limit_ / sizeof(message) + 1));
    }
    void on_message(const packet_facts&, const message& m) override { out_.add(m); }
    void end(const packet_facts&) override {}

  private:
    std::string path_;
    std::string sha256_;
    size_t chunk_limit_;
    message_chunk& out_;
};

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a new file gets, or the one of the empty file it replaces.
mode_t mode_for(const struct stat* existing) {
    if (existing != nullptr) {
        return existing->st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

class sqlite_format final : public output_format {
  public:
    explicit sqlite_format(const format_settings& settings)
        : path_(settings.output), cleanup_(settings.cleanup), chunk_limit_(settings.chunk_limit) {}

    ~sqlite_format() override { abandon(); }

    std::string open() override {
        // A new database (no file, or an empty one) is filled in bulk under a name of its own
        // and put in place at the end; any other is added to where it is.
        struct stat named {};
        bool exists = lstat(path_.c_str(), &named) == 0;
        if (!exists && errno != ENOENT) {
            return path_ + ": " + error_text(errno);
        }
        bool fresh = !exists || (S_ISREG(named.st_mode) && named.st_size == 0);
        try {
            if (!fresh) {
                store_ = std::make_unique<sqlite_store>(path_);
                return "";
            }
            if (name_of(path_).size() + SQLITE_SUFFIX > longest_name(directory_of(path_))) {
                return path_ + ": the name is too long for the files SQLite makes beside a "
                               "database (NAME-journal)";
            }
            // A directory of its own holds it and the journal SQLite makes beside it, so that
            // an interrupt removes both.
            std::string pattern = temporary_beside(path_);
            if (!cleanup_.create_directory(pattern)) {
                return path_ +
                       ": cannot create a temporary directory beside it: " + error_text(errno);
            }
            directory_ = pattern;
            temporary_ = directory_ + "/archive.sqlite";
            int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            mode_for(exists ? &named : nullptr));
            if (fd < 0) {
                int error = errno;
                abandon();
                return path_ + ": cannot create a temporary file beside it: " + error_text(error);
            }
            // SQLite's locks belong to its own descriptor: closing another one of the same
            // file would drop them.
            close(fd);
            store_options options;
            options.bulk = true;
            options.name = path_;
            store_ = std::make_unique<sqlite_store>(temporary_, options);
        } catch (const store_error& e) {
            abandon();
            return path_ + ": " + e.what();
        }
        return "";
    }

    std::string commit() override {
        if (!lost_.empty()) {
            abandon();
            return lost_;
        }
        try {
            store_->finish();
        } catch (const batch_lost& e) {
            if (!temporary_.empty()) {
                abandon();
                return e.what();
            }
            withdraw_batch(e.what());
        }
        store_.reset();
        if (temporary_.empty()) {
            return "";
        }
        // SQLite synced nothing while the file was its alone.
        int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        int failure = fd < 0 || fsync(fd) != 0 ? errno : 0;
        if (fd >= 0) {
            close(fd);
        }
        if (failure == 0 && rename(temporary_.c_str(), path_.c_str()) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            abandon();
            return path_ + ": cannot put the database in place: " + error_text(failure);
        }
        temporary_.clear();
        abandon();
        return "";
    }

    void abandon() override {
        store_.reset();
        if (!directory_.empty()) {
            cleanup_.remove_directory(directory_);
            directory_.clear();
            temporary_.clear();
        }
    }

    reader_options reading(const reader_options& given) const override {
        reader_options options = given;
        options.message_ids = false; // references are resolved by queries, across packets
        return options;
    }
    std::unique_ptr<packet_chunk> new_chunk() const override {
        return std::make_unique<message_chunk>();
    }
    std::unique_ptr<packet_handler> start_packet(const packet_place& place,
                                                 packet_chunk& out) override {
        return std::make_unique<message_gatherer>(place.in, chunk_limit_,
                                                  static_cast<message_chunk&>(out));
    }

    // A packet that cannot be stored is rolled back, and the rest of its chunks passed over.
    bool write(size_t, packet_chunk& chunk) override {
        auto& c = static_cast<message_chunk&>(chunk);
        if (!lost_.empty()) {
            return false;
        }
        if (!store_failure_.empty()) {
            return true;
        }
        try {
            if (c.packet) {
                store_->begin_packet(c.packet->facts, c.packet->path, c.packet->sha256);
                open_ = true;
            }
            for (const message& m : c.messages) {
                store_->add_message(m);
            }
        } catch (const batch_lost& e) {
            open_ = false;
            return batch_failed(e.what());
        } catch (const store_error& e) {
            store_failure_ = e.what();
            open_ = false;
        }
        return true;
    }

    // Commits the packet when it was read (a damaged one up to its damage), else leaves the
    // archive as it was before it.
    std::string end(size_t index, const packet_end& how) override {
        std::string failure = std::move(store_failure_);
        store_failure_.clear();
        if (open_) {
            open_ = false;
            try {
                if (how.keep && failure.empty()) {
                    if (store_->commit_packet()) {
                        batch_.clear();
                    } else {
                        batch_.push_back(index);
                    }
                } else {
                    store_->rollback_packet();
                }
            } catch (const batch_lost& e) {
                failure = e.what();
                batch_failed(failure);
            } catch (const store_error& e) {
                failure = e.what();
            }
        }
        // A packet that could not be stored is not in the archive, whatever its reading gave.
        if (failure.empty()) {
            return how.error;
        }
        return how.error.empty() ? failure : how.error + "; " + failure;
    }

    output_failure failure() const override { return {lost_}; }

    std::vector<withdrawn_packet> withdrawn() override { return std::exchange(withdrawn_, {}); }

  private:
    // The transaction went, and the packets stored in it since the last commit with it: in bulk
    // that is all of them, and the output has failed.
    bool batch_failed(const std::string& line) {
        if (!temporary_.empty()) {
            lost_ = line;
            return false;
        }
        withdraw_batch(line);
        return true;
    }

    void withdraw_batch(const std::string& line) {
        for (size_t index : batch_) {
            withdrawn_.push_back({index, line});
        }
        batch_.clear();
    }

    std::string path_;
    cleanup_files& cleanup_;
    size_t chunk_limit_;
    std::string directory_; // where a new database is made
    std::string temporary_; // the new database, until it is put in place
    std::unique_ptr<sqlite_store> store_;
    bool open_ = false;         // a packet's savepoint is open
    std::string store_failure_; // why the packet at hand could not be stored
    std::vector<size_t> batch_; // packets stored since the last commit
    std::vector<withdrawn_packet> withdrawn_;
    std::string lost_; // why the whole output failed
};

} // namespace

std::unique_ptr<output_format> make_sqlite_format(const format_settings& settings) {
    return std::make_unique<sqlite_format>(settings);
}

} // namespace exporter
