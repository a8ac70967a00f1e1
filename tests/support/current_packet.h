// Builds the files of packets as current BBS software writes them: messages that carry their
// conference number in the header, HEADERS.DAT sections at the headers' byte offsets, QWKE
// header lines, votes, damaged tails, and reply packets. Files are (name, bytes) in memory
// until written.
#pragma once

#include "archive_writers.h"
#include "files.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A packet's files as archive members, in the order they are written.
using packet_file_list = std::vector<archive_member>;

struct current_message {
    char status = ' ';
    std::string number = "1";          // bytes 1-7
    std::string date = "01-16-26";     // bytes 8-15
    std::string time = "03:05";        // bytes 16-20
    std::string to = "ALL";            // bytes 21-45; cut to 25 bytes
    std::string from = "A SENDER";     // bytes 46-70; cut to 25 bytes
    std::string subject = "A subject"; // bytes 71-95; cut to 25 bytes
    std::string reference;             // bytes 108-115
    std::string block_count;           // bytes 116-121 as written; empty: the real count
    unsigned char active = 0xE1;       // byte 122; 0xE2 marks it deleted
    uint16_t conference = 0;           // bytes 123-124, little-endian
    std::string text;                  // the text bytes; padded with blanks to whole blocks
    std::vector<std::string> headers;  // its HEADERS.DAT lines; none: no section
};

struct current_packet {
    std::string bbs_name = "CURRENT BOARD";
    std::string location = "Springfield";
    std::string phone = "555-0100";
    std::string sysop = "SAMPLE SYSOP";
    std::string serial_and_id = "0,CURRENT";
    std::string date_line = "01-16-2026,03:05:15";
    std::string user_name = "SAMPLE USER";
    std::vector<std::pair<int, std::string>> conferences = {{0, "MAIN"}};
    std::vector<std::string> control_tail; // CONTROL.DAT's lines after the list (the screens)
    std::vector<current_message> messages;
    std::string messages_tail; // bytes after the last message, e.g. a header cut short
    std::string headers_tail;  // text after the messages' sections in HEADERS.DAT
};

// A QWKE header line, "KEY: value" and the 0xE3 line end.
std::string qwke_line(const std::string& key, const std::string& value);
// A vote (or poll) record of current BBS software: status 'V' and no text blocks.
current_message vote_record(uint16_t conference);

// The 128-byte header block of `m`, followed by `text_blocks` text blocks.
std::string current_header_block(const current_message& m, size_t text_blocks);
// The header block and the text blocks of `m`.
std::string current_message_blocks(const current_message& m);
// The byte offset of the header of messages[index] in MESSAGES.DAT.
uint64_t header_offset(const current_packet& packet, size_t index);
// The HEADERS.DAT section name of a header at `offset`: "[hex]".
std::string section_name(uint64_t offset);

std::string current_control_dat(const current_packet& packet);
// The notice block, every message, then the tail.
std::string current_messages_dat(const current_packet& packet);
// A section for each message with header lines, then the tail; empty when there is neither.
std::string current_headers_dat(const current_packet& packet);
// CONTROL.DAT, MESSAGES.DAT, and HEADERS.DAT unless it would be empty.
packet_file_list current_packet_files(const current_packet& packet);
// A reply packet: NAME.MSG alone, its first block holding NAME, then the messages.
packet_file_list reply_packet_files(const std::string& name,
                                    const std::vector<current_message>& messages);

// A bit of everything, in two conferences with four-digit numbers: a CP437 message with ANSI
// codes and a HEADERS.DAT section, a vote, a UTF-8 reply to the first, and a private message
// whose long subject comes in a QWKE line and whose text holds Ctrl-A codes.
current_packet current_sample_packet();

// Writes each file of `files` into `directory`.
void write_packet_file_list(const fs::path& directory, const packet_file_list& files);
