#include "sqlite_format.h"

#include "../error_text.h"
#include "../input_digest.h"
#include "../temporary_name.h"
#include "sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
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
        std::vector<board_file> board_files;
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
        out_.packet = message_chunk::packet_row{facts, facts.board_files, std::move(path_),
                                                std::move(sha256_)};
        out_.bytes += sizeof(message_chunk::packet_row);
        for (const board_file& f : facts.board_files) {
            out_.bytes += f.name.size() + f.text.size();
        }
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
    sqlite_format(const sqlite_format&) = delete;
    sqlite_format& operator=(const sqlite_format&) = delete;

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
                start_worker();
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
        start_worker();
        return "";
    }

    std::string commit() override {
        stop_worker();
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
        stop_worker();
        store_.reset();
        if (!directory_.empty()) {
            cleanup_.remove_directory(directory_);
            directory_.clear();
            temporary_.clear();
        }
    }

    bool keeps_boards() const override { return true; }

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

    // The chunk goes to the store's thread, which takes it as it comes; the job goes on
    // reading. At most two chunks wait, so that memory stays bounded.
    bool write(size_t index, packet_chunk& chunk) override {
        auto& c = static_cast<message_chunk&>(chunk);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || waiting_chunks_ < 2; });
        if (failed_) {
            return false;
        }
        std::unique_ptr<message_chunk> taken;
        if (spare_.empty()) {
            taken = std::make_unique<message_chunk>();
        } else {
            taken = std::move(spare_.back());
            spare_.pop_back();
        }
        // The job keeps the room of a chunk that was stored, not of this one.
        std::swap(taken->messages, c.messages);
        taken->packet = std::move(c.packet);
        taken->bytes = c.bytes;
        tasks_.push_back({index, std::move(taken), std::nullopt});
        ++waiting_chunks_;
        changed_.notify_all();
        return true;
    }

    // Waits for the packet's chunks to be stored, then ends it.
    std::string end(size_t index, const packet_end& how) override {
        std::unique_lock lock(mutex_);
        tasks_.push_back({index, nullptr, how});
        changed_.notify_all();
        changed_.wait(lock, [&] { return ended_.has_value(); });
        std::string line = std::move(*ended_);
        ended_.reset();
        return line;
    }

    output_failure failure() const override {
        std::lock_guard lock(mutex_);
        return {lost_};
    }

    std::vector<withdrawn_packet> withdrawn() override {
        std::lock_guard lock(mutex_);
        return std::exchange(withdrawn_, {});
    }

  private:
    struct task {
        size_t index;
        std::unique_ptr<message_chunk> chunk; // a part of the packet, or none: its end
        std::optional<packet_end> end;
    };

    void start_worker() {
        worker_ = std::thread([this] { work(); });
    }

    void stop_worker() {
        if (!worker_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        worker_.join();
    }

    // The store's thread: the tasks in the order they came, until there are none and the run
    // is over.
    void work() {
        for (;;) {
            task t;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) {
                    return;
                }
                t = std::move(tasks_.front());
                tasks_.pop_front();
            }
            if (t.chunk) {
                bool stored = false;
                try {
                    stored = store_chunk(*t.chunk);
                } catch (const std::exception& e) {
                    lose(path_ + ": " + e.what());
                }
                t.chunk->clear();
                std::lock_guard lock(mutex_);
                spare_.push_back(std::move(t.chunk));
                --waiting_chunks_;
                failed_ = failed_ || !stored;
                changed_.notify_all();
            } else {
                std::string line;
                try {
                    line = end_packet(t.index, *t.end);
                } catch (const std::exception& e) {
                    line = e.what();
                    lose(path_ + ": " + line);
                }
                std::lock_guard lock(mutex_);
                ended_ = std::move(line);
                changed_.notify_all();
            }
        }
    }

    // A packet that cannot be stored is rolled back, and the rest of its chunks passed over.
    bool store_chunk(message_chunk& c) {
        if (failed()) {
            return false;
        }
        if (!store_failure_.empty()) {
            return true;
        }
        try {
            if (c.packet) {
                store_->begin_packet(c.packet->facts, c.packet->path, c.packet->sha256,
                                     c.packet->board_files);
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
    std::string end_packet(size_t index, const packet_end& how) {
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

    // The transaction went, and the packets stored in it since the last commit with it: in bulk
    // that is all of them, and the output has failed.
    bool batch_failed(const std::string& line) {
        if (!temporary_.empty()) {
            lose(line);
            return false;
        }
        withdraw_batch(line);
        return true;
    }

    // The output failed: nothing more is stored.
    void lose(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (lost_.empty()) {
            lost_ = line;
        }
        failed_ = true;
        changed_.notify_all();
    }

    void withdraw_batch(const std::string& line) {
        std::lock_guard lock(mutex_);
        for (size_t index : batch_) {
            withdrawn_.push_back({index, line});
        }
        batch_.clear();
    }

    bool failed() {
        std::lock_guard lock(mutex_);
        return !lost_.empty();
    }

    std::string path_;
    cleanup_files& cleanup_;
    size_t chunk_limit_;
    std::string directory_; // where a new database is made
    std::string temporary_; // the new database, until it is put in place
    std::unique_ptr<sqlite_store> store_;
    bool open_ = false;         // a packet is open
    std::string store_failure_; // why the packet at hand could not be stored
    std::vector<size_t> batch_; // packets stored since the last commit
    std::vector<withdrawn_packet> withdrawn_;
    std::string lost_; // why the whole output failed

    // Between the in-order side and the store's thread.
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<task> tasks_;
    size_t waiting_chunks_ = 0;
    std::vector<std::unique_ptr<message_chunk>> spare_; // stored chunks, their room kept
    std::optional<std::string> ended_;                  // the line of the packet that ended
    bool failed_ = false;                               // the output failed
    bool stopping_ = false;
};

} // namespace

std::unique_ptr<output_format> make_sqlite_format(const format_settings& settings) {
    return std::make_unique<sqlite_format>(settings);
}

} // namespace exporter
