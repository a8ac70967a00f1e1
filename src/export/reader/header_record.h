// The fields of a 128-byte message header as this reader takes them.
#pragma once

#include "packet/packet_types.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace exporter {

// The header at the start of `block` (BLOCK_SIZE bytes).
message_header header_from(const unsigned char* block);

// A field that, trimmed of blanks, is one or more ASCII digits and nothing else; nullopt
// otherwise, and when its value does not fit.
std::optional<int64_t> field_number(std::string_view field);

// A 25-byte name field: cut at the first NUL, trailing blanks removed.
std::string_view name_field(const char (&field)[25]);

// The header's block count (bytes 116-121), counting the header itself; nullopt unless a number.
std::optional<int64_t> block_count(const message_header& header);
// The message number (bytes 1-7); nullopt unless a number.
std::optional<int64_t> message_number(const message_header& header);
// The number of the message it refers to (bytes 108-115); 0 unless a number.
int64_t reference_number(const message_header& header);
// The binary conference number of bytes 123-124, little-endian.
uint16_t conference_field(const message_header& header);

// Private when the status is '*', '+', '~' or '`'.
bool is_private_status(char status);
// Read when the status is '-', '+', '`', '^' or '#'.
bool is_read_status(char status);
// Byte 122 marks a deleted message with 0xE2.
bool is_deleted(const message_header& header);
// A vote or poll of current BBS software: status 'V' and no text blocks.
bool is_vote(const message_header& header, int64_t blocks);

// `text` without blanks and tabs at either end.
std::string_view trim_blanks_and_tabs(std::string_view text);

} // namespace exporter
