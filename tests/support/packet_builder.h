// Builds the files of a packet, byte for byte, from a plain description.
#pragma once

#include "archive_writers.h"
#include "files.h"

#include <string>
#include <vector>

struct test_message {
    char status = ' ';
    std::string number = "1";
    std::string date = "06-14-93";
    std::string time = "18:30";
    std::string to = "ALL";
    std::string from = "A SENDER";
    std::string subject = "A subject";
    std::string text; // message text, lines ended by 0xE3; padded with blanks to whole blocks
    std::string block_count; // the header's field as written; empty: the real count
};

struct test_conference {
    int number = 0;
    std::string name;
    std::vector<test_message> messages;
    bool has_index = true;
};

struct test_packet {
    std::string bbs_name = "SAMPLE BOARD";
    std::string bbs_location = "Springfield";
    std::string bbs_phone = "555-0100";
    std::string date_time = "06-15-1993,21:05:33";
    std::string user_name = "SAMPLE USER";
    std::vector<test_conference> conferences;
    std::string line_end = "\r\n";
};

// Two conferences, MAIN with two messages and CHAT with one, each of one text block.
test_packet small_packet();

// The 128-byte header block of `message`, whose text takes `text_blocks` blocks.
std::string header_block(const test_message& message, int text_blocks);
// The message's header and text blocks.
std::string message_blocks(const test_message& message);
std::string control_dat(const test_packet& packet);
// The notice block, then every conference's messages in order.
std::string messages_dat(const test_packet& packet);
// `count` index records; the first locates block `first_block`.
std::string index_records(int count, int first_block = 1, int conference = 0);
// CONTROL.DAT, MESSAGES.DAT and one NNN.NDX per conference that has an index, as members.
std::vector<archive_member> packet_members(const test_packet& packet);
// Writes the packet's members into `directory`.
void write_packet_files(const fs::path& directory, const test_packet& packet);
