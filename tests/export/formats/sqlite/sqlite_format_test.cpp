// The sqlite format as the run drives it: a packet's messages reach the store in the chunks its
// job hands on, wherever they are cut, and a packet that cannot be read or stored whole leaves
// nothing of itself, with one line that says why.
#include "../format_driver.h"
#include "export/formats/sqlite/sqlite_format.h"
#include "export/formats/temporary_name.h"
#include "sqlite_fixture.h"

#include <limits>

using namespace sqlite_fixture;
using format_driver::packet;
using format_driver::run_packet;

namespace {

struct sqlite_format_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";
    format_driver::plain_cleanup cleanup;
    std::vector<exporter::input> inputs;

    // An input whose file holds `contents`, so that each has its own digest.
    const exporter::input& add_input(const std::string& name, const std::string& contents) {
        write_file(dir / name, contents);
        exporter::input in;
        in.what = exporter::input::kind::packet_file;
        in.path = (dir / name).string();
        in.name = name;
        inputs.push_back(in);
        return inputs.back();
    }

    std::unique_ptr<exporter::output_format> open_format() {
        auto format = exporter::make_sqlite_format({database.string(), inputs, cleanup, 64 << 10});
        EXPECT_EQ(format->open(), "");
        return format;
    }
};

// Short and long texts, so that a chunk may hold fewer messages than the one before it.
packet numbered_packet(size_t count) {
    packet p;
    p.facts = facts("DEMOBBS");
    for (size_t i = 0; i < count; ++i) {
        size_t length = i % 3 == 2 ? 5000 : 10 + i;
        p.messages.push_back(note(static_cast<int64_t>(i + 1), std::string(length, 'a' + i % 26)));
    }
    return p;
}

TEST_F(sqlite_format_test, a_packet_is_stored_whole_and_in_order_wherever_its_chunks_are_cut) {
    const std::set<size_t> cuts[] = {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 3, 8}, {0, 6}};
    inputs.reserve(1);
    const exporter::input& in = add_input("A.QWK", "packet A");
    std::string expected;
    for (const std::set<size_t>& breaks : cuts) {
        SCOPED_TRACE(breaks.size());
        fs::remove(database);
        auto format = open_format();
        packet p = numbered_packet(11);
        p.breaks = breaks;
        EXPECT_EQ(run_packet(*format, 0, in, p), "");
        EXPECT_EQ(format->commit(), "");
        std::string rows = stored_rows(database);
        if (expected.empty()) {
            expected = rows;
            EXPECT_EQ(query(database, "SELECT group_concat(number || ':' || length(text), ' ') "
                                      "FROM (SELECT * FROM messages ORDER BY id)"),
                      "1:10 2:11 3:5000 4:13 5:14 6:5000 7:16 8:17 9:5000 10:19 11:20\n");
        }
        EXPECT_EQ(rows, expected);
        expect_sound(database);
    }
}

TEST_F(sqlite_format_test, a_packet_not_read_or_not_stored_whole_leaves_nothing_and_says_why) {
    std::string damaged = "MESSAGES.DAT is damaged at byte 1536: test damage";
    std::string too_large =
        "cannot be stored in " + database.string() + ": a number is too large for the database";
    struct failure {
        const char* what;
        exporter::packet_end how;
        bool unstorable; // a message the database cannot take, in the packet's second chunk
        std::string line;
    };
    const failure cases[] = {
        {"not read", {"cannot read MESSAGES.DAT", false, 0}, false, "cannot read MESSAGES.DAT"},
        {"not stored", {"", true, 11}, true, too_large},
        {"damaged, not stored", {damaged, true, 11}, true, damaged + "; " + too_large},
    };
    inputs.reserve(2 * std::size(cases));
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(database);
        const exporter::input& bad = add_input(std::string(c.what) + ".QWK", c.what);
        const exporter::input& good = add_input(std::string(c.what) + " next.QWK", "next");
        auto format = open_format();
        packet p = numbered_packet(11);
        p.breaks = {2, 6};
        p.how = c.how;
        if (c.unstorable) {
            p.messages[4].offset = std::numeric_limits<uint64_t>::max();
        }
        EXPECT_EQ(run_packet(*format, 0, bad, p), c.line);
        EXPECT_EQ(run_packet(*format, 1, good, numbered_packet(2)), "");
        EXPECT_EQ(format->commit(), "");
        EXPECT_EQ(sightings_by_packet(database), good.path + "|2\n");
        expect_sound(database);
    }
}

// A new database is made beside its name, in a directory of its own with SQLite's journal, and
// put in place when the run ends well; nothing is left of it otherwise.
TEST_F(sqlite_format_test, a_new_database_appears_whole_at_the_end_of_the_run_or_not_at_all) {
    inputs.reserve(2);
    const exporter::input& in = add_input("A.QWK", "packet A");
    for (bool ends_well : {false, true}) {
        SCOPED_TRACE(ends_well);
        write_file(database, ""); // an empty file, as touch leaves it, is new too
        fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write);
        auto format = open_format();
        EXPECT_EQ(run_packet(*format, 0, in, numbered_packet(3)), "");
        EXPECT_EQ(read_file(database), "") << "nothing in place before the end";
        std::string beside = list_tree(dir.path);
        EXPECT_NE(beside.find("/archive.sqlite\n"), std::string::npos) << beside;
        if (ends_well) {
            EXPECT_EQ(format->commit(), "");
        } else {
            format->abandon();
        }
        format.reset();
        EXPECT_EQ(list_tree(dir.path), "A.QWK\nmail.sqlite\n");
        EXPECT_EQ(fs::status(database).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(sightings_by_packet(database), in.path + "|3\n");
    EXPECT_EQ(query(database, "PRAGMA journal_mode; PRAGMA page_size; SELECT count(*) FROM "
                              "stale_pages"),
              "wal\n32768\n1\n");
    expect_sound(database);

    // An archive that is there is added to in place.
    const exporter::input& next = add_input("B.QWK", "packet B");
    auto format = open_format();
    EXPECT_EQ(run_packet(*format, 0, next, numbered_packet(2)), "");
    EXPECT_EQ(format->commit(), "");
    EXPECT_EQ(sightings_by_packet(database), in.path + "|3\n" + next.path + "|2\n");
}

// SQLite names its journal and its WAL after the database: a name with no room for them is
// refused before anything is made.
TEST_F(sqlite_format_test, a_name_without_room_for_sqlites_files_beside_it_is_refused) {
    std::string name(exporter::longest_name(dir.path.string()) - 7, 'n');
    auto format = exporter::make_sqlite_format({(dir / name).string(), inputs, cleanup, 64 << 10});
    EXPECT_EQ(format->open(), (dir / name).string() +
                                  ": the name is too long for the files SQLite makes beside a "
                                  "database (NAME-journal)");
    EXPECT_EQ(list_tree(dir.path), "");
}

} // namespace
