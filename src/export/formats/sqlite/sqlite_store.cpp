#include "sqlite_store.h"

#include "archive_writer.h"
#include "connection.h"
#include "schema.h"
#include "version_1.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

using sqlite::connection;

// Every run's packets carry the same time, so that "the last import" is one value to look for.
std::string utc_now() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

// SQLite opens whatever it is given and creates what is missing; this says what is wrong in
// better words than it can. Closing a descriptor of the database would drop the locks that
// other connections of this process hold on it, so only a file that is not there yet is opened
// here, to create it. True when it was created here.
bool check_path(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            throw store_error("not a regular file: a database has to be one");
        }
        // Root may write any file, so SQLite would open this one read-write: a file that nobody
        // may write was made read-only on purpose, and root's runs leave it so too.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            throw store_error("the database is read-only");
        }
        return false;
    }
    if (errno != ENOENT) {
        return false;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
        throw store_error(std::string("cannot create the database (") + std::strerror(errno) + ")");
    }
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

bool is_sha256_hex(const std::string& text) {
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool empty_file(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && status.st_size == 0;
}

// SQLite's own temporary files (a statement's journal, the runs of a sort that makes an index)
// go beside the database, on the disk that has to hold it anyway, rather than in TMPDIR, which
// may be a small memory file system.
void keep_temporary_files_beside(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    setenv("SQLITE_TMPDIR", directory.c_str(), 1);
}

// Large pages make fewer, fuller b-tree levels: a bulk load takes about half the time it takes
// with SQLite's 4 KiB.
constexpr const char* PAGE_SIZE = "PRAGMA page_size = 32768";

// Checks the marks and makes the schema where there is none, in the transaction the caller
// began; a database of schema version 1 is upgraded.
void prepare_schema(connection& db, bool reading_indexes) {
    int64_t application_id = db.query_integer("PRAGMA application_id");
    int64_t version = db.query_integer("PRAGMA user_version");
    if (application_id == sqlite::APPLICATION_ID && version > sqlite::SCHEMA_VERSION) {
        throw store_error("made by a newer pakview-export (schema version " +
                          std::to_string(version) + "; this one knows " +
                          std::to_string(sqlite::SCHEMA_VERSION) + ")");
    }
    if (application_id == sqlite::APPLICATION_ID && version == sqlite::SCHEMA_VERSION) {
        if (reading_indexes) {
            sqlite::create_reading_indexes(db); // when someone dropped one
        }
        return;
    }
    if (application_id == sqlite::APPLICATION_ID && version == 1) {
        sqlite::upgrade_from_version_1(db);
        return;
    }
    // A file with nothing in it yet, ours to fill: a new one, or one whose creation never
    // committed.
    if (application_id != 0 || version != 0 ||
        db.query_integer("SELECT count(*) FROM sqlite_schema") != 0) {
        throw store_error("an SQLite database that pakview-export did not make");
    }
    sqlite::create_schema(db);
    if (reading_indexes) {
        sqlite::create_reading_indexes(db);
    }
}

} // namespace

struct sqlite_store::state {
    std::string path;
    store_options options;
    std::string imported_at = utc_now();
    connection db;
    archive_writer writer;
    bool in_batch = false; // a transaction is open
    std::chrono::steady_clock::time_point batch_start;
    bool packet_open = false;
    // The open packet began the transaction, so rolling that back undoes the packet alone: no
    // savepoint, whose journal would hold a copy of every page of the archive the packet
    // changes (most of the time a large archive takes to add a packet).
    bool packet_is_batch = false;

    state(const std::string& database_path, const store_options& given)
        : path(given.name.empty() ? database_path : given.name), options(given),
          db(open(database_path, given)), writer(db, !given.bulk) {
        in_batch = options.bulk;
    }

    static connection open(const std::string& path, const store_options& options);
    static connection open_existing(const std::string& path, const store_options& options);
    static connection open_bulk(const std::string& path, const store_options& options);

    // True when it began one.
    bool begin_batch() {
        if (in_batch) {
            return false;
        }
        db.execute("BEGIN IMMEDIATE");
        in_batch = true;
        batch_start = std::chrono::steady_clock::now();
        return true;
    }

    // Undoes the open packet. False when the transaction around it went too (SQLite ends it by
    // itself after some failures, a full disk among them).
    bool rollback() {
        packet_open = false;
        writer.forget();
        if (!db.in_transaction()) {
            in_batch = false;
            return false;
        }
        try {
            if (packet_is_batch) {
                in_batch = false;
                db.execute("ROLLBACK");
            } else {
                db.execute("ROLLBACK TO packet; RELEASE packet");
            }
            return true;
        } catch (const store_error&) {
            try {
                db.execute("ROLLBACK");
            } catch (const store_error&) {
                // Closing the connection drops it all the same.
            }
            in_batch = false;
            return false;
        }
    }

    // Rolls the open packet back, then throws `failure` in the words of a packet that failed.
    [[noreturn]] void abandon(const store_error& failure) {
        std::string line = "cannot be stored in " + path + ": " + failure.what();
        if (!rollback()) {
            throw batch_lost(line);
        }
        throw store_error(line);
    }

    void commit() {
        try {
            db.execute("COMMIT");
            in_batch = false;
        } catch (const store_error& e) {
            if (db.in_transaction()) {
                try {
                    db.execute("ROLLBACK");
                } catch (const store_error&) {
                }
            }
            in_batch = false;
            throw batch_lost("cannot be stored in " + path + ": " + e.what());
        }
    }
};

connection sqlite_store::state::open(const std::string& path, const store_options& options) {
    keep_temporary_files_beside(path);
    return options.bulk ? open_bulk(path, options) : open_existing(path, options);
}

connection sqlite_store::state::open_existing(const std::string& path,
                                              const store_options& options) {
    bool created = check_path(path);
    try {
        connection db(path);
        if (db.read_only()) {
            throw store_error("the database is read-only");
        }
        // The triggers keep the full-text index in step with what people change by hand. Here
        // they would run once a message, and FTS5 writes out what it has gathered at the end of
        // every statement: the store indexes a whole packet in one statement instead.
        db.disable_triggers();
        db.set_busy_timeout(static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(options.busy_timeout.count(), 0, INT_MAX)));
        if (empty_file(path)) {
            db.execute(PAGE_SIZE);
        }
        // The write lock is taken before looking, so that no other writer can change what is
        // seen; an upgrade is all done or not at all.
        db.execute("BEGIN IMMEDIATE");
        try {
            prepare_schema(db, true);
            db.execute("COMMIT");
        } catch (const store_error&) {
            if (db.in_transaction()) {
                db.execute("ROLLBACK");
            }
            throw;
        }

        // WAL lets readers read while packets are stored. NORMAL syncs at checkpoints only: a
        // power cut may lose the last packets committed, never the database.
        if (db.query_text("PRAGMA journal_mode = WAL") != "wal") {
            throw store_error("cannot switch the database to WAL mode while another program has "
                              "it open");
        }
        // An 8 MiB page cache keeps memory the same for every size of archive.
        db.execute("PRAGMA synchronous = NORMAL;"
                   "PRAGMA cache_size = -8192;"
                   "PRAGMA journal_size_limit = 67108864;");
        return db;
    } catch (...) {
        if (created && empty_file(path)) {
            // Nothing of this run's making is left where it could not be made a database.
            unlink(path.c_str());
        }
        throw;
    }
}

connection sqlite_store::state::open_bulk(const std::string& path, const store_options&) {
    if (!empty_file(path)) {
        throw std::logic_error("sqlite_store: a bulk load needs an empty file");
    }
    connection db(path);
    db.disable_triggers();
    // Nobody else knows of the file, and it is thrown away unless the load ends well: nothing
    // need be synced until it is done. The journal holds only pages that were there when the
    // transaction began, which in a new file are next to none; it stays a file (not in memory)
    // so that a savepoint's copies of pages spill to disk.
    db.execute(PAGE_SIZE);
    db.execute("PRAGMA synchronous = OFF;"
               "PRAGMA cache_size = -4096;");
    db.execute("BEGIN IMMEDIATE");
    prepare_schema(db, false);
    return db;
}

sqlite_store::sqlite_store(const std::string& path, const store_options& options)
    : state_(std::make_unique<state>(path, options)) {}

sqlite_store::~sqlite_store() {
    state& s = *state_;
    try {
        if (s.packet_open) {
            s.rollback();
        }
        if (!s.options.bulk && s.in_batch) {
            s.commit();
        }
    } catch (const store_error&) {
        // Closing the connection drops the transaction all the same.
    }
}

void sqlite_store::begin_packet(const packet_info& facts, const std::string& path,
                                const std::string& sha256,
                                const std::vector<board_file>& board_files) {
    state& s = *state_;
    if (s.packet_open) {
        throw std::logic_error("sqlite_store: begin_packet while a packet is open");
    }
    if (!is_sha256_hex(sha256)) {
        throw std::invalid_argument("sqlite_store: the SHA-256 is not 64 lowercase hex digits");
    }
    try {
        s.packet_is_batch = s.begin_batch();
    } catch (const store_error& e) {
        throw store_error("cannot be stored in " + s.path + ": " + e.what());
    }
    s.packet_open = true;
    try {
        if (!s.packet_is_batch) {
            s.db.execute("SAVEPOINT packet");
        }
        s.writer.begin_packet(facts, board_files, path, sha256, s.imported_at);
    } catch (const store_error& e) {
        s.abandon(e);
    }
}

void sqlite_store::add_message(const message& m) {
    state& s = *state_;
    if (!s.packet_open) {
        throw std::logic_error("sqlite_store: add_message without a packet");
    }
    try {
        s.writer.add(m);
    } catch (const store_error& e) {
        s.abandon(e);
    }
}

bool sqlite_store::commit_packet() {
    state& s = *state_;
    if (!s.packet_open) {
        throw std::logic_error("sqlite_store: commit_packet without a packet");
    }
    try {
        s.writer.end_packet();
        if (!s.packet_is_batch) {
            s.db.execute("RELEASE packet");
        }
        s.packet_open = false;
    } catch (const store_error& e) {
        s.abandon(e);
    }
    if (s.options.bulk || std::chrono::steady_clock::now() - s.batch_start < s.options.batch) {
        return false;
    }
    s.commit();
    return true;
}

void sqlite_store::rollback_packet() {
    state& s = *state_;
    if (s.packet_open && !s.rollback()) {
        throw batch_lost("cannot be stored in " + s.path + ": the transaction was rolled back");
    }
}

void sqlite_store::finish() {
    state& s = *state_;
    if (s.packet_open) {
        rollback_packet();
    }
    if (!s.in_batch) {
        return;
    }
    if (s.options.bulk) {
        try {
            // FTS5 writes out the terms it holds at a savepoint; then the sorter that makes the
            // indexes has the memory, with half of the page cache's.
            s.db.execute(
                "SAVEPOINT flush; RELEASE flush; PRAGMA cache_size = -1024; PRAGMA shrink_memory");
            sqlite::create_reading_indexes(s.db);
            mark_every_page_stale(s.db);
        } catch (const store_error& e) {
            try {
                s.db.execute("ROLLBACK");
            } catch (const store_error&) {
            }
            s.in_batch = false;
            throw batch_lost("cannot be stored in " + s.path + ": " + e.what());
        }
    }
    s.commit();
    if (s.options.bulk) {
        // Readers may read while later runs add packets.
        if (s.db.query_text("PRAGMA journal_mode = WAL") != "wal") {
            throw batch_lost("cannot be stored in " + s.path + ": cannot switch it to WAL mode");
        }
    }
}

} // namespace exporter
