/*
 * Copies a raw header block into a message_header and turns its fixed-width fields into numbers,
 * names and flags. The numeric text fields all pass through field_number; the callers differ in
 * what a bad field becomes, nullopt for the block count and message number but 0 for the
 * reference. The name and trimming functions return views into the caller's bytes, so those bytes
 * must outlive the result.
 */
#include "header_record.h"

#include <cstring>

namespace exporter {

message_header header_from(const unsigned char* block) {
    message_header header;
    // A copy, not a cast, because `block` may have no particular alignment; it must hold at least
    // sizeof header bytes.
    std::memcpy(&header, block, sizeof header);
    return header;
}

std::optional<int64_t> field_number(std::string_view field) {
    size_t begin = 0;
    size_t end = field.size();
    while (begin < end && field[begin] == ' ') {
        ++begin;
    }
    while (end > begin && field[end - 1] == ' ') {
        --end;
    }
    // 18 digits always fit.
    if (begin == end || end - begin > 18) {
        // An empty or all-blank field ends here, and so does one of 19 digits or more even if they
        // are leading zeros.
        return std::nullopt;
    }
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        // Only the ends were trimmed, so a sign or an inner blank, as in "1 2", makes the whole
        // field no number.
        if (field[i] < '0' || field[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

std::string_view name_field(const char (&field)[25]) {
    // A name may fill all 25 bytes without a NUL, so the search is bounded and a miss means full
    // length.
    const void* nul = std::memchr(field, '\0', sizeof field);
    size_t length =
        nul == nullptr ? sizeof field : static_cast<size_t>(static_cast<const char*>(nul) - field);
    while (length > 0 && field[length - 1] == ' ') {
        --length;
    }
    return std::string_view(field, length);
}

std::optional<int64_t> block_count(const message_header& header) {
    return field_number(std::string_view(header.block_count, sizeof header.block_count));
}

std::optional<int64_t> message_number(const message_header& header) {
    return field_number(std::string_view(header.number, sizeof header.number));
}

int64_t reference_number(const message_header& header) {
    return field_number(std::string_view(header.reference, sizeof header.reference)).value_or(0);
}

uint16_t conference_field(const message_header& header) {
    // Low byte first: bytes 2C 01 give 0x012C, which is 300.
    return static_cast<uint16_t>(header.conference[0] | (header.conference[1] << 8));
}

bool is_private_status(char status) {
    return status == '*' || status == '+' || status == '~' || status == '`';
}

// '+' and '`' also pass is_private_status, so a status can be both private and read.
bool is_read_status(char status) {
    return status == '-' || status == '+' || status == '`' || status == '^' || status == '#';
}

bool is_deleted(const message_header& header) {
    // Where char is signed, the byte 0xE2 is negative and would never equal 0xE2 without the cast.
    return static_cast<unsigned char>(header.active) == 0xE2;
}

bool is_vote(const message_header& header, int64_t blocks) {
    return header.status == 'V' && blocks == 1;
}

std::string_view trim_blanks_and_tabs(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace exporter
