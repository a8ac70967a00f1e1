/*
 * Turns a database of schema version 1 into the current schema by replaying it: the old tables are
 * renamed aside, the new schema is made, and each old packet goes through the same archive_writer
 * calls as a fresh import, begin_packet, add for each message, end_packet. The old tables are
 * dropped once all of it is copied. No transaction is begun here: the caller has to have one open,
 * as prepare_schema does, so that an error thrown halfway lets it roll back the renames with
 * everything else.
 */
#include "version_1.h"

#include "archive_writer.h"
#include "export/reader/iso_date.h"
#include "schema.h"
#include "store_error.h"

#include <optional>
#include <string>

namespace exporter::sqlite {

namespace {

// Version 1 kept the dates as the formats write them; one that is not stops the upgrade rather
// than be lost.
std::optional<packet_date> date_of(const std::optional<std::string>& text) {
    // A missing date is no error: null stays null, and only text that does not parse stops the
    // upgrade.
    if (!text) {
        return std::nullopt;
    }
    std::optional<packet_date> date = parse_iso_date(*text);
    if (!date) {
        throw store_error("a date of schema version 1 that is not one: " + *text);
    }
    return date;
}

} // namespace

void upgrade_from_version_1(connection& db) {
    // Version 1's full-text index and indexes go first: the new ones take their names, and the
    // index would follow its table through the renaming.
    db.execute("DROP TRIGGER IF EXISTS messages_fts_insert;"
               "DROP TRIGGER IF EXISTS messages_fts_delete;"
               "DROP TRIGGER IF EXISTS messages_fts_update;"
               "DROP TABLE IF EXISTS messages_fts;"
               "DROP INDEX IF EXISTS messages_packet;"
               "DROP INDEX IF EXISTS messages_conference_number;"
               "DROP INDEX IF EXISTS messages_message_id;"
               "DROP INDEX IF EXISTS messages_in_reply_to;"
               "DROP INDEX IF EXISTS messages_date_utc;"
               "DROP INDEX IF EXISTS messages_from_name;"
               "ALTER TABLE packets RENAME TO version_1_packets;"
               "ALTER TABLE conferences RENAME TO version_1_conferences;"
               "ALTER TABLE messages RENAME TO version_1_messages;");
    create_schema(db);
    {
        // The writer gets the same flag as in a bulk load, and the function ends as finish() does
        // there, with the reading indexes and then the stale pages.
        archive_writer writer(db, false);
        statement packets(db, "SELECT id, path, sha256, imported_at, bbs_name, bbs_id, location, "
                              "phone, packed_at, user_name, votes_skipped FROM version_1_packets "
                              "ORDER BY id");
        statement conferences(db, "SELECT number, name FROM version_1_conferences WHERE "
                                  "packet_id = ?1 ORDER BY rowid");
        statement rows(db, "SELECT conference, conference_name, number, from_name, to_name, "
                           "subject, date, private, read, deleted, reference, message_id, "
                           "in_reply_to, header_offset, text FROM version_1_messages WHERE "
                           "packet_id = ?1 ORDER BY header_offset");
        while (packets.step()) {
            int64_t id = packets.column_integer(0);
            packet_info facts;
            std::string path = packets.column_text(1);
            // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so "a.qwk" stays
            // whole, while "in/a.qwk" has its slash at 2 and is cut from 3.
            facts.packet = path.substr(path.find_last_of('/') + 1);
            facts.bbs_name = packets.column_text(4);
            facts.bbs_id = packets.column_optional_text(5);
            facts.location = packets.column_text(6);
            facts.phone = packets.column_text(7);
            facts.packed_at = date_of(packets.column_optional_text(8));
            facts.user_name = packets.column_text(9);
            facts.votes_skipped = static_cast<uint64_t>(packets.column_integer(10));
            conferences.bind(1, id);
            while (conferences.step()) {
                facts.conferences.push_back(
                    {conferences.column_integer(0), conferences.column_text(1)});
            }
            // SQLite refuses to bind a statement that has been stepped and not reset, so the next
            // packet's id needs this.
            conferences.reset();
            // The hash and import time come from the old row, so that an upgraded packet does not
            // look imported today; the old id goes along as well.
            writer.begin_packet(facts, {}, path, packets.column_text(2), packets.column_text(3),
                                id);
            rows.bind(1, id);
            while (rows.step()) {
                message m;
                m.conference = rows.column_optional_integer(0);
                m.conference_name = rows.column_text(1);
                m.number = rows.column_optional_integer(2);
                m.from = rows.column_text(3);
                m.to = rows.column_text(4);
                m.subject = rows.column_text(5);
                m.date = date_of(rows.column_optional_text(6));
                m.is_private = rows.column_integer(7) != 0;
                m.is_read = rows.column_integer(8) != 0;
                m.is_deleted = rows.column_integer(9) != 0;
                m.reference = rows.column_integer(10);
                m.message_id = rows.column_optional_text(11);
                m.in_reply_to = rows.column_optional_text(12);
                m.offset = static_cast<uint64_t>(rows.column_integer(13));
                m.text = rows.column_text(14);
                writer.add(m);
            }
            rows.reset();
            writer.end_packet();
        }
        // SQLite will not drop a table that a query is still reading, so the reading ends with
        // this block, before the DROP statements.
        packets.reset();
    }
    db.execute("DROP TABLE version_1_messages;"
               "DROP TABLE version_1_conferences;"
               "DROP TABLE version_1_packets;");
    // prepare_schema returns right after an upgrade, so the indexes have to be made here; after
    // the rows, each is built in one go.
    create_reading_indexes(db);
    mark_every_page_stale(db);
}

} // namespace exporter::sqlite
