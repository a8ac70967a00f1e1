// The upgrade of a database of schema version 1, which held each packet's messages apart, to the
// archive of version 2.
#pragma once

#include "connection.h"

namespace exporter::sqlite {

// Folds the version 1 rows by message identity, packet after packet in the order they were
// stored, each row a sighting; packets keep their ids and import times. To be run in the
// transaction that found the version 1 marks, which undoes all of it on failure. Throws
// store_error.
void upgrade_from_version_1(connection& db);

} // namespace exporter::sqlite
