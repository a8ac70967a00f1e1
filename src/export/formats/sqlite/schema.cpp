#include "schema.h"

#include <string>

namespace exporter::sqlite {

namespace {

// One row a message however many packets hold it; a sighting for each record read. A sighting
// whose conference, number, minute, sender or Message-ID differ from its message's (a copy cut
// to 25 bytes, a board that renumbered) keeps its own (own_identity = 1), so that a later
// record can still be matched with it; the others are the message's, and cost nothing to look
// up.
//
// The full-text index keeps no copy of the text: it reads it from `messages` (external content),
// so snippet() and highlight() work and the text is stored once. The triggers keep it in step
// with what users change by hand; the store does the same work itself (see sqlite_store.cpp).
const char* const CREATE_SCHEMA = R"sql(
CREATE TABLE boards (
    id INTEGER PRIMARY KEY,
    board_key TEXT NOT NULL UNIQUE,
    bbs_name TEXT NOT NULL,
    bbs_id TEXT,
    location TEXT NOT NULL,
    first_packed_at TEXT,
    last_packed_at TEXT
);

CREATE TABLE packets (
    id INTEGER PRIMARY KEY,
    board_id INTEGER NOT NULL REFERENCES boards,
    path TEXT NOT NULL,
    sha256 TEXT NOT NULL UNIQUE,
    imported_at TEXT NOT NULL,
    bbs_name TEXT NOT NULL,
    bbs_id TEXT,
    location TEXT NOT NULL,
    phone TEXT NOT NULL,
    packed_at TEXT,
    user_name TEXT NOT NULL,
    votes_skipped INTEGER NOT NULL,
    sysop TEXT NOT NULL DEFAULT ''
);
CREATE INDEX packets_board ON packets (board_id, packed_at, sha256);

-- The screens, bulletins and list of new files a packet carries. The name is the packet's
-- and never a path.
CREATE TABLE board_files (
    packet_id INTEGER NOT NULL REFERENCES packets ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (packet_id, name)
) WITHOUT ROWID;

CREATE TABLE packet_conferences (
    packet_id INTEGER NOT NULL REFERENCES packets ON DELETE CASCADE,
    number INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (packet_id, number)
) WITHOUT ROWID;

CREATE TABLE conferences (
    board_id INTEGER NOT NULL REFERENCES boards,
    number INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_packed_at TEXT,
    name_sha256 TEXT,
    PRIMARY KEY (board_id, number)
) WITHOUT ROWID;

CREATE TABLE messages (
    id INTEGER PRIMARY KEY,
    board_id INTEGER NOT NULL REFERENCES boards,
    conference INTEGER,
    conference_name TEXT NOT NULL,
    number INTEGER,
    from_name TEXT NOT NULL,
    to_name TEXT NOT NULL,
    subject TEXT NOT NULL,
    date TEXT,
    date_utc TEXT,
    private INTEGER NOT NULL,
    read INTEGER NOT NULL,
    deleted INTEGER NOT NULL,
    reference INTEGER NOT NULL,
    message_id TEXT,
    in_reply_to TEXT,
    sender_address TEXT,
    text TEXT NOT NULL,
    sender TEXT,
    content_key TEXT,
    names_length INTEGER NOT NULL DEFAULT 0,
    copy_sha256 TEXT NOT NULL DEFAULT '',
    copy_offset INTEGER NOT NULL DEFAULT 0,
    flowed INTEGER NOT NULL DEFAULT 0,
    minute TEXT GENERATED ALWAYS AS (substr(date, 1, 16)) VIRTUAL,
    month TEXT GENERATED ALWAYS AS (ifnull(substr(date, 1, 7), '')) VIRTUAL
);
CREATE INDEX messages_number ON messages (board_id, conference, number, minute);
CREATE INDEX messages_message_id ON messages (message_id) WHERE message_id IS NOT NULL;
CREATE INDEX messages_content ON messages (content_key) WHERE content_key IS NOT NULL;

-- The parts of the kept copy that are not its text, listed, not kept.
CREATE TABLE message_attachments (
    message INTEGER NOT NULL REFERENCES messages ON DELETE CASCADE,
    position INTEGER NOT NULL,
    name TEXT,
    type TEXT NOT NULL,
    size INTEGER NOT NULL,
    PRIMARY KEY (message, position)
) WITHOUT ROWID;

CREATE TABLE sightings (
    packet_id INTEGER NOT NULL REFERENCES packets ON DELETE CASCADE,
    header_offset INTEGER NOT NULL,
    message INTEGER NOT NULL REFERENCES messages ON DELETE CASCADE,
    own_identity INTEGER NOT NULL DEFAULT 0,
    board_id INTEGER,
    conference INTEGER,
    number INTEGER,
    minute TEXT,
    sender TEXT,
    message_id TEXT,
    PRIMARY KEY (packet_id, header_offset)
) WITHOUT ROWID;
CREATE INDEX sightings_message ON sightings (message);
CREATE INDEX sightings_number ON sightings (board_id, conference, number, minute)
    WHERE own_identity = 1;
CREATE INDEX sightings_message_id ON sightings (message_id)
    WHERE own_identity = 1 AND message_id IS NOT NULL;

CREATE TABLE stale_pages (
    board_id INTEGER NOT NULL,
    conference INTEGER,
    month TEXT NOT NULL
);
CREATE UNIQUE INDEX stale_pages_page ON stale_pages (board_id, ifnull(conference, -1), month);

-- Boards whose own pages (their index, their files) an import changed.
CREATE TABLE stale_boards (board_id INTEGER PRIMARY KEY);

CREATE VIEW packet_messages AS
    SELECT s.packet_id, m.conference, m.conference_name, m.number, m.from_name, m.to_name,
           m.subject, m.date, m.date_utc, m.private, m.read, m.deleted, m.reference,
           m.message_id, m.in_reply_to, s.header_offset, m.text, m.id AS message
    FROM sightings s JOIN messages m ON m.id = s.message;

CREATE VIRTUAL TABLE messages_fts USING fts5 (
    from_name, to_name, subject, text,
    content = 'messages', content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER messages_fts_insert AFTER INSERT ON messages BEGIN
    INSERT INTO messages_fts (rowid, from_name, to_name, subject, text)
        VALUES (new.id, new.from_name, new.to_name, new.subject, new.text);
END;

CREATE TRIGGER messages_fts_delete AFTER DELETE ON messages BEGIN
    INSERT INTO messages_fts (messages_fts, rowid, from_name, to_name, subject, text)
        VALUES ('delete', old.id, old.from_name, old.to_name, old.subject, old.text);
END;

CREATE TRIGGER messages_fts_update AFTER UPDATE OF id, from_name, to_name, subject, text
    ON messages BEGIN
    INSERT INTO messages_fts (messages_fts, rowid, from_name, to_name, subject, text)
        VALUES ('delete', old.id, old.from_name, old.to_name, old.subject, old.text);
    INSERT INTO messages_fts (rowid, from_name, to_name, subject, text)
        VALUES (new.id, new.from_name, new.to_name, new.subject, new.text);
END;

-- Foreign keys are not enforced, so the cascade is done here (and by the store itself).
CREATE TRIGGER messages_attachments AFTER DELETE ON messages BEGIN
    DELETE FROM message_attachments WHERE message = old.id;
END;

-- A message seen in no packet any more is no longer in the archive.
CREATE TRIGGER sightings_last AFTER DELETE ON sightings
    WHEN NOT EXISTS (SELECT 1 FROM sightings WHERE message = old.message) BEGIN
    DELETE FROM messages WHERE id = old.message;
END;
)sql";

const char* const CREATE_READING_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS messages_page ON messages (board_id, conference, month, date_utc);
CREATE INDEX IF NOT EXISTS messages_in_reply_to ON messages (in_reply_to)
    WHERE in_reply_to IS NOT NULL;
CREATE INDEX IF NOT EXISTS messages_reference ON messages (board_id, conference, reference)
    WHERE reference <> 0;
CREATE INDEX IF NOT EXISTS messages_date_utc ON messages (date_utc);
CREATE INDEX IF NOT EXISTS messages_from_name ON messages (from_name COLLATE NOCASE);
)sql";

} // namespace

void create_schema(connection& db) {
    db.execute(CREATE_SCHEMA);
    // FTS5 writes a new segment, to be merged later, whenever the terms it has gathered pass
    // this many bytes (1 MiB unless told): a larger one means fewer merges, but it is memory.
    db.execute("INSERT INTO messages_fts (messages_fts, rank) VALUES ('hashsize', 2097152)");
    db.execute(("PRAGMA application_id = " + std::to_string(APPLICATION_ID) + ";" +
                "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";")
                   .c_str());
}

void create_reading_indexes(connection& db) {
    db.execute(CREATE_READING_INDEXES);
}

} // namespace exporter::sqlite
