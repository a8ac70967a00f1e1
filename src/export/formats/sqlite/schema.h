// The schema of pakview-export's database, and the marks that tell a database of ours.
#pragma once

#include "connection.h"

#include <cstdint>

namespace exporter::sqlite {

// PRAGMA application_id of every database we write: "PAKV" in ASCII.
inline constexpr int64_t APPLICATION_ID = 0x50414B56;
// PRAGMA user_version: the schema version this program writes, and the newest it reads.
inline constexpr int64_t SCHEMA_VERSION = 1;

// Creates the tables, indexes, full-text index and triggers, and sets both marks; to be run in
// the transaction that found the database empty. Throws store_error.
void create_schema(connection& db);

} // namespace exporter::sqlite
