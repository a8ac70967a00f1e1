// The little of SQLite's C interface that the store uses: a connection, its prepared
// statements, and SQLite's failures put in words for the user.
#pragma once

#include "store_error.h"

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace exporter::sqlite {

// An open database connection; closed with the object.
class connection {
  public:
    // Opens the file `path` (a name, never a URI) read-write, creating an empty file when there is
    // none; throws store_error.
    explicit connection(const std::string& path);
    ~connection();
    connection(connection&& other) noexcept;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    sqlite3* handle() const { return db_; }
    // Runs statements that return no rows we need; throws store_error.
    void execute(const char* sql);
    // The first column of the first row of `sql`, 0 when there is none; throws store_error.
    int64_t query_integer(const char* sql);
    // The text of the first column of the first row of `sql`, "" when there is none.
    std::string query_text(const char* sql);
    // True when SQLite could open the file for reading only.
    bool read_only() const;
    // The rowid of the last row inserted.
    int64_t last_insert_id() const;
    // True between BEGIN and the COMMIT or ROLLBACK that ends it (SQLite may end it itself).
    bool in_transaction() const;
    // Turns off the schema's triggers for this connection alone; throws store_error.
    void disable_triggers();
    // Makes failures that come of other connections' locks read "locked ... (waited N s)".
    void set_busy_timeout(int milliseconds);
    // The store_error that describes SQLite's result code `rc` on this connection.
    store_error failure(int rc) const;
    // Throws failure(rc).
    [[noreturn]] void fail(int rc) const;

  private:
    sqlite3* db_ = nullptr;
    int busy_timeout_ms_ = 0;
};

// A statement prepared once and run many times; its text arguments must outlive each step().
class statement {
  public:
    // Prepares `sql` (one statement) on `db`; throws store_error.
    statement(const connection& db, const char* sql);
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // Binds parameter `index` (1 for the first); a nullopt binds NULL. Throws store_error.
    void bind(int index, int64_t value);
    void bind(int index, const std::string& text);
    void bind(int index, const std::optional<int64_t>& value);
    void bind(int index, const std::optional<std::string>& text);
    // Text is read in place at the next step(): a temporary would be gone by then.
    void bind(int index, std::string&& text) = delete;
    void bind(int index, std::optional<std::string>&& text) = delete;
    // Runs the statement a step: true when a row is there to read. Throws store_error.
    bool step();
    int64_t column_integer(int column) const;
    std::string column_text(int column) const; // "" for NULL
    bool column_is_null(int column) const;
    std::optional<int64_t> column_optional_integer(int column) const;
    std::optional<std::string> column_optional_text(int column) const;
    // Ready to run again; its bindings stay until they are bound anew.
    void reset();
    // Runs a statement that gives no rows to its end, then resets it. Throws store_error.
    void run();

  private:
    const connection& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace exporter::sqlite
