#include "connection.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace exporter::sqlite {

namespace {

std::string system_error_text(int error) {
    return error == 0 ? std::string() : std::string(" (") + std::strerror(error) + ")";
}

// SQLite's own messages where they are clear to a user, better words where they are not.
std::string describe(sqlite3* db, int rc, int busy_timeout_ms) {
    // SQLite records the system's error only for these two, so it is stale for the others; even
    // for them it is the errno of the moment, which later calls may have reset.
    int error = db != nullptr && ((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN)
                    ? sqlite3_system_errno(db)
                    : 0;
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the database is locked by another program (waited " +
               std::to_string(busy_timeout_ms / 1000) + "." +
               std::to_string(busy_timeout_ms % 1000 / 100) + " s)";
    case SQLITE_FULL:
        return "the disk is full";
    case SQLITE_IOERR:
        if (error == ENOSPC || error == EDQUOT) {
            return "the disk is full";
        }
        if (rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ) {
            return "cannot read the database" + system_error_text(error);
        }
        if (rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_FSYNC || rc == SQLITE_IOERR_TRUNCATE) {
            return "cannot write the database" + system_error_text(error);
        }
        return "input/output error on the database" + system_error_text(error);
    case SQLITE_READONLY:
        if (rc == SQLITE_READONLY_DIRECTORY) {
            return "the database's directory is read-only, and SQLite needs to create files in "
                   "it";
        }
        if (rc == SQLITE_READONLY_CANTINIT || rc == SQLITE_READONLY_CANTLOCK) {
            return "cannot write the database's -shm file";
        }
        return "the database is read-only";
    case SQLITE_CANTOPEN:
        return "cannot open the database or create its files beside it" + system_error_text(error);
    case SQLITE_NOTADB:
        return "not an SQLite database";
    case SQLITE_CORRUPT:
        return "the database is damaged";
    case SQLITE_NOMEM:
        return "out of memory";
    case SQLITE_TOOBIG:
        return "a message is too large for the database";
    default:
        return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
}

// A sort (of an index being made) keeps this many pages in memory before it writes a run out;
// SQLite's 250 would be 8 MiB of 32 KiB pages. To be set before SQLite starts, once.
constexpr int SORT_RUN_PAGES = 32;

void configure_sqlite() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_PMASZ, SORT_RUN_PAGES);
        // Counting its memory makes every allocation of SQLite's take a lock; nothing here asks.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    });
}

} // namespace

connection::connection(const std::string& path) {
    configure_sqlite();
    // SQLite reads "file:..." as a URI and ":memory:" or "" as no file at all, whatever the
    // flags say when it is built to take URIs; "./" before a relative name keeps every name a
    // file's name.
    std::string name = path.empty() || path[0] == '/' ? path : "./" + path;
    int rc = sqlite3_open_v2(name.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE |
                                 SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string why = describe(db_, rc, 0);
        sqlite3_close(db_);
        db_ = nullptr;
        throw store_error(why);
    }
}

connection::connection(connection&& other) noexcept
    : db_(other.db_), busy_timeout_ms_(other.busy_timeout_ms_) {
    other.db_ = nullptr;
}

connection::~connection() {
    sqlite3_close(db_);
}

void connection::execute(const char* sql) {
    // Statement by statement rather than sqlite3_exec, so that the system's error is read
    // before finalizing clears it.
    while (*sql != '\0') {
        sqlite3_stmt* stmt = nullptr;
        const char* rest = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, &rest);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        sql = rest;
        if (stmt == nullptr) { // blanks or a comment
            continue;
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            std::string why = describe(db_, rc, busy_timeout_ms_);
            sqlite3_finalize(stmt);
            throw store_error(why);
        }
        sqlite3_finalize(stmt);
    }
}

int64_t connection::query_integer(const char* sql) {
    statement query(*this, sql);
    return query.step() ? query.column_integer(0) : 0;
}

std::string connection::query_text(const char* sql) {
    statement query(*this, sql);
    if (!query.step()) {
        return "";
    }
    return query.column_text(0);
}

bool connection::read_only() const {
    return sqlite3_db_readonly(db_, "main") == 1;
}

int64_t connection::last_insert_id() const {
    return sqlite3_last_insert_rowid(db_);
}

bool connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

void connection::disable_triggers() {
    int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc);
    }
}

void connection::set_busy_timeout(int milliseconds) {
    busy_timeout_ms_ = milliseconds;
    sqlite3_busy_timeout(db_, milliseconds);
}

store_error connection::failure(int rc) const {
    return store_error(describe(db_, rc, busy_timeout_ms_));
}

void connection::fail(int rc) const {
    throw failure(rc);
}

statement::statement(const connection& db, const char* sql) : db_(db) {
    int rc = sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        db.fail(rc);
    }
}

statement::~statement() {
    sqlite3_finalize(stmt_);
}

void statement::bind(int index, int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) {
        db_.fail(rc);
    }
}

void statement::bind(int index, const std::string& text) {
    // No destructor: SQLite reads the text in place, during the step that follows.
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), nullptr, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        db_.fail(rc);
    }
}

void statement::bind(int index, const std::optional<int64_t>& value) {
    if (value) {
        bind(index, *value);
    } else if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) {
        db_.fail(rc);
    }
}

void statement::bind(int index, const std::optional<std::string>& text) {
    if (text) {
        bind(index, *text);
    } else if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) {
        db_.fail(rc);
    }
}

bool statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Described before the reset, which clears the system's error; reset so that it can run
    // again.
    store_error failure = db_.failure(rc);
    sqlite3_reset(stmt_);
    throw failure;
}

int64_t statement::column_integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string statement::column_text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                           : std::string();
}

bool statement::column_is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<int64_t> statement::column_optional_integer(int column) const {
    if (column_is_null(column)) {
        return std::nullopt;
    }
    return column_integer(column);
}

std::optional<std::string> statement::column_optional_text(int column) const {
    if (column_is_null(column)) {
        return std::nullopt;
    }
    return column_text(column);
}

void statement::reset() {
    sqlite3_reset(stmt_);
}

void statement::run() {
    while (step()) {
    }
    reset();
}

} // namespace exporter::sqlite
