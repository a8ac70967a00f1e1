// The schema of pakview-export's database, the archive, and the marks that tell a database of
// ours.
#pragma once

#include "connection.h"

#include <cstdint>

namespace exporter::sqlite {

// PRAGMA application_id of every database we write: "PAKV" in ASCII.
inline constexpr int64_t APPLICATION_ID = 0x50414B56;
// PRAGMA user_version: the schema version this program writes, and the newest it reads.
inline constexpr int64_t SCHEMA_VERSION = 2;

// Creates the tables, the indexes that finding a message needs, the full-text index, the
// triggers and the view, and sets both marks; to be run in the transaction that found the
// database empty. Throws store_error.
void create_schema(connection& db);

// The indexes that only reading needs (pages, threads, people, dates): made with the schema, or
// after the rows when a new database is filled in bulk. Each is made only when missing.
void create_reading_indexes(connection& db);

} // namespace exporter::sqlite
