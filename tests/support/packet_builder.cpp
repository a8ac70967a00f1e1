/*
 * Renders a test_packet into CONTROL.DAT, MESSAGES.DAT and index files. Messages are written
 * conference by conference, and packet_members walks them in that same order to work out the block
 * numbers for the index, so the two loops must stay in step. The result stays in memory until
 * write_packet_files puts it on disk.
 */
#include "packet_builder.h"

#include <cstdio>
#include <stdexcept>

namespace {

constexpr size_t BLOCK = 128;

// An overlong value throws, since writing it would overrun the next field; a short one leaves the
// blanks after it.
void put_field(std::string& block, size_t offset, size_t width, const std::string& value) {
    if (value.size() > width) {
        throw std::invalid_argument("header field too wide: " + value);
    }
    block.replace(offset, value.size(), value);
}

int text_block_count(const std::string& text) {
    return static_cast<int>((text.size() + BLOCK - 1) / BLOCK);
}

// The block number of an index record in the format's 4-byte binary floating point.
std::string block_number_bytes(int value) {
    std::string bytes(4, '\0');
    // Zero has no leading 1 bit to normalize, so it is written as four zero bytes, and negative
    // values are too.
    if (value <= 0) {
        return bytes;
    }
    // Finds the number of bits in `value`, then shifts its top bit to bit 23. For 5 the exponent
    // is 3 and the mantissa 0xA00000, giving the bytes 00 00 20 83. `value` must be below 2^24, or
    // the shift count turns negative.
    int exponent = 0;
    while ((1 << exponent) <= value) {
        ++exponent;
    }
    unsigned mantissa = static_cast<unsigned>(value) << (24 - exponent);
    bytes[0] = static_cast<char>(mantissa & 0xFF);
    bytes[1] = static_cast<char>((mantissa >> 8) & 0xFF);
    // The top mantissa bit is always 1 here, so it is dropped and its place left 0.
    bytes[2] = static_cast<char>((mantissa >> 16) & 0x7F);
    bytes[3] = static_cast<char>(exponent + 128);
    return bytes;
}

} // namespace

test_packet small_packet() {
    test_packet packet;
    test_message m;
    m.text = "Hello all.\xE3See you Friday.\xE3";
    packet.conferences = {{0, "MAIN", {m, m}, true}, {1, "CHAT", {m}, true}};
    return packet;
}

std::string header_block(const test_message& message, int text_blocks) {
    std::string block(BLOCK, ' ');
    block[0] = message.status;
    put_field(block, 1, 7, message.number);
    put_field(block, 8, 8, message.date);
    put_field(block, 16, 5, message.time);
    put_field(block, 21, 25, message.to);
    put_field(block, 46, 25, message.from);
    put_field(block, 71, 25, message.subject);
    std::string count =
        message.block_count.empty() ? std::to_string(text_blocks + 1) : message.block_count;
    put_field(block, 116, 6, count);
    block[122] = '\xE1';
    // The conference number isn't recorded here, so only the index files tell which conference a
    // message belongs to.
    block[123] = block[124] = block[125] = block[126] = '\0';
    return block;
}

std::string message_blocks(const test_message& message) {
    int blocks = text_block_count(message.text);
    std::string text = message.text;
    text.resize(static_cast<size_t>(blocks) * BLOCK, ' ');
    return header_block(message, blocks) + text;
}

std::string control_dat(const test_packet& packet) {
    const std::string& end = packet.line_end;
    std::string out = packet.bbs_name + end + packet.bbs_location + end + packet.bbs_phone + end +
                      "SAMPLE SYSOP" + end + "00000,SAMPLE" + end + packet.date_time + end +
                      packet.user_name + end + end + "0" + end + "0" + end +
                      std::to_string(packet.conferences.size()) + end;
    for (const test_conference& conference : packet.conferences) {
        out += std::to_string(conference.number) + end + conference.name + end;
    }
    return out;
}

std::string messages_dat(const test_packet& packet) {
    std::string notice = "Produced by a test packet builder";
    notice.resize(BLOCK, ' ');
    std::string out = notice;
    for (const test_conference& conference : packet.conferences) {
        for (const test_message& message : conference.messages) {
            out += message_blocks(message);
        }
    }
    return out;
}

// Each record is five bytes: the block number, then the conference's low byte, so 2001 gives 0xD1.
// Records after the first count up by single blocks, which is why callers with real messages ask
// for one at a time.
std::string index_records(int count, int first_block, int conference) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += block_number_bytes(first_block + i) + static_cast<char>(conference & 0xFF);
    }
    return out;
}

std::vector<archive_member> packet_members(const test_packet& packet) {
    std::vector<archive_member> members = {{"CONTROL.DAT", control_dat(packet)},
                                           {"MESSAGES.DAT", messages_dat(packet)}};
    // Block 0 is the notice, so the first header is block 1. small_packet has its headers at 1, 3
    // and 5.
    int block = 1;
    for (const test_conference& conference : packet.conferences) {
        std::string records;
        for (const test_message& message : conference.messages) {
            records += index_records(1, block, conference.number);
            // Steps over the header and the real text blocks, whatever `block_count` claims, and
            // does so even when the conference gets no index file, as its messages still take up
            // room.
            block += 1 + text_block_count(message.text);
        }
        if (conference.has_index) {
            char name[32];
            std::snprintf(name, sizeof name, "%03d.NDX", conference.number);
            members.push_back({name, records});
        }
    }
    return members;
}

void write_packet_files(const fs::path& directory, const test_packet& packet) {
    for (const archive_member& member : packet_members(packet)) {
        write_file(directory / member.name, member.data);
    }
}
