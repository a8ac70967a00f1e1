// The records that the packet readers fill and the report writers read.
#pragma once

#include <cstdint>

constexpr int BLOCK_SIZE = 128;
constexpr unsigned char LINE_END_MARK = 0xE3;
constexpr int NDX_RECORD_SIZE = 5;
constexpr unsigned char EOF_MARK = 0x1A;
constexpr int LINE_BUFFER_SIZE = 130;
constexpr int CONFERENCE_CAPACITY = 6550;

// The packet facts from CONTROL.DAT, each a terminated string of fixed capacity.
struct packet_info {
    char bbs_name[80];
    char bbs_location[80];
    char bbs_phone[26];
    char packet_date[11];
    char packet_time[9];
    char user_name[26];
    int16_t conference_count;
};

struct conference_entry {
    int16_t number;
    int16_t message_count;
    char name[16];
};

struct conference_table {
    conference_entry entries[CONFERENCE_CAPACITY];
    int16_t used;
};

// One 128-byte block of MESSAGES.DAT read as a message header. The text fields are padded
// with blanks and carry no terminator.
struct message_header {
    char status;
    char number[7];
    char date[8];
    char time[5];
    char to[25];
    char from[25];
    char subject[25];
    char password[12];
    char reference[8];
    char block_count[6];
    char active;
    unsigned char conference[2];
    unsigned char logical_number[2];
    char net_tag;
};
static_assert(sizeof(message_header) == BLOCK_SIZE);

// The run's message counters; both wrap at 65,536.
struct message_counters {
    uint16_t messages_written;
    uint16_t total_messages;
};
