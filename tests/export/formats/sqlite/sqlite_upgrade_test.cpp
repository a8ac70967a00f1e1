// A database of schema version 1, as that version wrote it, upgraded in place when it is opened
// for writing: all of it, into the archive, or nothing at all.
#include "child_process.h"
#include "sqlite_fixture.h"

#include <sys/resource.h>

using namespace sqlite_fixture;
using exporter::sqlite_store;
using exporter::store_error;

#ifndef VERSION_1_DATABASE
#error "VERSION_1_DATABASE must name the SQL that makes a database of schema version 1"
#endif

namespace {

struct sqlite_upgrade_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";

    sqlite_upgrade_test() {
        cli_result made = sqlite3_cli(database, {".read " VERSION_1_DATABASE});
        EXPECT_EQ(made.status, 0) << made.output;
    }
};

TEST_F(sqlite_upgrade_test, an_upgrade_that_fails_leaves_version_1_untouched) {
    std::string before = read_file(database);
    // RLIMIT_FSIZE with SIGXFSZ ignored: the upgrade's writes fail as on a full disk.
    child_result result = run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit file_size{65536, 65536};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &file_size), 0);
        try {
            sqlite_store store(database.string());
            ADD_FAILURE() << "upgraded";
        } catch (const store_error& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("cannot write the database")) << e.what();
        }
    });
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_EQ(read_file(database), before);
    EXPECT_EQ(query(database, "PRAGMA user_version; SELECT count(*) FROM messages"), "1\n6\n");
}

TEST_F(sqlite_upgrade_test, version_1_rows_are_folded_into_the_archive_each_a_sighting) {
    std::string version_1_rows = query(database, "SELECT packet_id, header_offset FROM messages "
                                                 "ORDER BY packet_id, header_offset");
    { sqlite_store store(database.string()); }
    EXPECT_EQ(query(database, "PRAGMA user_version"), "2\n");
    EXPECT_EQ(query(database, "SELECT name FROM sqlite_schema WHERE name LIKE 'version_1%'"), "");
    // Packets keep their ids and the times they were imported; a board each.
    EXPECT_EQ(query(database, "SELECT p.id, b.board_key, p.path, p.imported_at FROM packets p "
                              "JOIN boards b ON b.id = p.board_id ORDER BY p.id"),
              "1|DEMO|/mail/DEMO-1.QWK|2025-01-02T03:04:05.678Z\n"
              "2|DEMO|/mail/DEMO-2.QWK|2025-01-02T03:04:05.678Z\n"
              "3|DEMO|/mail/DEMO.REP|2025-03-04T05:06:07.890Z\n"
              "4|OTHER|/mail/OTHER.QWK|2025-03-04T05:06:07.890Z\n");
    // Board DEMO's message 1 once, its whole copy kept; board OTHER's apart.
    EXPECT_EQ(query(database, "SELECT b.board_key, m.number, m.from_name, m.message_id, "
                              "(SELECT group_concat(s.packet_id) FROM sightings s WHERE "
                              "s.message = m.id) FROM messages m JOIN boards b ON b.id = "
                              "m.board_id ORDER BY 1, m.number, m.subject"),
              "DEMO||PAT READER||3\n"
              "DEMO|1|Christopher Montgomery-Smithson|<1.7@demo>|1,2\n"
              "DEMO|2|DANA CALLER||1\n"
              "DEMO|3|DANA CALLER||2\n"
              "OTHER|51|Christopher Montgomery-Smithson|<1.7@demo>|4\n");
    EXPECT_EQ(query(database, "SELECT packet_id, header_offset FROM packet_messages ORDER BY "
                              "packet_id, header_offset"),
              version_1_rows)
        << "the view gives version 1's rows";
    EXPECT_EQ(query(database, "SELECT b.board_key, c.number, c.name FROM conferences c JOIN "
                              "boards b ON b.id = c.board_id ORDER BY 1, 2"),
              "DEMO|0|Main\nDEMO|7|Modems and more\nOTHER|7|Modems\n")
        << "named by the latest packet";
    EXPECT_EQ(query(database, "SELECT count(*) FROM stale_pages"), "3\n");
    // What version 1 never knew is there, empty, for the packets to come.
    EXPECT_EQ(query(database, "SELECT count(*) FROM stale_boards; SELECT DISTINCT sysop FROM "
                              "packets; SELECT DISTINCT flowed FROM messages; SELECT count(*) "
                              "FROM board_files; SELECT count(*) FROM message_attachments"),
              "2\n\n0\n0\n0\n");
    EXPECT_EQ(matches(database, "modem"),
              query(database, "SELECT id FROM messages WHERE text LIKE '%modem%' ORDER BY id"));
    expect_sound(database);

    // It is an archive like any other from now on.
    {
        sqlite_store store(database.string());
        store_packet(store, facts("DEMO"), "/mail/DEMO-3.QWK", sha(5), {note(2, "x")});
    }
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages"), "6\n");
    expect_sound(database);
}

} // namespace
