#pragma once

#include "packet_types.h"

#include <cstdint>
#include <cstdio>

// Counts the 5-byte records of an open index file, as count_index_records does.
uint16_t count_index_stream(FILE* file);
// Counts the 5-byte records of conference `number`'s index file, up to the first record of
// five 0x1A bytes; a short last record counts, its missing bytes read as 0x1A. Prints the
// number as progress when the file opens. Returns 0 when it cannot be opened.
int16_t count_index_records(int16_t number);
// Sets the message count of every used entry from its index file, with progress on the console.
void index_conferences(conference_table& table);
