// Databases the store must not write: each refused with a line that says why, and left byte for
// byte as it was, with nothing new beside it.
#include "child_process.h"
#include "sqlite_fixture.h"

#include <chrono>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace sqlite_fixture;
using exporter::sqlite_store;
using exporter::store_error;

namespace {

// Each test sets up a file or directory that the store must refuse or may take over, opens the
// store on it and compares the text of the store_error with the exact line expected. The fixture's
// helper turns the exception into a string, so that an empty string means the store opened. Bytes,
// directory listings or rows taken before the attempt are then compared with those after it. The
// permission cases open the store in a child process, and the lock test holds a write transaction
// on a second, raw SQLite connection.
struct sqlite_refusal_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";

    // The what() of the store_error that opening the database throws, "" when none is thrown.
    std::string refusal(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // The store lives only inside the try block, so a successful open is closed again before
        // the caller looks at the file. Only store_error is caught: another exception type fails
        // the test instead of passing for a refusal.
        try {
            sqlite_store store(database.string(), waiting(timeout));
        } catch (const store_error& e) {
            return e.what();
        }
        return "";
    }
};

// ASSERT_EQ returns from this helper alone, so after a failed command the calling test still runs
// on, with the failure recorded.
void make_with_cli(const fs::path& path, const std::string& sql) {
    ASSERT_EQ(sqlite3_cli(path, {sql}).status, 0) << sql;
}

TEST_F(sqlite_refusal_test, what_is_not_a_database_of_ours_is_refused_and_left_as_it_was) {
    struct refused {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    const refused cases[] = {
        {"a text file", [](const fs::path& p) { write_file(p, "From: someone\nmodem talk\n"); },
         "not an SQLite database"},
        {"a file shorter than an SQLite header", [](const fs::path& p) { write_file(p, "SQLite"); },
         "not an SQLite database"},
        {"another program's database",
         [](const fs::path& p) {
             make_with_cli(p, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')");
         },
         "an SQLite database that pakview-export did not make"},
        {"another program's empty database, marked as its own",
         [](const fs::path& p) { make_with_cli(p, "PRAGMA application_id = 42; VACUUM"); },
         "an SQLite database that pakview-export did not make"},
        {"another program's database in WAL mode",
         [](const fs::path& p) {
             // WAL mode is recorded in the database file itself, so merely reading such a file can
             // make SQLite create -wal and -shm files beside it. The comparison of directory
             // listings below would show them.
             make_with_cli(p, "PRAGMA journal_mode = WAL; CREATE TABLE notes (body TEXT)");
         },
         "an SQLite database that pakview-export did not make"},
        {"ours, of a newer schema",
         [](const fs::path& p) {
             { sqlite_store store(p.string()); }
             // The store that made the file is closed by now, and only the version is raised, from
             // 2 to 3, so nothing but the version can be the reason for the refusal.
             make_with_cli(p, "PRAGMA user_version = 3");
         },
         "made by a newer pakview-export (schema version 3; this one knows 2)"},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); },
         "not a regular file: a database has to be one"},
    };
    for (const refused& c : cases) {
        // The whole directory is made anew, because a case may leave files beside the database,
        // and the last one leaves a directory under its name.
        fs::remove_all(dir.path);
        fs::create_directory(dir.path);
        c.make(database);
        std::string tree = list_tree(dir.path);
        // A directory has no bytes to compare; for that case the listing alone shows that nothing
        // changed.
        std::string before = fs::is_regular_file(database) ? read_file(database) : "";
        EXPECT_EQ(refusal(), c.why) << c.name;
        EXPECT_EQ(list_tree(dir.path), tree) << c.name;
        if (fs::is_regular_file(database)) {
            EXPECT_EQ(read_file(database), before) << c.name;
        }
    }
}

// An empty file is what `mktemp` or `touch` leave; an empty database, what an interrupted
// creation leaves.
TEST_F(sqlite_refusal_test, an_empty_file_or_an_empty_database_becomes_ours) {
    // Creating and dropping a table leaves a valid SQLite file with no tables and an
    // application_id of 0. That is what parts it from the empty database marked 42, which is
    // refused above.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"an empty file", [&] { write_file(database, ""); }},
        {"an empty database", [&] { make_with_cli(database, "CREATE TABLE t (x); DROP TABLE t"); }},
        {"no file at all", [] {}},
    };
    for (const auto& [name, make] : cases) {
        fs::remove(database);
        make();
        EXPECT_EQ(refusal(), "") << name;
        EXPECT_EQ(query(database, "PRAGMA application_id; PRAGMA user_version; SELECT count(*) "
                                  "FROM messages"),
                  "1346456406\n2\n0\n")
            << name;
    }
}

// Root passes over permissions, so the store runs in a child that cannot, but for a file that
// nobody may write: that one is refused to root as well.
TEST_F(sqlite_refusal_test, a_database_that_cannot_be_written_is_refused_and_left_as_it_was) {
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1), {note(1, "modem")});
    }
    std::string before = read_file(database);
    struct unwritable {
        // The file permissions are applied to mail.sqlite in every case, even where the path to
        // open is another one; the directory permissions go to the directory that holds both.
        const char* name;
        fs::path path;
        fs::perms file;
        fs::perms directory;
        const char* why;
        bool as_root = false; // run with the test's own rights, root's in CI
    };
    // Root can open a file for writing whatever its mode bits say, so in the case run with the
    // test's own rights a failed open cannot be what gives the file away as read-only.
    const fs::perms everyone_read =
        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const unwritable cases[] = {
        {"a read-only file", database, fs::perms::owner_read, fs::perms::owner_all,
         "the database is read-only"},
        {"a file nobody may write, for root too", database, everyone_read, fs::perms::owner_all,
         "the database is read-only", true},
        {"a read-only directory", database, fs::perms::owner_read | fs::perms::owner_write,
         fs::perms::owner_read | fs::perms::owner_exec,
         "the database's directory is read-only, and SQLite needs to create files in it"},
        {"a new one in a read-only directory", dir / "new.sqlite", fs::perms::none,
         fs::perms::owner_read | fs::perms::owner_exec,
         "cannot create the database (Permission denied)"},
    };
    for (const unwritable& c : cases) {
        fs::permissions(database, c.file);
        fs::permissions(dir.path, c.directory);
        // Rights are dropped in the child so that the test process keeps its own for the cases
        // that follow. What fails in there reaches the parent through the exit status and the
        // console output.
        child_result result = run_in_child([&] {
            if (!c.as_root) {
                ASSERT_TRUE(drop_permission_override());
            }
            try {
                sqlite_store store(c.path.string());
                ADD_FAILURE() << "opened";
            } catch (const store_error& e) {
                EXPECT_EQ(std::string(e.what()), c.why);
            }
        });
        // Permissions come back before the checks: the last case leaves mail.sqlite unreadable,
        // and a directory that cannot be written could not be cleaned up.
        fs::permissions(dir.path, fs::perms::owner_all);
        fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(result.status, 0) << c.name << "\n" << result.console;
        EXPECT_EQ(read_file(database), before) << c.name;
        EXPECT_EQ(list_tree(dir.path), "mail.sqlite\n") << c.name;
    }
}

TEST_F(sqlite_refusal_test, a_database_another_writer_holds_is_refused_after_the_wait) {
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1), {note(1, "modem")});
    }
    std::string rows = stored_rows(database);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, and the DELETE stays uncommitted, so the rows
    // must still be there after the ROLLBACK.
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM packets", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const std::string locked = "the database is locked by another program (waited 0.3 s)";

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(std::chrono::milliseconds(300)), locked);
    // Only the lower bound is checked, since a busy machine may take longer than the 300 ms asked
    // for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Locked after the store has opened it: the packet fails, the store stays usable.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    // An open store without a packet must not hold the write lock, or the BEGIN IMMEDIATE that
    // follows would fail: the other connection has no timeout set and does not wait.
    sqlite_store store(database.string(), waiting(std::chrono::milliseconds(300)));
    ASSERT_EQ(
        sqlite3_exec(other, "BEGIN IMMEDIATE; DELETE FROM packets", nullptr, nullptr, nullptr),
        SQLITE_OK);
    try {
        store.begin_packet(facts("TWO"), "TWO.QWK", sha(2));
        ADD_FAILURE() << "began";
    } catch (const store_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot be stored in " + database.string() + ": " + locked);
    }
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(stored_rows(database), rows);
    // The same store takes the same packet once the lock is gone, so the failed begin_packet
    // cannot have left a packet open.
    store_packet(store, facts("TWO"), "TWO.QWK", sha(2), {note(1, "modem")});
    // The store is still alive here, so finish() has to commit the packet before another process
    // can count it.
    store.finish();
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets"), "2\n");
}

} // namespace
