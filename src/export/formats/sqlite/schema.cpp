#include "schema.h"

#include <string>

namespace exporter::sqlite {

namespace {

// The full-text index keeps no copy of the text: it reads it from `messages` (external content),
// so snippet() and highlight() work and the text is stored once. The triggers keep it in step
// with what users change by hand; the store does the same work itself (see sqlite_store.cpp).
const char* const CREATE_SCHEMA = R"sql(
CREATE TABLE packets (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    sha256 TEXT NOT NULL UNIQUE,
    imported_at TEXT NOT NULL,
    bbs_name TEXT NOT NULL,
    bbs_id TEXT,
    location TEXT NOT NULL,
    phone TEXT NOT NULL,
    packed_at TEXT,
    user_name TEXT NOT NULL,
    votes_skipped INTEGER NOT NULL
);

CREATE TABLE conferences (
    packet_id INTEGER NOT NULL REFERENCES packets ON DELETE CASCADE,
    number INTEGER NOT NULL,
    name TEXT NOT NULL,
    PRIMARY KEY (packet_id, number)
);

CREATE TABLE messages (
    id INTEGER PRIMARY KEY,
    packet_id INTEGER NOT NULL REFERENCES packets ON DELETE CASCADE,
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
    header_offset INTEGER NOT NULL,
    text TEXT NOT NULL
);

CREATE INDEX messages_packet ON messages (packet_id);
CREATE INDEX messages_conference_number ON messages (conference, number);
CREATE INDEX messages_message_id ON messages (message_id);
CREATE INDEX messages_in_reply_to ON messages (in_reply_to);
CREATE INDEX messages_date_utc ON messages (date_utc);
CREATE INDEX messages_from_name ON messages (from_name COLLATE NOCASE);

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
)sql";

} // namespace

void create_schema(connection& db) {
    db.execute(CREATE_SCHEMA);
    // FTS5 writes a new segment, to be merged later, whenever the terms it has gathered pass
    // this many bytes (1 MiB unless told): a larger one means fewer merges, but it is memory.
    db.execute("INSERT INTO messages_fts (messages_fts, rank) VALUES ('hashsize', 4194304)");
    db.execute(("PRAGMA application_id = " + std::to_string(APPLICATION_ID) + ";" +
                "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) + ";")
                   .c_str());
}

} // namespace exporter::sqlite
