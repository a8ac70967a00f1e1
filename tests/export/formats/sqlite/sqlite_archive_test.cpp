// The archive over a collection of packets: each message once, the richest copy kept, every
// record a sighting, the same archive whatever order the packets come in; and what the site
// asks of it: threads across packets, months and the pages an import made stale.
#include "export/formats/sqlite/archive_queries.h"
#include "export/formats/sqlite/connection.h"
#include "packet_dates.h"
#include "sqlite_fixture.h"

#include <algorithm>
#include <numeric>

using namespace sqlite_fixture;
using exporter::archive_page;
using exporter::archive_queries;
using exporter::sqlite_store;

namespace {

struct packet_case {
    packet_facts facts;
    std::string sha256;
    std::vector<message> messages;
};

struct sqlite_archive_test : ::testing::Test {
    temp_dir dir;
    fs::path database = dir / "mail.sqlite";

    void store_all(const std::vector<packet_case>& packets) {
        sqlite_store store(database.string());
        for (const packet_case& p : packets) {
            store_packet(store, p.facts, p.facts.packet, p.sha256, p.messages);
        }
    }

    // Stores `packets` in every order, each into a new database; the archive of each.
    std::vector<std::string> every_order(std::vector<packet_case> packets) {
        std::vector<size_t> order(packets.size());
        std::iota(order.begin(), order.end(), 0);
        std::vector<std::string> archives;
        do {
            fs::remove(database);
            std::vector<packet_case> ordered;
            for (size_t i : order) {
                ordered.push_back(packets[i]);
            }
            store_all(ordered);
            expect_sound(database);
            archives.push_back(stored_rows(database));
        } while (std::next_permutation(order.begin(), order.end()));
        return archives;
    }
};

// A message of board DEMO's conference 7 as one packet has it.
message copy(int64_t number, const std::string& from, const std::string& subject) {
    message m = note(number, "text of message " + std::to_string(number));
    m.from = from;
    m.subject = subject;
    return m;
}

const std::string LONG_FROM = "Christopher Montgomery-Smithson";
const std::string CUT_FROM = "CHRISTOPHER MONTGOMERY-SM";
const std::string LONG_SUBJECT = "Re: the modem that would not answer at night";
const std::string CUT_SUBJECT = "Re: the modem that would ";

packet_case packet(const std::string& name, int n, std::vector<message> messages) {
    packet_facts f = facts("DEMO");
    f.packet = name;
    f.packed_at = maybe_date("1994-05-0" + std::to_string(n) + "T07:08:09");
    for (size_t i = 0; i < messages.size(); ++i) {
        messages[i].offset = 128 * (i + 1);
    }
    return {f, sha(n), messages};
}

// Three packets of one board that overlap: the first with HEADERS.DAT's whole names and
// Message-IDs, the others with what the 25-byte header fields keep.
std::vector<packet_case> overlapping() {
    std::vector<message> whole;
    for (int64_t n : {1, 2, 3}) {
        message m = copy(n, LONG_FROM, LONG_SUBJECT);
        m.message_id = "<" + std::to_string(n) + ".7@demo>";
        whole.push_back(m);
    }
    return {packet("WHOLE.QWK", 1, whole),
            packet("CUT.QWK", 2,
                   {copy(2, CUT_FROM, CUT_SUBJECT), copy(3, CUT_FROM, CUT_SUBJECT),
                    copy(4, CUT_FROM, CUT_SUBJECT)}),
            packet("LATER.QWK", 3,
                   {copy(1, CUT_FROM, CUT_SUBJECT), copy(4, CUT_FROM, CUT_SUBJECT),
                    copy(5, CUT_FROM, CUT_SUBJECT)})};
}

TEST_F(sqlite_archive_test, overlapping_packets_give_one_archive_in_every_import_order) {
    std::vector<std::string> archives = every_order(overlapping());
    ASSERT_EQ(archives.size(), 6u);
    for (const std::string& archive : archives) {
        EXPECT_EQ(archive, archives.front());
    }
    EXPECT_EQ(query(database, "SELECT number, from_name, subject, message_id, "
                              "(SELECT count(*) FROM sightings s WHERE s.message = m.id) FROM "
                              "messages m ORDER BY number"),
              "1|" + LONG_FROM + "|" + LONG_SUBJECT + "|<1.7@demo>|2\n" + "2|" + LONG_FROM + "|" +
                  LONG_SUBJECT + "|<2.7@demo>|2\n" + "3|" + LONG_FROM + "|" + LONG_SUBJECT +
                  "|<3.7@demo>|2\n" + "4|" + CUT_FROM + "|" + CUT_SUBJECT + "||2\n" + "5|" +
                  CUT_FROM + "|" + CUT_SUBJECT + "||1\n");
    EXPECT_EQ(sightings_by_packet(database), "CUT.QWK|3\nLATER.QWK|3\nWHOLE.QWK|3\n");

    // Of two copies alike but for the place, the first by packet digest and offset is kept.
    std::vector<std::string> twins = every_order(
        {packet("A.QWK", 5, {copy(9, "DANA", "x")}), packet("B.QWK", 4, {copy(9, "DANA", "x")})});
    EXPECT_EQ(twins[0], twins[1]);
    EXPECT_EQ(query(database, "SELECT copy_sha256 FROM messages"), sha(4) + "\n");
}

// "A" is the beginning of "AB" and of "AC", which are not of each other: once a record of "A"
// comes, all three are one message, whichever came first.
TEST_F(sqlite_archive_test, a_record_that_links_two_messages_makes_them_one) {
    std::vector<std::string> archives =
        every_order({packet("AB.QWK", 1, {copy(5, "AB", "s")}),
                     packet("AC.QWK", 2, {copy(5, "AC", "s"), note(6, "modem")}),
                     packet("A.QWK", 3, {copy(5, "A", "s")})});
    for (const std::string& archive : archives) {
        EXPECT_EQ(archive, archives.front());
    }
    EXPECT_EQ(query(database, "SELECT number, from_name, (SELECT count(*) FROM sightings s "
                              "WHERE s.message = m.id) FROM messages m ORDER BY number"),
              "5|AB|3\n6|Dana Caller|1\n");
    EXPECT_EQ(matches(database, "modem"),
              query(database, "SELECT id FROM messages WHERE number = 6"));
}

TEST_F(sqlite_archive_test, a_renumbered_board_and_a_board_reset_keep_their_messages_apart) {
    message first = copy(5, "DANA", "first");
    first.message_id = "<first@demo>";
    message renumbered = copy(2, "DANA", "first");
    renumbered.message_id = "<first@demo>";
    message after_reset = copy(5, "ROB", "another");
    after_reset.date = maybe_date("1995-01-01T10:00");
    message same_number_same_minute = copy(5, "DANA", "first");
    store_all({packet("P1.QWK", 1, {first}), packet("P2.QWK", 2, {renumbered}),
               packet("P3.QWK", 3, {after_reset}), packet("P4.QWK", 4, {same_number_same_minute})});
    EXPECT_EQ(query(database, "SELECT number, from_name, (SELECT group_concat(p.path) FROM "
                              "sightings s JOIN packets p ON p.id = s.packet_id WHERE "
                              "s.message = m.id) FROM messages m ORDER BY from_name"),
              "5|DANA|P1.QWK,P2.QWK,P4.QWK\n5|ROB|P3.QWK\n");
    // The renumbered copy keeps its own number in its sighting, so that a later record of it
    // under that number still finds the message; so does the copy without the Message-ID.
    EXPECT_EQ(query(database, "SELECT number, own_identity FROM sightings ORDER BY packet_id"),
              "|0\n2|1\n|0\n5|1\n");
    store_all({packet("P5.QWK", 5, {copy(2, "DANA", "first")})});
    EXPECT_EQ(query(database, "SELECT count(*) FROM messages"), "2\n");
}

// Replies: a reply packet's record is known by its content, sent twice it is one message, and
// the numbered copy the board sends back later is a message of its own.
TEST_F(sqlite_archive_test, reply_packets_are_known_by_their_content) {
    message reply = copy(0, "PAT READER", "Re: Note 5");
    reply.number.reset();
    reply.reference = 5;
    packet_case sent = packet("DEMO.REP", 1, {reply});
    sent.facts.reply = true;
    packet_case sent_again = packet("DEMO-AGAIN.REP", 2, {reply});
    sent_again.facts.reply = true;
    message board_copy = reply;
    board_copy.number = 6;
    store_all({sent, sent_again, packet("DEMO.QWK", 3, {board_copy})});
    EXPECT_EQ(query(database, "SELECT number, content_key IS NOT NULL, (SELECT count(*) FROM "
                              "sightings s WHERE s.message = m.id) FROM messages m ORDER BY "
                              "number"),
              "|1|2\n6|0|1\n");
    EXPECT_EQ(query(database, "SELECT DISTINCT b.board_key FROM messages m JOIN boards b ON "
                              "b.id = m.board_id"),
              "DEMO\n");
}

// A networked conference carries one message to two boards: a message on each, and a reply finds
// its parent on its own board first, else on the first board by key.
TEST_F(sqlite_archive_test, a_networked_message_is_a_message_of_each_board) {
    message net = copy(10, "Net Poster", "Network news");
    net.message_id = "<net@hub>";
    message reply_on_b = copy(11, "Answerer", "Re: Network news");
    reply_on_b.in_reply_to = "<net@hub>";
    message reply_on_c = copy(12, "Answerer", "Re: Network news");
    reply_on_c.in_reply_to = "<net@hub>";
    packet_case on_b = packet("B.QWK", 2, {net, reply_on_b});
    on_b.facts.bbs_id = "BRAVO";
    packet_case on_a = packet("A.QWK", 1, {net});
    on_a.facts.bbs_id = "ALPHA";
    packet_case on_c = packet("C.QWK", 3, {reply_on_c});
    on_c.facts.bbs_id = "CHARLIE";
    store_all({on_b, on_a, on_c});
    EXPECT_EQ(query(database, "SELECT b.board_key, m.number FROM messages m JOIN boards b ON "
                              "b.id = m.board_id ORDER BY 1, 2"),
              "ALPHA|10\nBRAVO|10\nBRAVO|11\nCHARLIE|12\n");
    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    auto id_of = [&](const std::string& board, int number) {
        return std::stoll(query(database, "SELECT m.id FROM messages m JOIN boards b ON b.id = "
                                          "m.board_id WHERE b.board_key = '" +
                                              board +
                                              "' AND m.number = " + std::to_string(number)));
    };
    EXPECT_EQ(q.parent(id_of("BRAVO", 11)), id_of("BRAVO", 10));
    EXPECT_EQ(q.parent(id_of("CHARLIE", 12)), id_of("ALPHA", 10));
    EXPECT_EQ(q.replies(id_of("ALPHA", 10)), std::vector<int64_t>{id_of("CHARLIE", 12)});
    EXPECT_EQ(q.replies(id_of("BRAVO", 10)), std::vector<int64_t>{id_of("BRAVO", 11)});
}

// What the site asks: threads by Message-ID and reference across months, a loop of references
// cut once, each message of a page once; the months and conferences of a board.
TEST_F(sqlite_archive_test, a_page_lists_its_messages_in_thread_order) {
    auto dated = [](int64_t number, int64_t reference, const std::string& date) {
        message m = copy(number, "DANA", "n" + std::to_string(number));
        m.reference = reference;
        m.date = maybe_date(date);
        return m;
    };
    std::vector<message> messages = {
        dated(1, 0, "1994-04-28T10:00"),  // April: a thread's first message
        dated(2, 1, "1994-05-02T10:00"),  // May: replies to 1
        dated(3, 1, "1994-05-01T10:00"),  //   the earlier reply comes first
        dated(4, 3, "1994-05-03T10:00"),  //   a reply to 3
        dated(5, 99, "1994-05-01T09:00"), // a parent not in the archive
        dated(7, 8, "1994-05-04T10:00"),  // 7 and 8 answer each other
        dated(8, 7, "1994-05-05T10:00"),  dated(9, 0, std::string("1994-06-01T10:00")), // June
    };
    message undated = copy(20, "DANA", "undated");
    undated.date.reset();
    messages.push_back(undated);
    // Number 3 used twice: the reply takes the latest one dated before it.
    message old_three = dated(3, 0, "1993-01-01T10:00");
    old_three.from = "ROB";
    messages.push_back(old_three);
    store_all({packet("T.QWK", 1, messages)});

    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    auto number_of = [&](int64_t id) {
        return std::stoll(
            query(database, "SELECT number FROM messages WHERE id = " + std::to_string(id)));
    };
    int64_t board = q.boards().at(0).id;
    std::string may;
    for (const exporter::page_message& m : q.page({board, 7, "1994-05"})) {
        may += std::to_string(number_of(m.id)) + "@" + std::to_string(m.depth) + " ";
    }
    EXPECT_EQ(may, "3@1 4@2 2@1 5@0 7@0 8@1 ");

    std::string months;
    for (const exporter::month_summary& m : q.months(board, 7)) {
        months += (m.month.empty() ? "undated" : m.month) + "=" + std::to_string(m.messages) + " ";
    }
    EXPECT_EQ(months, "1993-01=1 1994-04=1 1994-05=6 1994-06=1 undated=1 ");
    std::vector<exporter::conference_summary> conferences = q.conferences(board);
    ASSERT_EQ(conferences.size(), 2u);
    EXPECT_EQ(conferences[1].number, 7);
    EXPECT_EQ(conferences[1].name, "Modems");
    EXPECT_EQ(conferences[1].messages, 10);
    EXPECT_EQ(conferences[1].first_date, "1993-01-01 10:00:00");
    EXPECT_EQ(conferences[1].last_date, "1994-06-01 10:00:00");
    EXPECT_EQ(conferences[0].messages, 0) << "listed, without a message";
    EXPECT_EQ(q.boards().at(0).messages, 10);
}

// An import into an archive records the pages it changed, for the site to write and clear: the
// page of each message added or replaced, the pages of its thread, and the months on either
// side of a month that came.
TEST_F(sqlite_archive_test, an_import_records_the_pages_it_changed) {
    message first = copy(1, "DANA", "first");
    first.date = maybe_date("1994-04-28T10:00");
    message other = copy(2, "ROB", "other");
    other.date = maybe_date("1994-02-10T10:00");
    message later = copy(3, "ROB", "later");
    later.date = maybe_date("1994-08-10T10:00");
    store_all({packet("A.QWK", 1, {first, other, later})});
    query(database, "DELETE FROM stale_pages");

    auto stale = [&] {
        std::string pages = query(database, "SELECT conference, month FROM stale_pages ORDER BY "
                                            "conference, month");
        query(database, "DELETE FROM stale_pages");
        return pages;
    };
    message reply = copy(4, "PAT", "Re: first");
    reply.reference = 1;
    reply.date = maybe_date("1994-06-01T10:00");
    store_all({packet("B.QWK", 2, {reply})});
    EXPECT_EQ(stale(), "7|1994-04\n7|1994-06\n7|1994-08\n")
        << "the reply's new month, its parent's and the months on either side";

    store_all({packet("B.QWK", 2, {reply}), packet("B-COPY.QWK", 3, {reply})});
    EXPECT_EQ(stale(), "") << "nothing on any page changed";

    message richer = reply;
    richer.subject = "Re: first, and a longer subject";
    store_all({packet("C.QWK", 4, {richer})});
    EXPECT_EQ(stale(), "7|1994-04\n7|1994-06\n") << "a richer copy: its thread";

    exporter::sqlite::connection db(database.string());
    archive_queries q(db);
    store_all({packet("D.QWK", 5, {copy(9, "X", "x")})});
    std::vector<archive_page> pages = q.stale_pages();
    ASSERT_EQ(pages.size(), 3u) << "May came, between April and June";
    EXPECT_EQ(pages[1].month, "1994-05");
    for (const archive_page& page : pages) {
        q.clear_stale_page(page);
    }
    EXPECT_TRUE(q.stale_pages().empty());
}

} // namespace
