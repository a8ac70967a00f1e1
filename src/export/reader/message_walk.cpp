/*
 * Checks one header's place and block count against the file size and words the damage found.
 * header_cut_short must pass first: checked_block_count subtracts offset from file_size unsigned
 * and would wrap if the header lay past the end.
 */
#include "message_walk.h"

#include "header_record.h"

#include <string>

namespace exporter {

namespace {

// The field as the one line of an error shows it: printable ASCII, the rest as \xNN.
std::string shown(std::string_view field) {
    // Quotes and backslashes are escaped too, so the quoted field stays unambiguous: a quote shows
    // as \x22.
    field = trim_blanks_and_tabs(field);
    std::string out;
    for (char c : field) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            static const char HEX[] = "0123456789ABCDEF";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        }
    }
    return out;
}

} // namespace

std::optional<damage> header_cut_short(uint64_t offset, uint64_t file_size) {
    if (file_size >= offset && file_size - offset >= BLOCK_SIZE) {
        return std::nullopt;
    }
    return damage{offset, "the header is cut short by the end of the file"};
}

std::optional<damage> checked_block_count(const message_header& header, uint64_t offset,
                                          uint64_t file_size, int64_t& blocks) {
    std::optional<int64_t> count = block_count(header);
    if (!count || *count < 1) {
        return damage{offset,
                      "block count \"" +
                          shown(std::string_view(header.block_count, sizeof header.block_count)) +
                          "\" is not a number of 1 or more"};
    }
    // The count includes the header's own block: with three blocks left from offset, 3 passes and
    // 4 is damage. Dividing avoids the overflow that multiplying a huge count could cause.
    if (static_cast<uint64_t>(*count) > (file_size - offset) / BLOCK_SIZE) {
        return damage{offset,
                      "block count " + std::to_string(*count) + " runs past the end of the file"};
    }
    blocks = *count;
    return std::nullopt;
}

} // namespace exporter
