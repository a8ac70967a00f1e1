#include "sqlite_store.h"

#include "../iso_date.h"
#include "connection.h"
#include "export/text/utf8.h"
#include "schema.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace exporter {

namespace {

using sqlite::connection;
using sqlite::statement;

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
// here, to create it.
void check_path(const std::string& path) {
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
        return;
    }
    if (errno != ENOENT) {
        return;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
        throw store_error(std::string("cannot create the database (") + std::strerror(errno) + ")");
    }
    if (fd >= 0) {
        close(fd);
    }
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

int64_t checked_integer(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw store_error("a number is too large for the database");
    }
    return static_cast<int64_t>(value);
}

// Binds a date as the text the other formats write; `text` holds it until the statement runs.
void bind_date(statement& q, int index, const std::optional<packet_date>& date, std::string& text) {
    if (!date) {
        q.bind(index, std::optional<std::string>());
        return;
    }
    text = iso_date(*date).text();
    q.bind(index, text);
}

} // namespace

struct sqlite_store::state {
    std::string path;
    std::string imported_at = utc_now();
    connection db;
    bool packet_open = false;
    int64_t packet_id = 0;
    std::string date_text;
    statement find_packet{db, "SELECT id FROM packets WHERE sha256 = ?1"};
    // The triggers' work for a whole packet, each in one statement (see open()).
    statement unindex_packet{
        db, "INSERT INTO messages_fts (messages_fts, rowid, from_name, to_name, subject, text) "
            "SELECT 'delete', id, from_name, to_name, subject, text FROM messages "
            "WHERE packet_id = ?1"};
    statement index_packet{
        db, "INSERT INTO messages_fts (rowid, from_name, to_name, subject, text) "
            "SELECT id, from_name, to_name, subject, text FROM messages WHERE packet_id = ?1"};
    statement delete_packet{db, "DELETE FROM packets WHERE id = ?1"};
    statement insert_packet{db, "INSERT INTO packets (id, path, sha256, imported_at, bbs_name, "
                                "bbs_id, location, phone, packed_at, user_name, votes_skipped) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"};
    // A number listed twice keeps its first name, as the packet's own list does.
    statement insert_conference{
        db, "INSERT OR IGNORE INTO conferences (packet_id, number, name) VALUES (?1, ?2, ?3)"};
    statement insert_message{
        db, "INSERT INTO messages (packet_id, conference, conference_name, number, from_name, "
            "to_name, subject, date, date_utc, private, read, deleted, reference, "
            "message_id, in_reply_to, header_offset, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, datetime(?8), ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"};

    // The statements can be prepared only once the schema is there.
    state(const std::string& database_path, std::chrono::milliseconds busy_timeout)
        : path(database_path), db(open(database_path, busy_timeout)) {}

    static connection open(const std::string& path, std::chrono::milliseconds busy_timeout);

    // Rolls the open packet back, then throws `failure` in the words of a packet that failed.
    [[noreturn]] void abandon(const store_error& failure) {
        rollback();
        throw store_error("cannot be stored in " + path + ": " + failure.what());
    }

    void rollback() {
        packet_open = false;
        if (db.in_transaction()) {
            db.execute("ROLLBACK");
        }
    }
};

connection sqlite_store::state::open(const std::string& path,
                                     std::chrono::milliseconds busy_timeout) {
    check_path(path);
    connection db(path);
    if (db.read_only()) {
        throw store_error("the database is read-only");
    }
    // The triggers keep the full-text index in step with what people change by hand. Here they
    // would run once a message, and FTS5 writes out what it has gathered at the end of every
    // statement: the store indexes and unindexes a whole packet in one statement instead.
    db.disable_triggers();
    db.set_busy_timeout(static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(busy_timeout.count(), 0, INT_MAX)));
    db.execute("PRAGMA foreign_keys = ON");

    // The write lock is taken before looking, so that no other writer can change what is seen.
    db.execute("BEGIN IMMEDIATE");
    try {
        int64_t application_id = db.query_integer("PRAGMA application_id");
        int64_t version = db.query_integer("PRAGMA user_version");
        if (application_id == sqlite::APPLICATION_ID && version > sqlite::SCHEMA_VERSION) {
            throw store_error("made by a newer pakview-export (schema version " +
                              std::to_string(version) + "; this one knows " +
                              std::to_string(sqlite::SCHEMA_VERSION) + ")");
        }
        if (application_id != sqlite::APPLICATION_ID || version != sqlite::SCHEMA_VERSION) {
            // A file with nothing in it yet, ours to fill: a new one, or one whose creation
            // never committed.
            if (application_id != 0 || version != 0 ||
                db.query_integer("SELECT count(*) FROM sqlite_schema") != 0) {
                throw store_error("an SQLite database that pakview-export did not make");
            }
            sqlite::create_schema(db);
        }
        db.execute("COMMIT");
    } catch (const store_error&) {
        if (db.in_transaction()) {
            db.execute("ROLLBACK");
        }
        throw;
    }

    // WAL lets readers read while packets are stored. NORMAL syncs at checkpoints only: a power
    // cut may lose the last packets committed, never the database.
    if (db.query_text("PRAGMA journal_mode = WAL") != "wal") {
        throw store_error("cannot switch the database to WAL mode while another program has it "
                          "open");
    }
    // An 8 MiB page cache keeps memory the same for every size of packet; measured, a larger one
    // gains less than a tenth in speed.
    db.execute("PRAGMA synchronous = NORMAL;"
               "PRAGMA cache_size = -8192;"
               "PRAGMA journal_size_limit = 67108864;");
    return db;
}

sqlite_store::sqlite_store(const std::string& path, std::chrono::milliseconds busy_timeout)
    : state_(std::make_unique<state>(path, busy_timeout)) {}

sqlite_store::~sqlite_store() {
    try {
        state_->rollback();
    } catch (const store_error&) {
        // Closing the connection drops the transaction all the same.
    }
}

void sqlite_store::begin_packet(const packet_info& facts, const std::string& path,
                                const std::string& sha256) {
    state& s = *state_;
    if (s.packet_open) {
        throw std::logic_error("sqlite_store: begin_packet while a packet is open");
    }
    if (!is_sha256_hex(sha256)) {
        throw std::invalid_argument("sqlite_store: the SHA-256 is not 64 lowercase hex digits");
    }
    s.packet_open = true;
    try {
        s.db.execute("BEGIN IMMEDIATE");
        std::optional<int64_t> replaced;
        s.find_packet.bind(1, sha256);
        if (s.find_packet.step()) {
            replaced = s.find_packet.column_integer(0);
        }
        s.find_packet.reset();
        if (replaced) {
            // Its index entries first, while its messages are there to say what they are; the
            // cascade takes its conferences and messages.
            s.unindex_packet.bind(1, *replaced);
            s.unindex_packet.run();
            s.delete_packet.bind(1, *replaced);
            s.delete_packet.run();
        }

        std::string readable_path;
        append_utf8_repaired(readable_path, path);
        statement& p = s.insert_packet;
        p.bind(1, replaced); // a replaced packet keeps its id
        p.bind(2, readable_path);
        p.bind(3, sha256);
        p.bind(4, s.imported_at);
        p.bind(5, facts.bbs_name);
        p.bind(6, facts.bbs_id);
        p.bind(7, facts.location);
        p.bind(8, facts.phone);
        bind_date(p, 9, facts.packed_at, s.date_text);
        p.bind(10, facts.user_name);
        p.bind(11, checked_integer(facts.votes_skipped));
        p.run();
        s.packet_id = s.db.last_insert_id();

        for (const conference_name& c : facts.conferences) {
            s.insert_conference.bind(1, s.packet_id);
            s.insert_conference.bind(2, c.number);
            s.insert_conference.bind(3, c.name);
            s.insert_conference.run();
        }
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
        statement& q = s.insert_message;
        q.bind(1, s.packet_id);
        q.bind(2, m.conference);
        q.bind(3, m.conference_name);
        q.bind(4, m.number);
        q.bind(5, m.from);
        q.bind(6, m.to);
        q.bind(7, m.subject);
        bind_date(q, 8, m.date, s.date_text);
        q.bind(9, int64_t{m.is_private});
        q.bind(10, int64_t{m.is_read});
        q.bind(11, int64_t{m.is_deleted});
        q.bind(12, m.reference);
        q.bind(13, m.message_id);
        q.bind(14, m.in_reply_to);
        q.bind(15, checked_integer(m.offset));
        q.bind(16, m.text);
        q.run();
    } catch (const store_error& e) {
        s.abandon(e);
    }
}

void sqlite_store::commit_packet() {
    state& s = *state_;
    if (!s.packet_open) {
        throw std::logic_error("sqlite_store: commit_packet without a packet");
    }
    try {
        s.index_packet.bind(1, s.packet_id);
        s.index_packet.run();
        s.db.execute("COMMIT");
        s.packet_open = false;
    } catch (const store_error& e) {
        s.abandon(e);
    }
}

void sqlite_store::rollback_packet() {
    if (state_->packet_open) {
        state_->rollback();
    }
}

} // namespace exporter
