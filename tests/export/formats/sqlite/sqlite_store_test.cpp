// The SQLite store's content: every field where it belongs, a full-text index in step with the
// messages however they change, packets replaced rather than doubled, and rollbacks that leave
// no trace. The database is read back through the sqlite3 program, as its users read it.
#include "packet_dates.h"
#include "sqlite_fixture.h"

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sqlite3.h>
#include <sstream>

using namespace sqlite_fixture;
using exporter::sqlite_store;
using exporter::store_error;
using nlohmann::json;

namespace {

// The tests write packets through sqlite_store, close it by leaving its scope, and then check the
// file with queries run by the separate sqlite3 program. Closing commits the packets still
// pending, so the inner blocks around the stores are part of the order the tests need. Each test
// has a directory and a database of its own. Rows are read as JSON where NULL has to be told from
// an empty string, and as plain text elsewhere. The later tests reopen the same file to check
// replacement, rollback and the state of the full-text index.
struct sqlite_store_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";

    // The JSON mode gives an array with one object per row, keyed by column name, so a renamed
    // column shows up as a missing key. If the command fails, its output is reported before the
    // parser gets to it.
    json rows_as_json(const std::string& sql) {
        cli_result result = sqlite3_cli(database, {".mode json", sql});
        EXPECT_EQ(result.status, 0) << result.output;
        return json::parse(result.output);
    }
};

TEST_F(sqlite_store_test, every_field_reads_back_in_its_column) {
    packet_facts f = facts("DEMOBBS");
    f.conferences.push_back({7, "a second name for 7"});
    message full = note(1, "Grüße ░▒▓ \"quoted\"\nline two\ttab");
    full.from = "Zoë O'Brien";
    full.to = "Ada";
    full.subject = "it's 100%";
    full.date = date_of("2026-01-16T03:05:15-08:00");
    full.is_private = true;
    full.is_deleted = true;
    full.reference = 7701;
    full.message_id = "<1.7@demo.example>";
    full.in_reply_to = "<0.7@demo.example>";
    full.sender_net_addr = "zoe@demo.example";
    full.offset = 9856;
    message empty = note(2, "");
    // Absent and empty are different things here: the optional fields that are reset must come
    // back as NULL, while the empty text must come back as an empty string.
    empty.conference.reset();
    empty.conference_name = "";
    empty.number.reset();
    empty.date.reset();
    empty.is_read = true;
    empty.from = empty.to = empty.subject = "";
    message odd_zone = note(3, "x");
    // No time zone is 99 hours off, so no UTC time can be derived from this date, but the date as
    // written must still be kept.
    odd_zone.date = date_of("1999-12-31T23:59:00+99:99");
    message utc = note(4, "y");
    utc.date = date_of("1999-12-31T23:59:00Z");
    {
        sqlite_store store(database.string());
        store_packet(store, f, "/in/DEMOBBS.QWK", sha(1), {full, empty, odd_zone, utc});
        // The second packet goes through the same store, so that both belong to one run, and it
        // lacks the id, the date and the conferences that the first one has.
        packet_facts bare = facts("REPLY");
        bare.bbs_id.reset();
        bare.packed_at.reset();
        bare.conferences.clear();
        store_packet(store, bare, std::string("/in/bad\xFF.REP"), sha(2), {});
    }

    json boards = rows_as_json("SELECT * FROM boards ORDER BY id");
    // ASSERT rather than EXPECT, because the rows are indexed below and have to exist.
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0]["board_key"], "DEMOBBS");
    EXPECT_EQ(boards[0]["bbs_name"], "The DEMOBBS Board");
    EXPECT_EQ(boards[0]["bbs_id"], "DEMOBBS");
    EXPECT_EQ(boards[0]["location"], "Springfield");
    EXPECT_EQ(boards[0]["first_packed_at"], "1994-05-06T07:08:09");
    EXPECT_EQ(boards[0]["last_packed_at"], "1994-05-06T07:08:09");
    EXPECT_EQ(boards[1]["board_key"], "THE REPLY BOARD") << "no id: the name, in upper case";
    EXPECT_TRUE(boards[1]["first_packed_at"].is_null());

    json packets = rows_as_json("SELECT * FROM packets ORDER BY id");
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]["board_id"], boards[0]["id"]);
    EXPECT_EQ(packets[0]["path"], "/in/DEMOBBS.QWK");
    EXPECT_EQ(packets[0]["sha256"], sha(1));
    EXPECT_EQ(packets[0]["bbs_name"], "The DEMOBBS Board");
    EXPECT_EQ(packets[0]["bbs_id"], "DEMOBBS");
    EXPECT_EQ(packets[0]["location"], "Springfield");
    EXPECT_EQ(packets[0]["phone"], "555-0100");
    EXPECT_EQ(packets[0]["packed_at"], "1994-05-06T07:08:09");
    EXPECT_EQ(packets[0]["user_name"], "PAT READER");
    EXPECT_EQ(packets[0]["votes_skipped"], 2);
    // The time of the run cannot be known beforehand, so only its form is checked: UTC with
    // milliseconds.
    std::string imported_at = packets[0]["imported_at"];
    EXPECT_TRUE(std::regex_match(
        imported_at,
        std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z")))
        << imported_at;
    EXPECT_EQ(packets[1]["imported_at"], imported_at) << "one run, one time";
    EXPECT_EQ(packets[1]["board_id"], boards[1]["id"]);
    EXPECT_TRUE(packets[1]["bbs_id"].is_null());
    EXPECT_TRUE(packets[1]["packed_at"].is_null());
    EXPECT_EQ(packets[1]["path"], "/in/bad\xEF\xBF\xBD.REP") << "invalid UTF-8 repaired";

    // A number listed twice keeps its first name; the board's conferences are named by them,
    // and a conference that a message is in but no list names is there too, unnamed.
    EXPECT_EQ(query(database, "SELECT * FROM packet_conferences"), "1|0|Main\n1|7|Modems\n");
    EXPECT_EQ(query(database, "SELECT board_id, number, name FROM conferences"),
              "1|0|Main\n1|7|Modems\n");

    // With the numbers absent, 1, 3 and 4, this order puts empty at index 0, full at 1, odd_zone
    // at 2 and utc at 3.
    json messages = rows_as_json("SELECT * FROM messages ORDER BY number");
    ASSERT_EQ(messages.size(), 4u);
    json& m = messages[1];
    EXPECT_EQ(m["board_id"], boards[0]["id"]);
    EXPECT_EQ(m["conference"], 7);
    EXPECT_EQ(m["conference_name"], "Modems");
    EXPECT_EQ(m["number"], 1);
    EXPECT_EQ(m["from_name"], full.from);
    EXPECT_EQ(m["to_name"], "Ada");
    EXPECT_EQ(m["subject"], full.subject);
    EXPECT_EQ(m["date"], "2026-01-16T03:05:15-08:00");
    // 03:05:15 at eight hours behind UTC is 11:05:15 UTC. The minute and month columns checked
    // below are cut from the local date instead, so near midnight they can name another day or
    // month than this one.
    EXPECT_EQ(m["date_utc"], "2026-01-16 11:05:15");
    EXPECT_EQ(m["private"], 1);
    EXPECT_EQ(m["read"], 0);
    EXPECT_EQ(m["deleted"], 1);
    EXPECT_EQ(m["reference"], 7701);
    EXPECT_EQ(m["message_id"], "<1.7@demo.example>");
    EXPECT_EQ(m["in_reply_to"], "<0.7@demo.example>");
    EXPECT_EQ(m["sender_address"], "zoe@demo.example");
    EXPECT_EQ(m["text"], full.text);
    // The name in lower case, with the accent kept: from_name holds "Zoë O'Brien" as it was
    // written.
    EXPECT_EQ(m["sender"], "zoë o'brien");
    // A message with a number needs no key made from its content; the one below, with neither
    // number nor conference, has a key of 64 characters.
    EXPECT_TRUE(m["content_key"].is_null());
    // The sender's 11 characters, the recipient's 3 and the subject's 9 make 23. The count is in
    // characters: in bytes the ë would count twice and give 24.
    EXPECT_EQ(m["names_length"], 23);
    // The row names the packet its copy came from by digest, and the place in it by offset: sha(1)
    // and the 9856 set above.
    EXPECT_EQ(m["copy_sha256"], sha(1));
    EXPECT_EQ(m["copy_offset"], 9856);
    EXPECT_EQ(m["minute"], "2026-01-16T03:05");
    EXPECT_EQ(m["month"], "2026-01");

    json& e = messages[0]; // a null number sorts first
    EXPECT_TRUE(e["conference"].is_null());
    EXPECT_TRUE(e["number"].is_null());
    EXPECT_TRUE(e["date"].is_null());
    EXPECT_TRUE(e["date_utc"].is_null());
    EXPECT_TRUE(e["message_id"].is_null());
    EXPECT_TRUE(e["in_reply_to"].is_null());
    EXPECT_TRUE(e["sender_address"].is_null());
    EXPECT_EQ(e["read"], 1);
    EXPECT_EQ(e["private"], 0);
    EXPECT_EQ(e["text"], "");
    EXPECT_EQ(e["content_key"].get<std::string>().size(), 64u) << "known by its content";
    EXPECT_TRUE(e["minute"].is_null());
    // Without a date the month is an empty string, whereas the minute is NULL; a query for undated
    // messages has to test the two differently.
    EXPECT_EQ(e["month"], "");
    EXPECT_EQ(messages[2]["date"], "1999-12-31T23:59:00+99:99");
    EXPECT_TRUE(messages[2]["date_utc"].is_null()) << "a zone out of range is no time";
    EXPECT_EQ(messages[3]["date_utc"], "1999-12-31 23:59:00");

    // Message ids follow the order of adding, so full is 1 and empty is 2 although it has no
    // number. The offsets 256, 384 and 512 are 128 times the number given to note(); full had its
    // own set to 9856.
    EXPECT_EQ(query(database, "SELECT packet_id, header_offset, message FROM sightings ORDER BY "
                              "header_offset"),
              "1|256|2\n1|384|3\n1|512|4\n1|9856|1\n");
    // The sqlite3 program prints NULL as nothing, so the gap between the two bars is the missing
    // number.
    EXPECT_EQ(query(database, "SELECT packet_id, number, header_offset, message FROM "
                              "packet_messages ORDER BY header_offset LIMIT 1"),
              "1||256|2\n");
    EXPECT_EQ(query(database, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(query(database, "PRAGMA page_size"), "32768\n");
    EXPECT_EQ(query(database, "PRAGMA application_id"), "1346456406\n");
    EXPECT_EQ(query(database, "PRAGMA user_version"), "2\n");
    expect_sound(database);
}

// A column named by a keyword has to be quoted in every query a user writes by hand.
TEST_F(sqlite_store_test, no_column_is_named_by_an_sql_keyword) {
    { sqlite_store store(database.string()); }
    std::string columns =
        query(database, "SELECT t.name || '.' || c.name FROM sqlite_schema t, "
                        "pragma_table_xinfo(t.name) c WHERE t.type IN ('table', 'view') AND "
                        "t.name NOT LIKE 'messages_fts_%' AND t.name NOT LIKE 'sqlite_%'");
    // Without these two checks, a query that returned nothing, or missed some columns, would let
    // the loop below pass.
    ASSERT_NE(columns.find("messages.text"), std::string::npos) << columns;
    ASSERT_NE(columns.find("messages.month"), std::string::npos) << columns;
    std::istringstream lines(columns);
    for (std::string line; std::getline(lines, line);) {
        std::string column = line.substr(line.find('.') + 1);
        // The function takes a length rather than a terminated string, and returns nonzero for a
        // keyword of the SQLite library that the test is linked with.
        EXPECT_FALSE(sqlite3_keyword_check(column.data(), static_cast<int>(column.size()))) << line;
    }
}

TEST_F(sqlite_store_test, full_text_query_finds_exactly_the_messages_that_hold_the_word) {
    message in_text = note(1, "My modem hangs up.");
    message in_subject = note(2, "nothing here");
    in_subject.subject = "MODEM settings";
    message in_name = note(3, "nothing here");
    in_name.from = "Modem Mike";
    message accented = note(4, "el módem no marca");
    // The words here are modems, modemX, unmodem, mode and m. None equals modem, so a match on
    // this message would mean that the index stems words or matches parts of them.
    message near_misses = note(5, "modems, modemX, unmodem and mode m");
    message elsewhere = note(6, "modem? yes: a modem.");
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1),
                     {in_text, in_subject, in_name, accented, near_misses});
        store_packet(store, facts("TWO"), "TWO.QWK", sha(2), {elsewhere});
    }
    // Message 4 is found although it spells the word with an accent, message 2 although it has it
    // in capitals, and message 6 is listed once although it holds the word twice.
    EXPECT_EQ(matches(database, "modem"), "1\n2\n3\n4\n6\n");
    EXPECT_EQ(matches(database, "subject:modem"), "2\n");
    // In quotes the words must stand next to each other in this order, which only message 1 has.
    EXPECT_EQ(matches(database, "\"modem hangs\""), "1\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages m JOIN messages_fts f ON f.rowid = "
                              "m.id JOIN sightings s ON s.message = m.id WHERE messages_fts "
                              "MATCH 'modem' AND s.packet_id = 2"),
              "1\n");
    expect_sound(database);
}

// Users change the database with their own SQL too; the index must follow every such change,
// and a message that no packet holds any more goes with the last of its sightings.
TEST_F(sqlite_store_test, rows_changed_by_hand_keep_the_index_in_step) {
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1),
                     {note(1, "modem one"), note(2, "modem two"), note(3, "other")});
        store_packet(store, facts("TWO"), "TWO.QWK", sha(2), {note(1, "modem three")});
    }
    // The changes build on each other. Messages 1, 2 and 4 match at the start; the inserted row
    // becomes 5, message 1 drops out, 3 comes in and 2 is deleted. Deleting packet 2 then takes
    // message 4, which no other packet holds. Message 5 never had a sighting and stays, since a
    // message goes only when its last sighting is removed.
    const std::pair<const char*, const char*> changes[] = {
        {"INSERT INTO messages (board_id, conference_name, from_name, to_name, subject, "
         "private, read, deleted, reference, text) VALUES "
         "(1, '', '', '', '', 0, 0, 0, 0, 'modem by hand')",
         "1\n2\n4\n5\n"},
        {"UPDATE messages SET text = 'no longer' WHERE id = 1", "2\n4\n5\n"},
        {"UPDATE messages SET text = 'now a modem' WHERE id = 3", "2\n3\n4\n5\n"},
        {"DELETE FROM messages WHERE id = 2", "3\n4\n5\n"},
        {"DELETE FROM packets WHERE id = 2", "3\n5\n"},
    };
    for (const auto& [change, found] : changes) {
        query(database, std::string("PRAGMA foreign_keys = ON;") + change);
        EXPECT_EQ(matches(database, "modem"), found) << change;
        expect_sound(database);
    }
    EXPECT_EQ(query(database, "SELECT count(*) FROM sightings WHERE packet_id = 2"), "0\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM packet_conferences WHERE packet_id = 2"),
              "0\n");
    // Message 2 was deleted by hand above, while its packet stayed: its sighting must have gone
    // with it.
    EXPECT_EQ(query(database, "SELECT count(*) FROM sightings WHERE message = 2"), "0\n");
}

TEST_F(sqlite_store_test, storing_the_same_packets_twice_changes_nothing) {
    // Each call opens and closes a store of its own, so the second one meets the packets as a
    // later run would, already committed.
    auto store_both = [&] {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1),
                     {note(1, "modem one"), note(2, "two")});
        store_packet(store, facts("TWO"), "TWO.QWK", sha(2), {note(1, "modem three")});
    };
    store_both();
    std::string first = stored_rows(database);
    // The first import may have left rows here. With the table emptied, the zero counted below
    // speaks for the second import alone.
    query(database, "DELETE FROM stale_pages");
    store_both();
    EXPECT_EQ(stored_rows(database), first);
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets; SELECT count(*) FROM messages; "
                              "SELECT count(*) FROM sightings; SELECT count(*) FROM stale_pages"),
              "2\n3\n3\n0\n")
        << "and no page changed";
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                              "'modem'"),
              "2\n");
    expect_sound(database);
}

// The same packet read again can come out otherwise (another --charset, a newer reader): its
// sightings are replaced; a message that it alone held, and holds no longer, goes; one that
// another packet holds too stays.
TEST_F(sqlite_store_test, a_packet_stored_again_replaces_its_sightings) {
    // Other conferences and another board name, to be stored under the digest the first packet
    // had. The path changes too, so the digest is all that can tell the store that it is the same
    // packet.
    packet_facts again = facts("ONE");
    again.conferences = {{3, "Games"}};
    again.bbs_name = "Renamed";
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1),
                     {note(1, "alpha"), note(2, "alpha"), note(3, "alpha")});
        // A packet of the same board with another digest: its message 3 is the same as the first
        // packet's, so the two share one row.
        store_packet(store, facts("ONE"), "ONE-LATER.QWK", sha(2), {note(3, "alpha")});
    }
    message read_otherwise = note(2, "beta");
    {
        sqlite_store store(database.string());
        store_packet(store, again, "moved/ONE.QWK", sha(1), {note(1, "alpha"), read_otherwise});
    }
    EXPECT_EQ(query(database, "SELECT id, path, bbs_name FROM packets ORDER BY id"),
              "1|moved/ONE.QWK|Renamed\n2|ONE-LATER.QWK|The ONE Board\n");
    EXPECT_EQ(query(database, "SELECT packet_id, number, name FROM packet_conferences WHERE "
                              "packet_id = 1"),
              "1|3|Games\n");
    // Message 1 is still held by packet 1, number 2 has one row with the new text, and message 3
    // has lost packet 1's sighting but is kept by packet 2's.
    EXPECT_EQ(query(database, "SELECT m.number, text, group_concat(s.packet_id) FROM messages "
                              "m JOIN sightings s ON s.message = m.id GROUP BY m.id ORDER BY "
                              "m.number"),
              "1|alpha|1\n2|beta|1\n3|alpha|2\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                              "'alpha'"),
              "2\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH "
                              "'beta'"),
              "1\n");
    expect_sound(database);

    {
        // Stored once more with no messages at all, packet 1 gives up the last sightings of
        // messages 1 and 2, and only number 3, held by packet 2, remains.
        sqlite_store store(database.string());
        store_packet(store, again, "moved/ONE.QWK", sha(1), {});
    }
    EXPECT_EQ(query(database, "SELECT number FROM messages"), "3\n");
    expect_sound(database);
}

TEST_F(sqlite_store_test, a_packet_that_does_not_commit_leaves_the_file_byte_identical) {
    message too_far = note(2, "x");
    // SQLite's integers are signed 64-bit numbers up to 2^63 - 1, so an offset of 2^64 - 1 has no
    // place in a column and add_message must throw.
    too_far.offset = std::numeric_limits<uint64_t>::max();
    const std::pair<const char*, std::function<void(sqlite_store&)>> endings[] = {
        {"rolled back",
         [](sqlite_store& store) {
             store.begin_packet(facts("TWO"), "TWO.QWK", sha(2));
             store.add_message(note(1, "modem"));
             store.rollback_packet();
             store.rollback_packet(); // twice is harmless
         }},
        {"a replacement rolled back",
         [](sqlite_store& store) {
             store.begin_packet(facts("ONE"), "ONE.QWK", sha(1));
             store.add_message(note(1, "beta"));
             store.rollback_packet();
         }},
        {"a message that cannot be stored",
         [&](sqlite_store& store) {
             store.begin_packet(facts("TWO"), "TWO.QWK", sha(2));
             store.add_message(note(1, "modem"));
             EXPECT_THROW(store.add_message(too_far), store_error);
             // The add_message that threw has already ended the packet and undone its first
             // message, so commit_packet finds none open.
             EXPECT_THROW(store.commit_packet(), std::logic_error) << "nothing left open";
         }},
        {"the store closed with the packet open",
         [](sqlite_store& store) {
             // There is no rollback here: the store's destructor has to drop the open packet
             // rather than commit it.
             store.begin_packet(facts("TWO"), "TWO.QWK", sha(2));
             store.add_message(note(1, "modem"));
         }},
        {"a packet of the same board that would merge and replace, rolled back",
         [](sqlite_store& store) {
             // Same board, number and text as the stored message, but another digest and a longer
             // subject. The rollback therefore has to restore a row that was there before, not
             // just remove new ones.
             store.begin_packet(facts("ONE"), "ONE-AGAIN.QWK", sha(3));
             message richer = note(1, "alpha modem");
             richer.subject = "a much longer subject than before";
             store.add_message(richer);
             store.rollback_packet();
         }},
    };
    {
        sqlite_store store(database.string());
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1), {note(1, "alpha modem")});
    }
    std::string before = read_file(database);
    for (const auto& [name, ending] : endings) {
        {
            sqlite_store store(database.string());
            ending(store);
        }
        EXPECT_EQ(read_file(database), before) << name;
        // In WAL mode a committed change can sit in the -wal file while the database file stays
        // the same. Only with that file gone do equal bytes prove that nothing was written.
        EXPECT_FALSE(fs::exists(database.string() + "-wal")) << name;
    }
    EXPECT_EQ(query(database, "SELECT count(*) FROM packets; SELECT text FROM messages"),
              "1\nalpha modem\n");
    expect_sound(database);
}

// The first packet of a transaction rolls the transaction back, the later ones their savepoint:
// either way the packets around a failed one are stored.
TEST_F(sqlite_store_test, a_failed_packet_takes_none_of_the_packets_it_shares_a_transaction_with) {
    message too_far = note(2, "x");
    too_far.offset = std::numeric_limits<uint64_t>::max();
    {
        sqlite_store store(database.string());
        // This packet opens the transaction, so its failure ends the whole of it, and ONE has to
        // start a new one.
        store.begin_packet(facts("TWO"), "TWO.QWK", sha(2));
        store.add_message(note(1, "modem"));
        EXPECT_THROW(store.add_message(too_far), store_error);
        store_packet(store, facts("ONE"), "ONE.QWK", sha(1), {note(1, "alpha")});
        store.begin_packet(facts("THREE"), "THREE.QWK", sha(3));
        store.add_message(note(1, "beta"));
        EXPECT_THROW(store.add_message(too_far), store_error);
        // The packet stored a moment ago is replaced and the replacement undone, so the text alpha
        // must come back, even if its first storing is not committed yet.
        store.begin_packet(facts("ONE"), "ONE.QWK", sha(1));
        store.add_message(note(1, "gamma"));
        store.rollback_packet();
        store_packet(store, facts("FOUR"), "FOUR.QWK", sha(4), {note(1, "delta")});
    }
    EXPECT_EQ(query(database, "SELECT path FROM packets ORDER BY id; SELECT text FROM messages "
                              "ORDER BY id"),
              "ONE.QWK\nFOUR.QWK\nalpha\ndelta\n");
    // The ids are 1 and 2 although other messages were added and undone in between, and the index
    // must name the same ids as the table.
    EXPECT_EQ(matches(database, "alpha OR delta"), "1\n2\n");
    // Words of the undone packets must be gone from the index as well: it has to roll back
    // together with the rows.
    EXPECT_EQ(matches(database, "modem OR beta OR gamma"), "");
    expect_sound(database);
}

TEST_F(sqlite_store_test, calls_out_of_order_are_refused) {
    sqlite_store store(database.string());
    EXPECT_THROW(store.add_message(note(1, "x")), std::logic_error);
    EXPECT_THROW(store.commit_packet(), std::logic_error);
    // Three characters are too few for a digest. The 64 capital letters after it have the right
    // length, so it is their case that is refused: one digest in two spellings would pass for two
    // packets.
    EXPECT_THROW(store.begin_packet(facts("ONE"), "ONE.QWK", "ABC"), std::invalid_argument);
    EXPECT_THROW(store.begin_packet(facts("ONE"), "ONE.QWK", std::string(64, 'A')),
                 std::invalid_argument);
    // This must succeed, which shows that the refused calls above left no packet open.
    store.begin_packet(facts("ONE"), "ONE.QWK", sha(1));
    // A second packet cannot begin before the first is committed or rolled back, even if it is the
    // same one.
    EXPECT_THROW(store.begin_packet(facts("ONE"), "ONE.QWK", sha(1)), std::logic_error);
}

} // namespace
