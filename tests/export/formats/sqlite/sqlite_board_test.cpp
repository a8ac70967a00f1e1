// What the archive keeps of a board beyond its messages: the sysop, the screens, bulletins and
// file lists of each packet, the boards whose own pages an import changed; and of a message
// beyond its text: the parts listed, its flowed mark, and for a reply packet's copy the
// board's name of its conference.
#include "export/formats/sqlite/archive_queries.h"
#include "export/formats/sqlite/connection.h"
#include "sqlite_fixture.h"

using namespace sqlite_fixture;
using exporter::archive_queries;
using exporter::board_file;
using exporter::board_file_kind;
using exporter::board_file_summary;
using exporter::sqlite_store;

namespace {

struct sqlite_board_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";

    void store(const packet_facts& f, const std::string& sha256,
               const std::vector<message>& messages = {}) {
        sqlite_store s(database.string());
        s.begin_packet(f, f.packet, sha256, f.board_files);
        for (const message& m : messages) {
            s.add_message(m);
        }
        s.commit_packet();
    }

    // The board's files as the site gets them: "kind name: packet@date text, ..." a line each.
    std::string files_of_board() {
        exporter::sqlite::connection db(database.string());
        archive_queries q(db);
        std::string out;
        for (const board_file_summary& f : q.board_files(q.boards().at(0).id)) {
            out += f.kind + " " + f.name + ":";
            for (const auto& v : f.versions) {
                out += " " + std::to_string(v.packet_id) + "@" + v.packed_at.value_or("-") + " " +
                       v.text;
            }
            out += "\n";
        }
        return out;
    }
};

packet_facts dated(const std::string& name, int day) {
    packet_facts f = facts("DEMO");
    f.packet = name;
    f.packed_at = date_of("1994-05-0" + std::to_string(day) + "T07:08:09");
    return f;
}

// Each packet's files are its own rows, a packet stored again replaces them; the site gets each
// file once, its versions latest first, where each is a change, and in the order of kinds.
TEST_F(sqlite_board_test, the_board_files_of_each_packet_give_each_file_and_its_changes) {
    packet_facts first = dated("A.QWK", 1);
    first.sysop = "Sam Sysop";
    first.board_files = {{"HELLO", board_file_kind::welcome, "\x1b[1mhi\x1b[0m"},
                         {"BLT-2", board_file_kind::bulletin, "two"},
                         {"blt-10", board_file_kind::bulletin, "ten"},
                         {"NEWFILES.DAT", board_file_kind::new_files, "old list"}};
    packet_facts second = dated("B.QWK", 2);
    second.board_files = {{"HELLO", board_file_kind::welcome, "\x1b[1mhi\x1b[0m"},
                          {"BLT-10", board_file_kind::bulletin, "ten again"},
                          {"BYE", board_file_kind::goodbye, "bye"}};
    packet_facts third = dated("C.QWK", 3);
    third.sysop = "Robin Sysop";
    third.board_files = {{"HELLO", board_file_kind::welcome, "\x1b[1mhi\x1b[0m"},
                         {"BLT-10", board_file_kind::bulletin, "ten"}};
    store(third, sha(3));
    store(first, sha(1));
    store(second, sha(2));
    EXPECT_EQ(files_of_board(),
              "welcome HELLO: 2@1994-05-01T07:08:09 \x1b[1mhi\x1b[0m\n"
              "goodbye BYE: 3@1994-05-02T07:08:09 bye\n"
              "bulletin BLT-10: 1@1994-05-03T07:08:09 ten 3@1994-05-02T07:08:09 ten again "
              "2@1994-05-01T07:08:09 ten\n"
              "bulletin BLT-2: 2@1994-05-01T07:08:09 two\n"
              "new_files NEWFILES.DAT: 2@1994-05-01T07:08:09 old list\n")
        << "an unchanged welcome is one version, dated by the packet that brought it; the "
           "same text back after a change is a change";

    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    EXPECT_EQ(q.boards().at(0).sysop, "Robin Sysop") << "of the latest packet that names one";
    EXPECT_EQ(query(database, "SELECT path, sysop FROM packets ORDER BY path"),
              "A.QWK|Sam Sysop\nB.QWK|\nC.QWK|Robin Sysop\n");

    // Stored again with other files: the packet's rows are replaced, the others' stay.
    first.board_files = {{"HELLO", board_file_kind::welcome, "changed"}};
    store(first, sha(1));
    EXPECT_EQ(query(database, "SELECT p.path, f.name, f.kind, f.text FROM board_files f JOIN "
                              "packets p ON p.id = f.packet_id WHERE p.path = 'A.QWK'"),
              "A.QWK|HELLO|welcome|changed\n");
    EXPECT_EQ(query(database, "SELECT count(*) FROM board_files"), "6\n");
}

// Every packet stored marks its board stale, also one that holds no message or is a reply; the
// site clears the mark once it has written the board's pages.
TEST_F(sqlite_board_test, every_packet_stored_marks_its_board_stale_until_cleared) {
    store(dated("A.QWK", 1), sha(1), {note(1, "one")});
    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    int64_t demo = q.boards().at(0).id;
    EXPECT_EQ(q.stale_boards(), std::vector<int64_t>{demo});
    q.clear_stale_board(demo);
    EXPECT_TRUE(q.stale_boards().empty());

    store(dated("B.QWK", 2), sha(2));
    EXPECT_EQ(q.stale_boards(), std::vector<int64_t>{demo}) << "a packet without messages";
    q.clear_stale_board(demo);
    packet_facts reply = facts("DEMO");
    reply.packet = "DEMO.REP";
    reply.reply = true;
    store(reply, sha(3));
    EXPECT_EQ(q.stale_boards(), std::vector<int64_t>{demo}) << "a reply packet";
    q.clear_stale_board(demo);

    store(facts("OTHER"), sha(4));
    ASSERT_EQ(q.boards().size(), 2u);
    EXPECT_EQ(q.stale_boards(), std::vector<int64_t>{q.boards().at(1).id});
}

// A reply packet names no conference: its copies take the board's name where the archive knows
// the number, whichever came first, and keep their own where it does not. The board's copies
// keep the names their own packets gave them.
TEST_F(sqlite_board_test, reply_copies_take_the_board_name_of_their_conference) {
    packet_facts reply = facts("DEMO");
    reply.packet = "DEMO.REP";
    reply.reply = true;
    reply.conferences.clear();
    std::vector<message> replies;
    for (int64_t conference : {7, 9}) {
        message m = note(1, "reply in " + std::to_string(conference));
        m.number.reset();
        m.conference = conference;
        m.conference_name = "";
        m.offset = static_cast<uint64_t>(128 * conference);
        replies.push_back(m);
    }
    auto names = [&] {
        return query(database, "SELECT conference, number IS NULL, conference_name FROM "
                               "messages ORDER BY conference, number IS NULL");
    };

    packet_facts board = dated("A.QWK", 1);
    store(board, sha(1), {note(2, "the board's own")});
    store(reply, sha(2), replies);
    EXPECT_EQ(names(), "7|0|Modems\n7|1|Modems\n9|1|\n") << "the board's packet came first";

    query(database, "DELETE FROM stale_pages");
    packet_facts renamed = dated("B.QWK", 2);
    renamed.conferences = {{7, "Modems and more"}, {9, "Trading"}};
    store(renamed, sha(3));
    EXPECT_EQ(names(), "7|0|Modems\n7|1|Modems and more\n9|1|Trading\n")
        << "a later packet of the board renames the replies' conferences";
    EXPECT_EQ(query(database, "SELECT conference, month FROM stale_pages ORDER BY conference"),
              "7|1994-05\n9|1994-05\n")
        << "the pages of the copies renamed";

    store(dated("OLD.QWK", 0), sha(4));
    EXPECT_EQ(names(), "7|0|Modems\n7|1|Modems and more\n9|1|Trading\n")
        << "an older packet of the board names nothing";

    fs::remove(database);
    store(reply, sha(2), replies);
    EXPECT_EQ(names(), "7|1|\n9|1|\n");
    store(renamed, sha(3));
    EXPECT_EQ(names(), "7|1|Modems and more\n9|1|Trading\n") << "the replies came first";
    store(reply, sha(2), replies);
    EXPECT_EQ(names(), "7|1|Modems and more\n9|1|Trading\n") << "and again after the board";
}

// A message's other parts are listed with its kept copy, and so is its flowed mark: a richer
// copy brings its own, a message that leaves the archive takes its parts along.
TEST_F(sqlite_board_test, the_kept_copy_brings_its_parts_and_its_flowed_mark) {
    message mime = note(1, "the plain part");
    mime.mime = true;
    mime.flowed = true;
    mime.attachments = {{"photo.jpg", "image/jpeg", 1234}, {std::nullopt, "text/html", 56}};
    store(dated("A.QWK", 1), sha(1), {mime, note(2, "plain")});
    EXPECT_EQ(query(database, "SELECT number, text, flowed FROM messages ORDER BY number"),
              "1|the plain part|1\n2|plain|0\n");

    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    int64_t id = db.query_integer("SELECT id FROM messages WHERE number = 1");
    auto listed = [&] {
        std::string out;
        for (const auto& a : q.attachments(id)) {
            out += a.name.value_or("-") + " " + a.type + " " + std::to_string(a.size) + "\n";
        }
        return out;
    };
    EXPECT_EQ(listed(), "photo.jpg image/jpeg 1234\n- text/html 56\n");

    message richer = mime;
    richer.from = "Dana Caller of Springfield";
    richer.flowed = false;
    richer.attachments = {{"photo.png", "image/png", 99}};
    store(dated("B.QWK", 2), sha(2), {richer});
    EXPECT_EQ(listed(), "photo.png image/png 99\n");
    EXPECT_EQ(query(database, "SELECT flowed FROM messages WHERE id = " + std::to_string(id)),
              "0\n");

    store(dated("B.QWK", 2), sha(2), {});
    store(dated("A.QWK", 1), sha(1), {note(2, "plain")});
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages; SELECT count(*) FROM "
                              "message_attachments"),
              "1\n0\n");
    expect_sound(database);
}

} // namespace
