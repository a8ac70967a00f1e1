#pragma once

#include "packet_types.h"

#include <cstdint>
#include <cstdio>

// The last header read by read_header_record.
extern message_header header_buffer;

// Reads the next 128 bytes of `file` into `destination`. Returns 0, or 1 when the file ends
// (or fails) first; the bytes read before that stay at the front of `destination`.
int16_t read_text_block(FILE* file, unsigned char* destination);
// Reads the next 128 bytes of `file` into header_buffer. Returns 0, or 1 when fewer were read.
int16_t read_header_record(FILE* file);
