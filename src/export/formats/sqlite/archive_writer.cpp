/*
 * Writes packets into the archive's database so that a message seen in several packets has one row
 * in messages, while each record read leaves a row in sightings. A packet goes through begin, add
 * for each of its messages, then end; the struct state holds the prepared statements and what is
 * known of the open packet between those calls. add looks up the rows a record matches, merges
 * them into one, and lets the better copy supply the fields. The full-text index is brought up to
 * date in end, after the last record. With page tracking on, the pages touched, and the threads as
 * they were before and after, are gathered on the way and recorded as stale in end.
 */
#include "archive_writer.h"

#include "../../identity/board_key.h"
#include "../../identity/message_identity.h"
#include "archive_queries.h"
#include "export/reader/iso_date.h"
#include "export/text/utf8.h"
#include "store_error.h"

#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace exporter {

namespace {

using sqlite::statement;
namespace ident = identity;

// Resets a statement when the scope ends, by an early return or an exception too. The statements
// are prepared once and used again and again, and SQLite refuses to bind values to one that is
// still in the middle of its rows.
struct resetting {
    statement& s;
    ~resetting() { s.reset(); }
};

// SQLite integers are signed 64-bit, so a value above 9223372036854775807 would come out negative
// if it were merely cast. Such a value throws instead.
int64_t checked_integer(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw store_error("a number is too large for the database");
    }
    return static_cast<int64_t>(value);
}

// "2024-03-05T14:07" gives "2024-03", and no date gives "", the page of the undated. No statement
// here writes the month column, so the result has to agree with what the database itself keeps
// there; otherwise the pages worked out for a record and those read back by load() would differ.
std::string month_of(const std::optional<std::string>& date) {
    return date ? date->substr(0, 7) : "";
}

// What tells a numbered message from the others, as its row and its sightings keep it.
struct identity_columns {
    int64_t board_id = 0;
    std::optional<int64_t> conference;
    std::optional<int64_t> number;
    std::optional<std::string> minute;
    // Left empty, as message_id is, for a message known by its content, both in make_record() and
    // in load(), so that the two sides compare equal.
    std::optional<std::string> sender;
    std::optional<std::string> message_id;
    // Compares all six columns. A difference between a record and its message is what makes a
    // sighting keep an identity of its own.
    bool operator==(const identity_columns&) const = default;
};

// What the store reads back of a message it holds.
struct stored_message {
    int64_t id = 0;
    identity_columns identity;
    // Decides which copy of the message stays when another one turns up.
    ident::copy_rank rank;
    archive_page page;
};

// A record on its way in.
struct record {
    // A reference to the caller's message, so a record must not outlive the call of add() it was
    // made in.
    const message& m;
    ident::record_identity identity;
    std::optional<std::string> date; // its text, as the database keeps it
    // Set only when the message is known by its content; a numbered one is stored with a null key,
    // which is how the lookups by number and Message-ID leave the others out.
    std::optional<std::string> content_key;
    std::string conference_name;
    ident::copy_rank rank;
    identity_columns columns;
    archive_page page;
};

} // namespace

// The statements live as long as the writer, and the fields from `open` on belong mostly to the
// packet in hand. `queries` is null unless pages are tracked, so each use of it has to stand
// behind a test of track_pages.
struct archive_writer::state {
    state(sqlite::connection& database, bool tracking)
        : db(database), track_pages(tracking),
          queries(tracking ? std::make_unique<archive_queries>(database) : nullptr) {
        prepare();
        // Lets matches() skip two lookups for each record while no sighting has an identity of its
        // own. It is read once here, set whenever one is written, and not cleared again.
        own_identities = db.query_integer("SELECT EXISTS (SELECT 1 FROM sightings WHERE "
                                          "own_identity = 1)") != 0;
    }

    void prepare();

    // The packet.
    void begin(const packet_info& facts, const std::vector<board_file>& files,
               const std::string& path, const std::string& digest, const std::string& imported_at,
               std::optional<int64_t> id);
    void add(const message& m);
    void end();
    void reset();

    record make_record(const message& m);
    std::set<int64_t> matches(const record& r);
    stored_message load(int64_t id);
    int64_t insert_new(const record& r);
    void replace(const stored_message& kept, const record& r);
    void merge(const stored_message& from, const stored_message& into);
    void remove(const stored_message& gone);
    bool same_copy(int64_t id, const record& r);
    bool exists(int64_t id);
    void bind_fields(statement& q, const record& r, int first);
    void add_attachments(int64_t id, const message& m);
    std::string conference_name_of(const message& m);
    void rename_reply_copies_of_board();
    int64_t board_of(const packet_info& facts);
    void describe_board(int64_t id);

    // Pages.
    void touch(const archive_page& page);
    void walk_before(int64_t id);
    void walk_possible_replies(const record& r);
    void mark_thread(int64_t id, std::set<int64_t>& visited);
    bool page_held(const archive_page& page);

    sqlite::connection& db;
    bool track_pages;
    std::unique_ptr<archive_queries> queries;

    std::optional<statement> find_board, insert_board, describe, board_packets, delete_board,
        delete_board_conferences, find_packet, insert_packet, update_packet,
        delete_packet_conferences, insert_packet_conference, name_conference, add_conference,
        packet_messages, forget_sightings, has_sightings, message_exists, max_id, by_number,
        by_message_id, own_by_number, own_by_message_id, by_content, load_message, insert_message,
        update_message, same_fields, insert_sighting, delete_board_files, insert_board_file,
        insert_stale_board, board_conference_name, rename_reply_copies, insert_attachment,
        delete_attachments, materialize, move_sightings, delete_message, unindex, index_from,
        index_one, held, month_before, month_after, insert_stale, replies_by_id, replies_by_number;

    bool own_identities = false; // some sighting keeps an identity of its own

    bool open = false;
    int64_t packet_id = 0;
    int64_t board_id = 0;
    std::optional<int64_t> former_board; // of a packet replaced, when it was another
    std::vector<int64_t> former;         // the messages a replaced packet held
    std::string board_key;
    std::string sha256;
    bool reply = false;
    int64_t first_new = 0;         // messages from this id on are new in the packet
    std::set<int64_t> reindex;     // older messages taken out of the full-text index
    std::set<int64_t> conferences; // of the packet's records
    std::map<int64_t, std::optional<std::string>> board_names; // of conferences, for a reply
    // The flag is taken at the first touch, before the change, so that end() can tell whether the
    // page appeared or vanished over the whole packet.
    std::map<archive_page, bool> touched; // pages changed, and whether they held messages
    std::set<archive_page> stale;
    // Kept apart from the set used in end(), because a thread may have to be walked twice: once
    // with its old members and once with its new ones.
    std::set<int64_t> walked_before; // threads marked as they were
    std::vector<int64_t> walk_after; // messages whose threads are marked as they end up
};

// The parameter numbers are a contract with the code that binds them. In particular
// insert_message, update_message and same_fields share ?1 to ?22 in the order of bind_fields(), so
// a column added to one has to be added to all three and to bind_fields().
void archive_writer::state::prepare() {
    auto make = [&](std::optional<statement>& s, const char* sql) { s.emplace(db, sql); };
    make(find_board, "SELECT id FROM boards WHERE board_key = ?1");
    make(insert_board,
         "INSERT INTO boards (board_key, bbs_name, bbs_id, location) VALUES (?1, ?2, ?3, ?4)");
    // The board is described by its packet of the latest packet date, of those the larger
    // SHA-256, whatever order they came in.
    make(describe, "UPDATE boards SET (bbs_name, bbs_id, location, first_packed_at, "
                   "last_packed_at) = (SELECT p.bbs_name, p.bbs_id, p.location, (SELECT "
                   "min(packed_at) FROM packets WHERE board_id = ?1), (SELECT max(packed_at) "
                   "FROM packets WHERE board_id = ?1) FROM packets p WHERE p.board_id = ?1 "
                   "ORDER BY p.packed_at DESC, p.sha256 DESC LIMIT 1) WHERE id = ?1");
    make(board_packets, "SELECT count(*) FROM packets WHERE board_id = ?1");
    make(delete_board, "DELETE FROM boards WHERE id = ?1");
    make(delete_board_conferences, "DELETE FROM conferences WHERE board_id = ?1");
    make(find_packet, "SELECT id, board_id FROM packets WHERE sha256 = ?1");
    make(insert_packet, "INSERT INTO packets (id, board_id, path, sha256, imported_at, bbs_name, "
                        "bbs_id, location, phone, packed_at, user_name, votes_skipped, sysop) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    make(update_packet, "UPDATE packets SET board_id = ?2, path = ?3, sha256 = ?4, imported_at = "
                        "?5, bbs_name = ?6, bbs_id = ?7, location = ?8, phone = ?9, packed_at = "
                        "?10, user_name = ?11, votes_skipped = ?12, sysop = ?13 WHERE id = ?1");
    make(delete_board_files, "DELETE FROM board_files WHERE packet_id = ?1");
    make(insert_board_file, "INSERT OR IGNORE INTO board_files (packet_id, name, kind, text) "
                            "VALUES (?1, ?2, ?3, ?4)");
    // Selecting from boards makes this do nothing for a board that describe_board() has just
    // deleted.
    make(insert_stale_board, "INSERT OR IGNORE INTO stale_boards (board_id) SELECT id FROM boards "
                             "WHERE id = ?1");
    // Empty names are left out because add_conference enters conferences that have been seen but
    // not named.
    make(board_conference_name, "SELECT name FROM conferences WHERE board_id = ?1 AND number = ?2 "
                                "AND name <> ''");
    // A reply packet's copies (numbered by nothing but their conference) carry the name the
    // board gives the conference now. One statement for all the board's conferences, each
    // looked up in the index, so that a board of many costs a packet little.
    make(rename_reply_copies,
         "UPDATE messages SET conference_name = (SELECT c.name FROM conferences c WHERE "
         "c.board_id = messages.board_id AND c.number = messages.conference) WHERE id IN (SELECT "
         "m.id FROM conferences c CROSS JOIN messages m WHERE c.board_id = ?1 AND c.name <> '' "
         "AND m.board_id = ?1 AND m.conference = c.number AND m.number IS NULL AND "
         "m.conference_name <> c.name) RETURNING conference, month");
    make(insert_attachment, "INSERT INTO message_attachments (message, position, name, type, "
                            "size) VALUES (?1, ?2, ?3, ?4, ?5)");
    make(delete_attachments, "DELETE FROM message_attachments WHERE message = ?1");
    make(delete_packet_conferences, "DELETE FROM packet_conferences WHERE packet_id = ?1");
    make(insert_packet_conference,
         "INSERT INTO packet_conferences (packet_id, number, name) VALUES (?1, ?2, ?3)");
    // A conference is named by the board's packet of the latest packet date that lists it, of
    // those the larger SHA-256.
    make(name_conference,
         "INSERT INTO conferences (board_id, number, name, name_packed_at, name_sha256) VALUES "
         "(?1, ?2, ?3, ?4, ?5) ON CONFLICT (board_id, number) DO UPDATE SET name = excluded.name, "
         "name_packed_at = excluded.name_packed_at, name_sha256 = excluded.name_sha256 WHERE "
         "name_sha256 IS NULL OR ifnull(excluded.name_packed_at, '') > ifnull(name_packed_at, "
         "'') OR (ifnull(excluded.name_packed_at, '') = ifnull(name_packed_at, '') AND "
         "excluded.name_sha256 >= name_sha256)");
    // The row gets no name_sha256, and the first test in name_conference takes that as leave for
    // any later packet to name the conference.
    make(add_conference,
         "INSERT OR IGNORE INTO conferences (board_id, number, name) VALUES (?1, ?2, '')");
    make(packet_messages, "SELECT DISTINCT message FROM sightings WHERE packet_id = ?1");
    make(forget_sightings, "DELETE FROM sightings WHERE packet_id = ?1");
    make(has_sightings, "SELECT EXISTS (SELECT 1 FROM sightings WHERE message = ?1)");
    make(message_exists, "SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1)");
    make(max_id, "SELECT ifnull(max(id), 0) FROM messages");
    // IS rather than = for conference and minute, since either may be null and null = null is not
    // true in SQL. The sender is returned for same_sender() to judge instead of being compared
    // here.
    make(by_number, "SELECT id, sender FROM messages WHERE board_id = ?1 AND conference IS ?2 AND "
                    "number = ?3 AND minute IS ?4 AND content_key IS NULL");
    make(by_message_id, "SELECT id FROM messages WHERE message_id = ?1 AND board_id = ?2 AND "
                        "content_key IS NULL");
    make(own_by_number, "SELECT message, sender FROM sightings WHERE own_identity = 1 AND "
                        "board_id = ?1 AND conference IS ?2 AND number = ?3 AND minute IS ?4");
    make(own_by_message_id, "SELECT message FROM sightings WHERE own_identity = 1 AND message_id "
                            "IS NOT NULL AND message_id = ?1 AND board_id = ?2");
    make(by_content, "SELECT id, conference, from_name, to_name, subject, date, text FROM "
                     "messages WHERE content_key = ?1 AND board_id = ?2");
    // A date of 16 characters ("2024-03-05T14:07") or 19 (with seconds) has no time zone; one of
    // another length is taken to have one. That saves parsing the date to rebuild the copy's rank.
    make(load_message,
         "SELECT board_id, conference, number, minute, sender, message_id, "
         "names_length, length(date) NOT IN (16, 19), copy_sha256, copy_offset, month, "
         "content_key IS NOT NULL FROM messages WHERE id = ?1");
    // ?8 is used twice, so 22 parameters fill 23 columns. datetime() moves a date with an offset
    // to UTC: "2024-03-05T14:07+02:00" is kept in date_utc as "2024-03-05 12:07:00".
    make(insert_message,
         "INSERT INTO messages (board_id, conference, conference_name, number, from_name, "
         "to_name, subject, date, date_utc, private, read, deleted, reference, message_id, "
         "in_reply_to, sender_address, text, sender, content_key, names_length, copy_sha256, "
         "copy_offset, flowed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime(?8), ?9, ?10, "
         "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)");
    make(update_message,
         "UPDATE messages SET board_id = ?1, conference = ?2, conference_name = ?3, number = ?4, "
         "from_name = ?5, to_name = ?6, subject = ?7, date = ?8, date_utc = datetime(?8), "
         "private = ?9, read = ?10, deleted = ?11, reference = ?12, message_id = ?13, "
         "in_reply_to = ?14, sender_address = ?15, text = ?16, sender = ?17, content_key = ?18, "
         "names_length = ?19, copy_sha256 = ?20, copy_offset = ?21, flowed = ?22 WHERE id = "
         "?23");
    // IS makes two nulls count as equal. The packet's SHA-256 and the offset are compared too, so
    // an equal text from another packet is not the same copy. date_utc is left out, as it follows
    // from date.
    make(same_fields,
         "SELECT 1 FROM messages WHERE board_id IS ?1 AND conference IS ?2 AND conference_name "
         "IS ?3 AND number IS ?4 AND from_name IS ?5 AND to_name IS ?6 AND subject IS ?7 AND "
         "date IS ?8 AND private IS ?9 AND read IS ?10 AND deleted IS ?11 AND reference IS ?12 "
         "AND message_id IS ?13 AND in_reply_to IS ?14 AND sender_address IS ?15 AND text IS ?16 "
         "AND sender IS ?17 AND content_key IS ?18 AND names_length IS ?19 AND copy_sha256 IS "
         "?20 AND copy_offset IS ?21 AND flowed IS ?22 AND id = ?23");
    make(insert_sighting, "INSERT INTO sightings (packet_id, header_offset, message, "
                          "own_identity, board_id, conference, number, minute, sender, "
                          "message_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    // Sightings that already have an identity of their own are passed over: theirs is what their
    // record said, not what the message said last.
    make(materialize, "UPDATE sightings SET own_identity = 1, board_id = ?2, conference = ?3, "
                      "number = ?4, minute = ?5, sender = ?6, message_id = ?7 WHERE message = ?1 "
                      "AND own_identity = 0");
    make(move_sightings, "UPDATE sightings SET message = ?2 WHERE message = ?1");
    make(delete_message, "DELETE FROM messages WHERE id = ?1");
    // The triggers' work, done by the store itself: a packet's new messages are indexed in one
    // statement, since FTS5 writes out what it has gathered at the end of each.
    make(unindex, "INSERT INTO messages_fts (messages_fts, rowid, from_name, to_name, subject, "
                  "text) SELECT 'delete', id, from_name, to_name, subject, text FROM messages "
                  "WHERE id = ?1");
    make(index_from, "INSERT INTO messages_fts (rowid, from_name, to_name, subject, text) SELECT "
                     "id, from_name, to_name, subject, text FROM messages WHERE id >= ?1");
    make(index_one, "INSERT INTO messages_fts (rowid, from_name, to_name, subject, text) SELECT "
                    "id, from_name, to_name, subject, text FROM messages WHERE id = ?1");
    make(held, "SELECT EXISTS (SELECT 1 FROM messages WHERE board_id = ?1 AND conference IS ?2 "
               "AND month = ?3)");
    // The undated page has the month "", which sorts before every real month and so has to be shut
    // out here; month_after needs no such test.
    make(month_before, "SELECT max(month) FROM messages WHERE board_id = ?1 AND conference IS ?2 "
                       "AND month < ?3 AND month <> ''");
    make(month_after, "SELECT min(month) FROM messages WHERE board_id = ?1 AND conference IS ?2 "
                      "AND month > ?3");
    make(insert_stale,
         "INSERT OR IGNORE INTO stale_pages (board_id, conference, month) VALUES (?1, ?2, ?3)");
    make(replies_by_id, "SELECT id FROM messages WHERE in_reply_to = ?1");
    make(replies_by_number, "SELECT id FROM messages WHERE board_id = ?1 AND conference IS ?2 "
                            "AND reference = ?3 AND reference <> 0");
}

// Gives the id of the board with the packet's key, making the board if there is none. The facts
// given to a new row are provisional, since describe_board() chooses the describing packet again
// at the end.
int64_t archive_writer::state::board_of(const packet_info& facts) {
    {
        resetting r{*find_board};
        find_board->bind(1, board_key);
        if (find_board->step()) {
            return find_board->column_integer(0);
        }
    }
    insert_board->bind(1, board_key);
    insert_board->bind(2, facts.bbs_name);
    insert_board->bind(3, facts.bbs_id);
    insert_board->bind(4, facts.location);
    insert_board->run();
    return db.last_insert_id();
}

// Describes a board from its packets, or deletes it when none is left. end() calls it after the
// former messages have been dealt with, so that a board is not deleted ahead of the messages that
// went with its packet.
void archive_writer::state::describe_board(int64_t id) {
    board_packets->bind(1, id);
    bool has_packets = false;
    {
        resetting r{*board_packets};
        has_packets = board_packets->step() && board_packets->column_integer(0) > 0;
    }
    if (has_packets) {
        // SQLite sorts nulls last in descending order, so a packet without a date describes the
        // board only when none of its packets has one.
        describe->bind(1, id);
        describe->run();
        return;
    }
    // Its only packet now says it is of another board: so are the messages it held.
    delete_board_conferences->bind(1, id);
    delete_board_conferences->run();
    delete_board->bind(1, id);
    delete_board->run();
}

// Opens a packet. One whose SHA-256 is already stored is replaced in place: it keeps its row and
// id, the `id` given is ignored, and its sightings, conferences and files are cleared to be
// written afresh. Its messages stay for now, so that the records to come can match them and keep
// their ids.
void archive_writer::state::begin(const packet_info& facts, const std::vector<board_file>& files,
                                  const std::string& path, const std::string& digest,
                                  const std::string& imported_at, std::optional<int64_t> id) {
    if (open) {
        throw std::logic_error("archive_writer: begin_packet while a packet is open");
    }
    // Has to be set before the key is made, because the callback given to board_key() reads it.
    sha256 = digest;
    reply = facts.reply;
    board_key = ident::board_key(facts, [&] { return sha256; });
    board_id = board_of(facts);

    // Also tells the two cases apart below: a value means the packet is stored already.
    std::optional<int64_t> old_board;
    {
        resetting r{*find_packet};
        find_packet->bind(1, sha256);
        if (find_packet->step()) {
            packet_id = find_packet->column_integer(0);
            old_board = find_packet->column_integer(1);
        }
    }
    std::string readable_path;
    append_utf8_repaired(readable_path, path);
    std::optional<std::string> packed_at = iso_text(facts.packed_at);
    // Both statements take the same values in ?2 to ?13, and ?1 is the packet's id, so one run of
    // binds serves either.
    statement& p = old_board ? *update_packet : *insert_packet;
    if (old_board) {
        if (*old_board != board_id) {
            former_board = old_board;
        }
        // Its messages are looked at again once its records are in: those that no record of
        // it matched, and that no other packet holds, go.
        packet_messages->bind(1, packet_id);
        {
            resetting r{*packet_messages};
            while (packet_messages->step()) {
                former.push_back(packet_messages->column_integer(0));
            }
        }
        forget_sightings->bind(1, packet_id);
        forget_sightings->run();
        delete_packet_conferences->bind(1, packet_id);
        delete_packet_conferences->run();
        delete_board_files->bind(1, packet_id);
        delete_board_files->run();
        p.bind(1, packet_id);
    } else {
        // Without an id a null is bound and SQLite picks one, which last_insert_id() gives back
        // after the insert.
        p.bind(1, id);
    }
    p.bind(2, board_id);
    p.bind(3, readable_path);
    p.bind(4, sha256);
    p.bind(5, imported_at);
    p.bind(6, facts.bbs_name);
    p.bind(7, facts.bbs_id);
    p.bind(8, facts.location);
    p.bind(9, facts.phone);
    p.bind(10, packed_at);
    p.bind(11, facts.user_name);
    p.bind(12, checked_integer(facts.votes_skipped));
    p.bind(13, facts.sysop);
    p.run();
    if (!old_board) {
        packet_id = db.last_insert_id();
    }
    for (const board_file& f : files) {
        insert_board_file->bind(1, packet_id);
        insert_board_file->bind(2, f.name);
        std::string kind = board_file_kind_name(f.kind);
        insert_board_file->bind(3, kind);
        insert_board_file->bind(4, f.text);
        insert_board_file->run();
    }
    std::set<int64_t> listed;
    for (const conference_name& c : facts.conferences) {
        if (!listed.insert(c.number).second) {
            continue; // a number listed twice keeps its first name
        }
        insert_packet_conference->bind(1, packet_id);
        insert_packet_conference->bind(2, c.number);
        insert_packet_conference->bind(3, c.name);
        insert_packet_conference->run();
        name_conference->bind(1, board_id);
        name_conference->bind(2, c.number);
        name_conference->bind(3, c.name);
        name_conference->bind(4, packed_at);
        name_conference->bind(5, sha256);
        name_conference->run();
    }
    // Runs after the loop has settled the names in conferences, from which the copies take theirs.
    // A packet that lists none cannot have changed a name.
    if (!reply && !listed.empty()) {
        rename_reply_copies_of_board();
    }
    {
        // With 41 as the largest id, first_new is 42; with an empty table it is 1. It parts the
        // messages already in the full-text index, which must be taken out before they change,
        // from those that end() adds in one statement.
        resetting r{*max_id};
        max_id->step();
        first_new = max_id->column_integer(0) + 1;
    }
    // Set last, so that add() refuses to go on after a begin that threw.
    open = true;
}

// Works out all that the lookups, the ranking and the binds need of a message, before anything is
// written for it. The braces fill the fields in the order in which record declares them.
record archive_writer::state::make_record(const message& m) {
    record r{m,
             ident::identify(m, reply),
             iso_text(m.date),
             std::nullopt,
             conference_name_of(m),
             ident::rank_of(m, sha256),
             {},
             {}};
    // Checked here so that an offset the database cannot hold throws before a row is touched, and
    // so that it compares equal to the one load() reads back.
    r.rank.offset = static_cast<uint64_t>(checked_integer(m.offset));
    r.columns.board_id = board_id;
    r.columns.conference = m.conference;
    r.columns.number = m.number;
    r.columns.minute = r.identity.minute;
    if (r.identity.kind == ident::identity_kind::content) {
        r.content_key = ident::content_key(board_key, m);
    } else {
        r.columns.sender = r.identity.sender;
        r.columns.message_id = m.message_id;
    }
    r.page = {board_id, m.conference, month_of(r.date)};
    return r;
}

// Finds the stored messages that the record is a copy of, within the packet's board. A numbered
// record may find several: one by its number, minute and sender, another by its Message-ID. add()
// then merges them. The set keeps a row that both ways lead to from counting twice.
std::set<int64_t> archive_writer::state::matches(const record& r) {
    std::set<int64_t> found;
    if (r.identity.kind == ident::identity_kind::content) {
        statement& q = *by_content;
        resetting reset{q};
        q.bind(1, *r.content_key);
        q.bind(2, board_id);
        while (q.step()) {
            // The digest found it; the fields themselves decide.
            message stored;
            // Only the columns selected by by_content are filled in. If same_content() came to
            // compare another field, it would have to be selected and set here as well.
            stored.conference = q.column_optional_integer(1);
            stored.from = q.column_text(2);
            stored.to = q.column_text(3);
            stored.subject = q.column_text(4);
            if (std::optional<std::string> date = q.column_optional_text(5)) {
                stored.date = parse_iso_date(*date);
                if (!stored.date) {
                    continue; // not a date this program wrote, so not the record's
                }
            }
            stored.text = q.column_text(6);
            if (ident::same_content(stored, r.m)) {
                found.insert(q.column_integer(0));
            }
        }
        return found;
    }
    // Serves both by_number and own_by_number, which take the same four parameters and return the
    // message's id first and the sender second.
    auto by_sender = [&](statement& q) {
        resetting reset{q};
        q.bind(1, board_id);
        q.bind(2, r.m.conference);
        q.bind(3, r.identity.number);
        q.bind(4, r.identity.minute);
        while (q.step()) {
            if (ident::same_sender(r.identity.sender, q.column_text(1))) {
                found.insert(q.column_integer(0));
            }
        }
    };
    auto by_id = [&](statement& q) {
        resetting reset{q};
        q.bind(1, *r.m.message_id);
        q.bind(2, board_id);
        while (q.step()) {
            found.insert(q.column_integer(0));
        }
    };
    by_sender(*by_number);
    if (r.m.message_id) {
        by_id(*by_message_id);
    }
    // Copies that were replaced or merged away can still be matched through the identity their
    // sightings kept.
    if (own_identities) {
        by_sender(*own_by_number);
        if (r.m.message_id) {
            by_id(*own_by_message_id);
        }
    }
    return found;
}

// Reads back what is needed to compare and rank a stored message. The id must be of a row that
// exists: add() passes ids it has just found, and end() asks exists() first.
stored_message archive_writer::state::load(int64_t id) {
    statement& q = *load_message;
    resetting reset{q};
    q.bind(1, id);
    if (!q.step()) {
        throw std::logic_error("archive_writer: a message found is not there");
    }
    stored_message s;
    s.id = id;
    // The columns come in the order of the fields of identity_columns, and load_message selects
    // them so.
    s.identity = {q.column_integer(0),          q.column_optional_integer(1),
                  q.column_optional_integer(2), q.column_optional_text(3),
                  q.column_optional_text(4),    q.column_optional_text(5)};
    s.rank.names_length = static_cast<uint64_t>(q.column_integer(6));
    // Taken before the Message-ID is dropped below: a message known by its content has none in its
    // identity, but its copy may still have one that counts for the rank.
    s.rank.has_message_id = s.identity.message_id.has_value();
    s.rank.has_zone = q.column_integer(7) != 0;
    s.rank.packet_sha256 = q.column_text(8);
    s.rank.offset = static_cast<uint64_t>(q.column_integer(9));
    s.page = {s.identity.board_id, s.identity.conference, q.column_text(10)};
    if (q.column_integer(11) != 0) {
        // Known by its content alone, as its records are.
        s.identity.sender.reset();
        s.identity.message_id.reset();
    }
    return s;
}

// Binds the 22 stored fields to consecutive parameters from `first` on. Statements that also need
// the message's id take it in ?23, bound by the caller.
void archive_writer::state::bind_fields(statement& q, const record& r, int first) {
    const message& m = r.m;
    bool numbered = r.identity.kind == ident::identity_kind::numbered;
    q.bind(first, board_id);
    q.bind(first + 1, m.conference);
    q.bind(first + 2, r.conference_name);
    q.bind(first + 3, m.number);
    q.bind(first + 4, m.from);
    q.bind(first + 5, m.to);
    q.bind(first + 6, m.subject);
    q.bind(first + 7, r.date);
    // The flags are widened to integers, which is how the database holds them.
    q.bind(first + 8, int64_t{m.is_private});
    q.bind(first + 9, int64_t{m.is_read});
    q.bind(first + 10, int64_t{m.is_deleted});
    q.bind(first + 11, m.reference);
    q.bind(first + 12, m.message_id);
    q.bind(first + 13, m.in_reply_to);
    q.bind(first + 14, m.sender_net_addr);
    q.bind(first + 15, m.text);
    if (numbered) {
        q.bind(first + 16, r.identity.sender);
    } else {
        q.bind(first + 16, std::optional<int64_t>());
    }
    q.bind(first + 17, r.content_key);
    q.bind(first + 18, checked_integer(r.rank.names_length));
    // Together with the offset this says which record the row was copied from. load() reads both
    // back, and add() uses them to recognise the same record.
    q.bind(first + 19, sha256);
    q.bind(first + 20, checked_integer(r.rank.offset));
    q.bind(first + 21, int64_t{m.flowed});
}

// Numbers the parts from 0 in the order of the message. replace() deletes the old ones first, or
// the positions would be there twice.
void archive_writer::state::add_attachments(int64_t id, const message& m) {
    int64_t position = 0;
    for (const attachment& a : m.attachments) {
        insert_attachment->bind(1, id);
        insert_attachment->bind(2, position++);
        insert_attachment->bind(3, a.name);
        insert_attachment->bind(4, a.type);
        insert_attachment->bind(5, checked_integer(a.size));
        insert_attachment->run();
    }
}

// A reply packet has no list of conferences: the board's name for one, where the archive knows
// it, is better than what the reply says (mostly nothing).
std::string archive_writer::state::conference_name_of(const message& m) {
    if (!reply || !m.conference) {
        return m.conference_name;
    }
    // A conference without a name is remembered too, as an empty value, so that each is looked up
    // once in a packet however many messages it has.
    auto [at, fresh] = board_names.try_emplace(*m.conference);
    if (fresh) {
        statement& q = *board_conference_name;
        resetting reset{q};
        q.bind(1, board_id);
        q.bind(2, *m.conference);
        if (q.step()) {
            at->second = q.column_text(0);
        }
    }
    return at->second ? *at->second : m.conference_name;
}

// A packet of the board named its conferences: the reply packets' copies follow.
void archive_writer::state::rename_reply_copies_of_board() {
    // The rows changed come back as conference and month, and their pages are touched after the
    // fact. That is in order here, since a new name moves no message to another page. The
    // full-text index does not hold the name, so it needs no update.
    statement& q = *rename_reply_copies;
    resetting reset{q};
    q.bind(1, board_id);
    while (q.step()) {
        touch({board_id, q.column_optional_integer(0), q.column_text(1)});
    }
}

// The threads and the page are looked at before the insert, because they are to be marked as they
// were without the message; its own thread is marked in end(), when all its relatives are in.
int64_t archive_writer::state::insert_new(const record& r) {
    walk_possible_replies(r);
    touch(r.page);
    bind_fields(*insert_message, r, 1);
    insert_message->run();
    int64_t id = db.last_insert_id();
    add_attachments(id, r.m);
    if (track_pages) {
        walk_after.push_back(id);
    }
    return id;
}

bool archive_writer::state::exists(int64_t id) {
    statement& q = *message_exists;
    resetting reset{q};
    q.bind(1, id);
    return q.step() && q.column_integer(0) != 0;
}

bool archive_writer::state::same_copy(int64_t id, const record& r) {
    statement& q = *same_fields;
    resetting reset{q};
    bind_fields(q, r, 1);
    q.bind(23, id);
    return q.step();
}

// Puts the record's fields into the row of the stored message, which keeps its id, so that its
// sightings still point to it.
void archive_writer::state::replace(const stored_message& kept, const record& r) {
    // Makes importing a packet again cheap: an unchanged record marks no page stale and leaves the
    // index alone.
    if (same_copy(kept.id, r)) {
        return; // the same record read again, as it was
    }
    // Say a row has the minute 14:07 and is replaced by a copy, found by Message-ID, with 14:08.
    // The earlier sightings are given 14:07, so a later record with that minute still finds the
    // message. It has to happen before add() writes the new sighting, which would otherwise be
    // given the old identity as well.
    if (kept.identity != r.columns) {
        // The copy leaving keeps its identity in the sightings that had the message's.
        const identity_columns& old = kept.identity;
        statement& q = *materialize;
        q.bind(1, kept.id);
        q.bind(2, old.board_id);
        q.bind(3, old.conference);
        q.bind(4, old.number);
        q.bind(5, old.minute);
        q.bind(6, old.sender);
        q.bind(7, old.message_id);
        q.run();
        own_identities = true;
    }
    // From here to the update the order matters: the old page, the old thread and the possible
    // replies are all read from the database as it still stands.
    touch(kept.page);
    walk_before(kept.id);
    walk_possible_replies(r);
    touch(r.page);
    // FTS5 needs the text exactly as it was indexed to take it out, so this goes before the
    // update. The set lets it happen once: a second replacement in the same packet would hand over
    // a text that was never indexed. Messages from first_new on are not in the index yet.
    if (kept.id < first_new && reindex.insert(kept.id).second) {
        unindex->bind(1, kept.id);
        unindex->run();
    }
    bind_fields(*update_message, r, 1);
    update_message->bind(23, kept.id);
    update_message->run();
    delete_attachments->bind(1, kept.id);
    delete_attachments->run();
    add_attachments(kept.id, r.m);
    if (track_pages) {
        walk_after.push_back(kept.id);
    }
}

// Deletes a message with its attachments. Its page, thread and replies are read first, since
// nothing leads to them once the row is gone. The sightings are the caller's business: merge() has
// moved them, and end() calls this for messages without any.
void archive_writer::state::remove(const stored_message& gone) {
    touch(gone.page);
    walk_before(gone.id);
    if (track_pages) {
        // Its replies may find another parent.
        for (int64_t reply_id : queries->replies(gone.id)) {
            walk_after.push_back(reply_id);
        }
    }
    // A message that replace() already took out of the index is in `reindex`; erasing it there
    // both skips a second removal and keeps end() from indexing it again. The unindex statement
    // reads the text from messages, so it must run before the delete.
    if (gone.id < first_new && reindex.erase(gone.id) == 0) {
        unindex->bind(1, gone.id);
        unindex->run();
    }
    delete_message->bind(1, gone.id);
    delete_message->run();
    delete_attachments->bind(1, gone.id);
    delete_attachments->run();
}

// Makes two rows found to be one message into one. If 7 goes into 3, the sightings of 7 first keep
// 7's identity where it differs from 3's, then point to 3, and then row 7 is deleted.
void archive_writer::state::merge(const stored_message& from, const stored_message& into) {
    if (from.identity != into.identity) {
        const identity_columns& old = from.identity;
        statement& q = *materialize;
        q.bind(1, from.id);
        q.bind(2, old.board_id);
        q.bind(3, old.conference);
        q.bind(4, old.number);
        q.bind(5, old.minute);
        q.bind(6, old.sender);
        q.bind(7, old.message_id);
        q.run();
        own_identities = true;
    }
    // After materialize, which finds the sightings by their old message; once moved, they could
    // not be told from those of the message kept.
    move_sightings->bind(1, from.id);
    move_sightings->bind(2, into.id);
    move_sightings->run();
    remove(from);
    if (track_pages) {
        walk_after.push_back(into.id);
    }
}

// Stores one record: as a new message when nothing matches, else as one more sighting of the
// message it matches, whose fields it may take over.
void archive_writer::state::add(const message& m) {
    if (!open) {
        throw std::logic_error("archive_writer: add without a packet");
    }
    record r = make_record(m);
    std::set<int64_t> found = matches(r);
    int64_t id = 0;
    // What the row will say of itself after this call: the record's identity if its copy is
    // stored, the kept message's if not.
    identity_columns message_identity = r.columns;
    if (found.empty()) {
        id = insert_new(r);
    } else {
        std::vector<stored_message> candidates;
        for (int64_t f : found) {
            candidates.push_back(load(f));
        }
        size_t best = 0;
        // The candidates are in order of id, and a later one wins only when kept_over() prefers
        // it, so otherwise the lowest id stays.
        for (size_t i = 1; i < candidates.size(); ++i) {
            if (ident::kept_over(candidates[i].rank, candidates[best].rank)) {
                best = i;
            }
        }
        const stored_message& kept = candidates[best];
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (i != best) {
                merge(candidates[i], kept);
            }
        }
        id = kept.id;
        // The same record of the same packet, read again, does not have to outrank itself: it
        // replaces the copy, so that a different reading of the packet takes effect. replace()
        // returns at once when nothing changed.
        bool same_place =
            r.rank.packet_sha256 == kept.rank.packet_sha256 && r.rank.offset == kept.rank.offset;
        if (same_place || ident::kept_over(r.rank, kept.rank)) {
            replace(kept, r);
        } else {
            message_identity = kept.identity;
        }
    }
    // A sighting repeats the identity only where it differs from its message's, as when a record
    // of 14:08 joins a message of 14:07 by Message-ID and the message keeps its copy. In other
    // cases the six columns stay null.
    bool own = r.identity.kind == ident::identity_kind::numbered && r.columns != message_identity;
    statement& q = *insert_sighting;
    q.bind(1, packet_id);
    q.bind(2, checked_integer(m.offset));
    q.bind(3, id);
    q.bind(4, int64_t{own});
    if (own) {
        q.bind(5, r.columns.board_id);
        q.bind(6, r.columns.conference);
        q.bind(7, r.columns.number);
        q.bind(8, r.columns.minute);
        q.bind(9, r.columns.sender);
        q.bind(10, r.columns.message_id);
        own_identities = true;
    } else {
        for (int i = 5; i <= 10; ++i) {
            q.bind(i, std::optional<int64_t>());
        }
    }
    q.run();
    if (m.conference) {
        conferences.insert(*m.conference);
    }
}

// Closes the packet. The messages are settled first, then the boards and the index, and last the
// pages, which are worked out from the database as the packet leaves it.
void archive_writer::state::end() {
    if (!open) {
        throw std::logic_error("archive_writer: end_packet without a packet");
    }
    // A replaced packet's messages that no sighting points to any more were held by it alone and
    // not found again. Those matched by a new record, or still seen in another packet, have one
    // and stay.
    for (int64_t id : former) {
        has_sightings->bind(1, id);
        bool seen = false;
        {
            resetting reset{*has_sightings};
            seen = has_sightings->step() && has_sightings->column_integer(0) != 0;
        }
        // A message merged into another on the way is no longer there either.
        if (!seen && exists(id)) {
            remove(load(id));
        }
    }
    // Gives conferences that have messages but were not listed a row with an empty name; a row
    // that is there already keeps its name.
    for (int64_t number : conferences) {
        add_conference->bind(1, board_id);
        add_conference->bind(2, number);
        add_conference->run();
    }
    describe_board(board_id);
    insert_stale_board->bind(1, board_id);
    insert_stale_board->run();
    if (former_board) {
        // This may delete the former board, in which case the statement below records nothing for
        // it.
        describe_board(*former_board);
        insert_stale_board->bind(1, *former_board);
        insert_stale_board->run();
    }
    index_from->bind(1, first_new);
    index_from->run();
    // Those replaced in this packet and not removed since; they go back with their final text.
    for (int64_t id : reindex) {
        index_one->bind(1, id);
        index_one->run();
    }
    if (track_pages) {
        // Starts empty rather than from walked_before, since a thread walked earlier may have
        // gained, lost or joined messages. An id that was merged away since it was noted is passed
        // over by mark_thread().
        std::set<int64_t> walked;
        for (int64_t id : walk_after) {
            mark_thread(id, walked);
        }
        // A month that came or went changes the links of the months on either side.
        for (const auto& [page, held_before] : touched) {
            // Pages that held messages both before and after, or at neither time, leave their
            // neighbours as they were. With 2024-01 and 2024-03 held, a first message in 2024-02
            // makes both of them stale.
            if (page.month.empty() || held_before == page_held(page)) {
                continue;
            }
            for (statement* q : {&*month_before, &*month_after}) {
                resetting reset{*q};
                q->bind(1, page.board_id);
                q->bind(2, page.conference);
                q->bind(3, page.month);
                // max() and min() over no rows still return one row, holding null, which here
                // means that there is no month on that side.
                if (q->step() && !q->column_is_null(0)) {
                    stale.insert({page.board_id, page.conference, q->column_text(0)});
                }
            }
        }
        for (const archive_page& page : stale) {
            insert_stale->bind(1, page.board_id);
            insert_stale->bind(2, page.conference);
            insert_stale->bind(3, page.month);
            insert_stale->run();
        }
    }
    // Reached only when all the above succeeded. After an exception the packet stays open until
    // forget() is called.
    reset();
}

// Clears what would leak into the next packet. The ids, key, digest, reply flag and first_new are
// not cleared, as begin() sets each of them anew. A board's conference names have to go because
// the next packet may be of another board.
void archive_writer::state::reset() {
    open = false;
    former_board.reset();
    former.clear();
    reindex.clear();
    conferences.clear();
    board_names.clear();
    touched.clear();
    stale.clear();
    walked_before.clear();
    walk_after.clear();
}

bool archive_writer::state::page_held(const archive_page& page) {
    statement& q = *held;
    resetting reset{q};
    q.bind(1, page.board_id);
    q.bind(2, page.conference);
    q.bind(3, page.month);
    return q.step() && q.column_integer(0) != 0;
}

// Must be called before the change that may fill or empty the page. Later calls for the same page
// return early and so keep the answer of the first.
void archive_writer::state::touch(const archive_page& page) {
    if (!track_pages || touched.contains(page)) {
        return;
    }
    touched.emplace(page, page_held(page));
    stale.insert(page);
}

// To be called before a message is changed or removed: a reply that is about to leave a thread can
// be reached from it only now.
void archive_writer::state::walk_before(int64_t id) {
    if (track_pages) {
        mark_thread(id, walked_before);
    }
}

// The messages that a new copy may become the parent of: those that answer its Message-ID, or
// its number in its conference.
void archive_writer::state::walk_possible_replies(const record& r) {
    if (!track_pages) {
        return;
    }
    // The ids are collected and the statement is reset before the walking starts, since that runs
    // queries of its own.
    std::vector<int64_t> possible;
    auto gather = [&](statement& q) {
        resetting reset{q};
        while (q.step()) {
            possible.push_back(q.column_integer(0));
        }
    };
    if (r.m.message_id) {
        // Not limited to the board, because a message may be answered by Message-ID from another
        // one.
        replies_by_id->bind(1, *r.m.message_id);
        gather(*replies_by_id);
    }
    // 0 is not taken as a number that can be answered, and the query leaves out references of 0
    // too.
    if (r.m.number && *r.m.number != 0) {
        replies_by_number->bind(1, board_id);
        replies_by_number->bind(2, r.m.conference);
        replies_by_number->bind(3, *r.m.number);
        gather(*replies_by_number);
    }
    for (int64_t id : possible) {
        walk_before(id);
    }
}

// Marks the pages of every message in the thread of `id` stale: a thread's list, its replies'
// links and the parents' lists of replies are on all of them.
void archive_writer::state::mark_thread(int64_t id, std::set<int64_t>& visited) {
    // Board 0 is taken to mean that the message is not there, as for one merged away before end()
    // walks it. `queries` is used without a test, so this may be called only while pages are
    // tracked.
    if (visited.contains(id) || queries->page_of(id).board_id == 0) {
        return;
    }
    // Walks down from the thread's first message and not from `id`, which would reach only the
    // replies below it. The stack stands in for recursion, so a long thread cannot exhaust the
    // call stack.
    std::vector<int64_t> stack{queries->thread_start(id)};
    while (!stack.empty()) {
        int64_t at = stack.back();
        stack.pop_back();
        // Parents may go round in a loop, and without this test the walk would not end.
        if (!visited.insert(at).second) {
            continue;
        }
        stale.insert(queries->page_of(at));
        for (int64_t below : queries->replies(at)) {
            stack.push_back(below);
        }
    }
}

archive_writer::archive_writer(sqlite::connection& db, bool track_pages)
    : s_(std::make_unique<state>(db, track_pages)) {}

archive_writer::~archive_writer() = default;

void archive_writer::begin_packet(const packet_info& facts, const std::vector<board_file>& files,
                                  const std::string& path, const std::string& sha256,
                                  const std::string& imported_at, std::optional<int64_t> id) {
    s_->begin(facts, files, path, sha256, imported_at, id);
}

void archive_writer::add(const message& m) {
    s_->add(m);
}

void archive_writer::end_packet() {
    s_->end();
}

// For a packet given up halfway: it clears what is held in memory, so that another can begin. Rows
// already written are not taken back here; that is up to the caller's transaction.
void archive_writer::forget() {
    s_->reset();
}

bool archive_writer::tracks_pages() const {
    return s_->track_pages;
}

// Records each page that holds messages now, and each board, for a full rewrite. Pages already on
// record are left as they are, and a month that no longer has messages is not added.
void mark_every_page_stale(sqlite::connection& db) {
    db.execute("INSERT OR IGNORE INTO stale_pages (board_id, conference, month) SELECT DISTINCT "
               "board_id, conference, month FROM messages;"
               "INSERT OR IGNORE INTO stale_boards (board_id) SELECT id FROM boards");
}

} // namespace exporter
