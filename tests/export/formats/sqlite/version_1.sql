-- A database as pakview-export's schema version 1 wrote it: that schema as it was, then rows
-- for four packets as version 1 stored them (each packet's messages apart, its conferences
-- with it). Two packets of board DEMO hold the same message, once with its names cut to 25
-- bytes and once whole with its Message-ID; a reply packet of DEMO; and board OTHER carries
-- the same Message-ID, as a networked conference does.
PRAGMA journal_mode = WAL;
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

INSERT INTO messages_fts (messages_fts, rank) VALUES ('hashsize', 4194304);
PRAGMA application_id = 1346456406;
PRAGMA user_version = 1;

INSERT INTO packets VALUES
    (1, '/mail/DEMO-1.QWK', '1111111111111111111111111111111111111111111111111111111111111111',
     '2025-01-02T03:04:05.678Z', 'The Demo Board', 'DEMO', 'Springfield', '555-0100',
     '1994-05-02T07:08:09', 'PAT READER', 0),
    (2, '/mail/DEMO-2.QWK', '2222222222222222222222222222222222222222222222222222222222222222',
     '2025-01-02T03:04:05.678Z', 'The Demo Board', 'DEMO', 'Springfield', '555-0100',
     '1994-05-09T07:08:09', 'PAT READER', 2),
    (3, '/mail/DEMO.REP', '3333333333333333333333333333333333333333333333333333333333333333',
     '2025-03-04T05:06:07.890Z', '', 'DEMO', '', '', NULL, '', 0),
    (4, '/mail/OTHER.QWK', '4444444444444444444444444444444444444444444444444444444444444444',
     '2025-03-04T05:06:07.890Z', 'Other Board', 'OTHER', 'Shelbyville', '555-0199',
     '1994-05-03T01:02:03', 'PAT READER', 0);

INSERT INTO conferences VALUES
    (1, 0, 'Main'), (1, 7, 'Modems'), (2, 0, 'Main'), (2, 7, 'Modems and more'),
    (4, 7, 'Modems');

INSERT INTO messages VALUES
    (1, 1, 7, 'Modems', 1, 'CHRISTOPHER MONTGOMERY-SM', 'ALL', 'My modem hangs up at night',
     '1994-05-01T10:00', datetime('1994-05-01T10:00'), 0, 0, 0, 0, NULL, NULL, 128,
     'The modem hangs up.'),
    (2, 1, 7, 'Modems', 2, 'DANA CALLER', 'ALL', 'Baud rates', '1994-05-01T11:30',
     datetime('1994-05-01T11:30'), 0, 1, 0, 0, NULL, NULL, 256, 'Which baud rate?'),
    (3, 2, 7, 'Modems and more', 1, 'Christopher Montgomery-Smithson', 'All',
     'My modem hangs up at night', '1994-05-01T10:00:42-07:00',
     datetime('1994-05-01T10:00:42-07:00'), 0, 0, 0, 0, '<1.7@demo>', NULL, 128,
     'The modem hangs up.'),
    (4, 2, 7, 'Modems and more', 3, 'DANA CALLER', 'CHRISTOPHER MONTGOMERY-SM',
     'Re: My modem hangs up at night', '1994-05-02T09:00', datetime('1994-05-02T09:00'), 0, 0,
     0, 1, NULL, NULL, 384, 'Try another modem.'),
    (5, 3, 7, '', NULL, 'PAT READER', 'DANA CALLER', 'Re: Baud rates', NULL, NULL, 1, 1, 0, 2,
     NULL, NULL, 128, '2400, and a modem that keeps up.'),
    (6, 4, 7, 'Modems', 51, 'Christopher Montgomery-Smithson', 'All',
     'My modem hangs up at night', '1994-05-01T10:00:42-07:00',
     datetime('1994-05-01T10:00:42-07:00'), 0, 0, 0, 0, '<1.7@demo>', NULL, 128,
     'The modem hangs up.');
