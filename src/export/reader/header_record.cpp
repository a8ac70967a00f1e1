#include "header_record.h"

#include <cstring>

namespace exporter {

message_header header_from(const unsigned char* block) {
    message_header header;
    std::memcpy(&header, block, sizeof header);
    return header;
}

std::optional<int64_t> field_number(std::string_view field) {
    size_t begin = field.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
        return std::nullopt;
    }
    size_t end = field.find_last_not_of(' ') + 1;
    // 18 digits always fit.
    if (end - begin > 18) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (field[i] < '0' || field[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

std::string_view name_field(const char (&field)[25]) {
    std::string_view text(field, sizeof field);
    text = text.substr(0, text.find('\0'));
    size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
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
    return static_cast<uint16_t>(header.conference[0] | (header.conference[1] << 8));
}

bool is_private_status(char status) {
    return status == '*' || status == '+' || status == '~' || status == '`';
}

bool is_read_status(char status) {
    return status == '-' || status == '+' || status == '`' || status == '^' || status == '#';
}

bool is_deleted(const message_header& header) {
    return static_cast<unsigned char>(header.active) == 0xE2;
}

bool is_vote(const message_header& header, int64_t blocks) {
    return header.status == 'V' && blocks == 1;
}

std::string_view trim_blanks_and_tabs(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

} // namespace exporter
