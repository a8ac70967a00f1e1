/*
 * Builds the files of a mail packet in memory from a list of messages: control file, message file,
 * header sections and one index per listed conference, or a single reply file. A message becomes a
 * 128-byte header block followed by its text, padded to whole blocks. Header sections and indexes
 * both locate messages through header_offset, which works the layout out again from the text
 * sizes, so it has to agree with what current_message_blocks emits. Nothing reaches the disk until
 * write_packet_file_list.
 */
#include "current_packet.h"

#include "packet_builder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr size_t BLOCK = 128;

// Left-aligns the value over the block's existing spaces. A value that is too wide is shortened
// when `cut` is set and throws otherwise.
void put_field(std::string& block, size_t offset, size_t width, const std::string& value,
               bool cut) {
    if (value.size() > width && !cut) {
        throw std::invalid_argument("header field too wide: " + value);
    }
    // Replaces exactly as many bytes as it inserts, so the block stays 128 bytes long and later
    // fields keep their offsets.
    block.replace(offset, std::min(width, value.size()), value.substr(0, width));
}

// Rounds up: 0 bytes need 0 blocks, 128 need 1 and 129 need 2.
size_t text_blocks(const std::string& text) {
    return (text.size() + BLOCK - 1) / BLOCK;
}

} // namespace

std::string qwke_line(const std::string& key, const std::string& value) {
    return key + ": " + value + "\xE3";
}

// The status 'V' is what current_packet_files checks to keep the record out of the indexes.
current_message vote_record(uint16_t conference) {
    current_message vote;
    vote.status = 'V';
    vote.conference = conference;
    vote.subject = "A poll";
    return vote;
}

std::string current_header_block(const current_message& m, size_t blocks) {
    std::string block(BLOCK, ' ');
    block[0] = m.status;
    put_field(block, 1, 7, m.number, false);
    put_field(block, 8, 8, m.date, false);
    put_field(block, 16, 5, m.time, false);
    put_field(block, 21, 25, m.to, true);
    put_field(block, 46, 25, m.from, true);
    put_field(block, 71, 25, m.subject, true);
    put_field(block, 108, 8, m.reference, false);
    // The count includes the header block itself, hence the 1. A block_count set by the caller is
    // written as it stands and changes neither the text's real length nor header_offset.
    put_field(block, 116, 6, m.block_count.empty() ? std::to_string(blocks + 1) : m.block_count,
              false);
    block[122] = static_cast<char>(m.active);
    // Low byte first: conference 2001 (0x07D1) is stored as D1 07.
    block[123] = static_cast<char>(m.conference & 0xFF);
    block[124] = static_cast<char>(m.conference >> 8);
    block[125] = block[126] = '\0';
    return block;
}

std::string current_message_blocks(const current_message& m) {
    std::string text = m.text;
    text.resize(text_blocks(m.text) * BLOCK, ' ');
    return current_header_block(m, text_blocks(m.text)) + text;
}

// Starts at 128 to pass the file's opening block. If the first message has 41 bytes of text, it
// takes two blocks, so the second header is at 384.
uint64_t header_offset(const current_packet& packet, size_t index) {
    uint64_t offset = BLOCK;
    for (size_t i = 0; i < index; ++i) {
        offset += (1 + text_blocks(packet.messages[i].text)) * BLOCK;
    }
    return offset;
}

// Lower-case hex without prefix or padding: offset 384 gives [180].
std::string section_name(uint64_t offset) {
    char name[32];
    std::snprintf(name, sizeof name, "[%llx]", static_cast<unsigned long long>(offset));
    return name;
}

std::string current_control_dat(const current_packet& packet) {
    std::string out;
    for (const std::string& line :
         {packet.bbs_name, packet.location, packet.phone, packet.sysop, packet.serial_and_id,
          packet.date_line, packet.user_name, std::string(), std::string("0"), std::string("0"),
          std::to_string(static_cast<long>(packet.conferences.size()) - 1)}) {
        out += line + "\r\n";
    }
    for (const auto& [number, name] : packet.conferences) {
        out += std::to_string(number) + "\r\n" + name + "\r\n";
    }
    for (const std::string& line : packet.control_tail) {
        out += line + "\r\n";
    }
    return out;
}

std::string current_messages_dat(const current_packet& packet) {
    std::string out = "Produced by a current test packet builder";
    out.resize(BLOCK, ' ');
    for (const current_message& m : packet.messages) {
        out += current_message_blocks(m);
    }
    return out + packet.messages_tail;
}

std::string current_headers_dat(const current_packet& packet) {
    std::string out;
    for (size_t i = 0; i < packet.messages.size(); ++i) {
        // A message without header lines gets no section, but its blocks still count in the
        // offsets of those after it.
        if (packet.messages[i].headers.empty()) {
            continue;
        }
        out += section_name(header_offset(packet, i)) + "\r\n";
        for (const std::string& line : packet.messages[i].headers) {
            out += line + "\r\n";
        }
        out += "\r\n";
    }
    return out + packet.headers_tail;
}

packet_file_list current_packet_files(const current_packet& packet) {
    packet_file_list files = {{"CONTROL.DAT", current_control_dat(packet)},
                              {"MESSAGES.DAT", current_messages_dat(packet)}};
    std::string headers = current_headers_dat(packet);
    if (!headers.empty()) {
        files.push_back({"HEADERS.DAT", headers});
    }
    // As a door writes them: each listed conference's real messages, votes left out.
    for (const auto& [number, name] : packet.conferences) {
        std::string records;
        for (size_t i = 0; i < packet.messages.size(); ++i) {
            const current_message& m = packet.messages[i];
            if (m.conference == number && m.status != 'V') {
                // Counts from zero with the opening block as 0, so the first message's header is
                // block 1.
                int block = static_cast<int>(header_offset(packet, i) / BLOCK);
                records += index_records(1, block, number);
            }
        }
        char file_name[32];
        std::snprintf(file_name, sizeof file_name, "%03d.NDX", number);
        // A conference without matching messages still gets its file, with no records in it.
        files.push_back({file_name, records});
    }
    return files;
}

packet_file_list reply_packet_files(const std::string& name,
                                    const std::vector<current_message>& messages) {
    std::string out = name;
    out.resize(BLOCK, ' ');
    for (const current_message& m : messages) {
        out += current_message_blocks(m);
    }
    return {{name + ".MSG", out}};
}

current_packet current_sample_packet() {
    current_packet packet;
    packet.serial_and_id = "0,CURRENT";
    packet.conferences = {{2001, "LOCAL GENERAL CHAT AND ANYTHING ELSE"}, {4001, "NETWORK NEWS"}};

    current_message ansi;
    ansi.number = "7701";
    ansi.conference = 2001;
    ansi.from = "ANSI ARTIST";
    ansi.subject = "Box drawing";
    ansi.text = "\x1B[1;33mYellow\x1B[0m and\x1B[3Cplain\xE3"
                "\xC9\xCD\xCD\xBB caf\x82\xE3";
    ansi.headers = {"Utf8 = false", "Message-ID: <7701.local@current.example>",
                    "WhenWritten: 20260116030515-0800", "Sender: Ansi Artist",
                    "Subject: Box drawing with the long subject of a current board"};

    current_message reply;
    reply.number = "7712";
    reply.conference = 4001;
    reply.reference = "7701";
    reply.to = "Ansi Artist";
    reply.from = "UTF8 WRITER";
    reply.subject = "Re: Box drawing";
    // Byte E3 occurs here both as the line end and as the first byte of a three-byte UTF-8
    // character.
    reply.text = "Caf\xC3\xA9 and \xE3\x81\x82 in UTF-8\xE3"
                 "second line\xE3";
    reply.headers = {"Utf8 = true", "Message-ID: <7712.news@current.example>",
                     "In-Reply-To: <7701.local@current.example>", "WhenWritten: 20260116040000Z",
                     "Sender: Utf8 Writer"};

    current_message qwke;
    qwke.status = '*';
    qwke.number = "7713";
    qwke.conference = 4001;
    qwke.to = "SAMPLE USER";
    qwke.subject = "A subject longer than twenty-five bytes";
    // The header field keeps only the first 25 bytes of this subject, "A subject longer than twe";
    // the text's first line carries it whole. The literal is split after \x01 because the hex
    // escape would otherwise take in the following B's.
    qwke.text = qwke_line("Subject", qwke.subject) + "\x01"
                                                     "BBlue\x01n text\xE3";

    // Order matters: the vote's blocks lie between the two conferences' messages and push the
    // later offsets back, although no index lists it.
    packet.messages = {ansi, vote_record(2001), reply, qwke};
    return packet;
}

void write_packet_file_list(const fs::path& directory, const packet_file_list& files) {
    for (const archive_member& file : files) {
        write_file(directory / file.name, file.data);
    }
}
