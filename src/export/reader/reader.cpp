// Passes over the packet before the first message is handed on, none keeping a message: the
// walk of MESSAGES.DAT's headers, so that the counts and the damage are known; one over
// HEADERS.DAT that notes where the messages' sections lie; one over those sections for the
// Message-IDs that references resolve to. Then MESSAGES.DAT is read front to back in large
// pieces and each message built in the same reused object.
#include "reader.h"

#include "board_files.h"
#include "charset.h"
#include "conference_index.h"
#include "control_dat.h"
#include "export/text/utf8.h"
#include "header_record.h"
#include "headers_dat.h"
#include "message_fields.h"
#include "message_text.h"
#include "message_walk.h"
#include "mime_text.h"
#include "packet_directory.h"
#include "reader_sizes.h"
#include "sequential_reader.h"

#include <algorithm>
#include <cstdint>

namespace exporter {

namespace {

// A reference is never resolved to a Message-ID longer than this: mbox, the format that
// resolves them, takes none longer.
constexpr size_t MAX_RESOLVED_ID = 250;

// Closes a text that was cut short, saying where and how much of it is left out.
void append_cut_note(std::string& text, uint64_t left_out) {
    if (!text.empty()) {
        text += '\n';
    }
    text += "[pakview-export: the text is cut here; ";
    text += std::to_string(left_out);
    text += " more bytes of this message are left out]";
}

class packet_reader {
  public:
    packet_reader(const packet_source& source, const std::string& packet_name,
                  const reader_options& options, const reader_sizes& sizes)
        : options_(options), sizes_(sizes), decoder_(options.charset),
          files_(open_packet_files(source)) {
        facts_.packet = valid_utf8(packet_name);
        if (!files_.control) {
            if (!files_.reply) {
                throw read_error("no CONTROL.DAT in the packet");
            }
            facts_.reply = true;
            const std::string& name = files_.reply.name;
            facts_.bbs_id = valid_utf8(std::string_view(name).substr(0, name.size() - 4));
            return;
        }
        // Without MESSAGES.DAT the board and its conferences are still worth keeping.
        facts_.messages_missing = !files_.messages;
        screen_names screens;
        read_control_dat(files_.control, decoder_, facts_, sizes_.scan_piece, sizes_.control,
                         &screens);
        if (options_.board_files) {
            facts_.board_files = read_board_files(source, screens, decoder_, sizes_.board_files);
        }
    }

    packet_facts read(message_handler& handler) {
        if (facts_.messages_missing) {
            handler.on_packet(facts_);
            return std::move(facts_);
        }
        conference_index conferences(facts_.conferences);
        bool sections = !facts_.reply && files_.headers;
        {
            header_blocks messages;
            walk_headers(sections ? &messages : nullptr);
            sections = sections && facts_.messages > 0;
            if (sections) {
                headers_ =
                    headers_dat(files_.headers, messages, static_cast<size_t>(facts_.messages),
                                sizes_.scan_piece, sizes_.headers);
            }
        }
        if (sections && options_.message_ids) {
            note_message_ids(conferences);
        }
        handler.on_packet(facts_);
        deliver(conferences, handler);
        return std::move(facts_);
    }

  private:
    const packet_file& messages_file() const {
        return facts_.reply ? files_.reply : files_.messages;
    }

    // The conference and number a message is filed under.
    void place(const message_header& header, const conference_index& conferences,
               std::optional<int64_t>& conference, std::optional<int64_t>& number) const {
        if (facts_.reply) {
            conference = message_number(header);
            number.reset();
        } else {
            conference = conferences.conference_of(header);
            number = message_number(header);
        }
    }

    const header_section* section_at(uint64_t offset) {
        return !facts_.reply && headers_.read_section(offset, section_) ? &section_ : nullptr;
    }

    // Counts the messages and votes and finds the damage; marks in `messages`, when given, the
    // blocks where a message's header lies.
    void walk_headers(header_blocks* messages) {
        const packet_file& file = messages_file();
        if (file.size < BLOCK_SIZE) {
            facts_.damaged = damage{0, "the first block is cut short by the end of the file"};
            return;
        }
        if (messages != nullptr) {
            messages->assign(static_cast<size_t>(std::min<uint64_t>(file.size / BLOCK_SIZE,
                                                                    uint64_t{UINT32_MAX} + 1)),
                             false);
        }
        // Small pieces: where headers lie close together one read serves many of them, where
        // messages are long it reads little more than the header.
        sequential_reader reader(file, sizes_.scan_piece);
        uint64_t offset = FIRST_HEADER;
        while (offset < file.size) {
            facts_.damaged = header_cut_short(offset, file.size);
            if (facts_.damaged) {
                break;
            }
            message_header header = header_from(reader.bytes_at(offset, BLOCK_SIZE));
            int64_t blocks = 0;
            facts_.damaged = checked_block_count(header, offset, file.size, blocks);
            if (facts_.damaged) {
                break;
            }
            if (is_vote(header, blocks)) {
                ++facts_.votes_skipped;
            } else {
                ++facts_.messages;
                uint64_t block = offset / BLOCK_SIZE;
                if (messages != nullptr && block < messages->size()) {
                    (*messages)[static_cast<size_t>(block)] = true;
                }
            }
            offset += static_cast<uint64_t>(blocks) * BLOCK_SIZE;
        }
        walk_end_ = offset;
    }

    // The Message-IDs of the messages that have one, by conference and number, in file order:
    // a number that comes twice keeps the first message's ID.
    void note_message_ids(const conference_index& conferences) {
        sequential_reader reader(messages_file(), sizes_.scan_piece);
        size_t at = 0;
        uint64_t offset = 0;
        std::string decoded;
        facts_.message_ids.reserve(headers_.pieces());
        while (headers_.next_offset(at, offset)) {
            const header_section* section = section_at(offset);
            const std::string* id =
                section == nullptr ? nullptr : section->get(header_key::message_id);
            if (id == nullptr) {
                continue;
            }
            message_header header = header_from(reader.bytes_at(offset, BLOCK_SIZE));
            std::optional<int64_t> conference;
            std::optional<int64_t> number;
            place(header, conferences, conference, number);
            if (!conference || !number) {
                continue;
            }
            decoded.clear();
            message_decoder(section, decoder_).append(*id, decoded);
            // An ID of NUL bytes alone decodes to nothing: that message has none.
            if (!decoded.empty() && decoded.size() <= MAX_RESOLVED_ID) {
                facts_.message_ids.add(*conference, *number, decoded);
            }
        }
        facts_.message_ids.finish();
    }

    void deliver(const conference_index& conferences, message_handler& handler) {
        const packet_file& file = messages_file();
        sequential_reader reader(file, sizes_.messages_piece);
        uint64_t delivered = 0;
        uint64_t offset = FIRST_HEADER;
        while (offset < walk_end_) {
            message_header header = header_from(reader.bytes_at(offset, BLOCK_SIZE));
            int64_t blocks = 0;
            if (checked_block_count(header, offset, walk_end_, blocks)) {
                throw read_error(valid_utf8(file.name) + " changed while it was read");
            }
            uint64_t size = static_cast<uint64_t>(blocks) * BLOCK_SIZE;
            if (!is_vote(header, blocks)) {
                // Past the text limit a text is not read: a message of any size costs no more.
                uint64_t text_size = size - BLOCK_SIZE;
                auto taken = static_cast<size_t>(std::min<uint64_t>(text_size, sizes_.text_limit));
                const unsigned char* bytes = reader.bytes_at(offset, BLOCK_SIZE + taken);
                build_message(
                    header, offset,
                    std::string_view(reinterpret_cast<const char*>(bytes) + BLOCK_SIZE, taken),
                    text_size, conferences);
                handler.on_message(facts_, message_);
                ++delivered;
            }
            offset += size;
        }
        if (delivered != facts_.messages) {
            throw read_error(valid_utf8(file.name) + " changed while it was read");
        }
    }

    // `text` is the start of the message's text blocks, which hold `text_size` bytes.
    void build_message(const message_header& header, uint64_t offset, std::string_view text,
                       uint64_t text_size, const conference_index& conferences) {
        message& m = message_;
        m.offset = offset;
        place(header, conferences, m.conference, m.number);
        const std::string* name =
            facts_.reply || !m.conference ? nullptr : conferences.name_of(*m.conference);
        m.conference_name.assign(name == nullptr ? std::string() : *name);
        m.is_private = is_private_status(header.status);
        m.is_read = is_read_status(header.status);
        m.is_deleted = is_deleted(header);
        m.reference = reference_number(header);
        const header_section* section = section_at(offset);
        const text_decoder& decoder = message_decoder(section, decoder_);
        header_names names = names_of(header);
        qwke_values qwke;
        size_t used = text_.build_within(text, sizes_.text_limit, decoder, options_.keep_codes,
                                         qwke_fields_of(names), qwke, m.text);
        if (used < text_size) {
            append_cut_note(m.text, text_size - used);
        }
        fill_fields(header, names, section, qwke, decoder, m);
        m.mime = false;
        m.attachments.clear();
        if (options_.decode_mime) {
            decode_mime_text(text, text_size, names, decoder, m);
        }
    }

    // Makes a MIME message's text its body part's, listing the other parts.
    void decode_mime_text(std::string_view text, uint64_t text_size, const header_names& names,
                          const text_decoder& decoder, message& m) {
        mime_headers headers;
        headers.content_type = m.content_type ? &*m.content_type : nullptr;
        headers.transfer_encoding =
            m.content_transfer_encoding ? &*m.content_transfer_encoding : nullptr;
        if (!may_be_mime(m.text, headers)) {
            return;
        }
        raw_text_lines(text, decoder.is_utf8(), qwke_fields_of(names), raw_text_);
        if (!decode_mime(raw_text_, headers, decoder, options_.keep_codes, sizes_.text_limit,
                         mime_)) {
            return;
        }
        m.mime = true;
        m.text.swap(mime_.text);
        m.flowed = mime_.flowed;
        m.attachments.swap(mime_.attachments);
        uint64_t left_out = mime_.left_out + (text_size - text.size());
        if (left_out > 0) {
            append_cut_note(m.text, left_out);
        }
    }

    const reader_options& options_;
    const reader_sizes sizes_;
    text_decoder decoder_;
    packet_files files_;
    packet_facts facts_;
    headers_dat headers_;
    header_section section_;
    uint64_t walk_end_ = FIRST_HEADER;
    text_builder text_;
    std::string raw_text_;
    mime_message mime_;
    message message_;
};

} // namespace

packet_facts read_packet(int directory_fd, const std::string& packet_name,
                         const reader_options& options, message_handler& handler) {
    return read_packet_from(directory_source(directory_fd), packet_name, options, handler,
                            reader_sizes{});
}

packet_facts read_packet_from(const packet_source& source, const std::string& packet_name,
                              const reader_options& options, message_handler& handler) {
    return read_packet_from(source, packet_name, options, handler, reader_sizes{});
}

packet_facts read_packet_from(const packet_source& source, const std::string& packet_name,
                              const reader_options& options, message_handler& handler,
                              const reader_sizes& sizes) {
    packet_reader reader(source, packet_name, options, sizes);
    return reader.read(handler);
}

} // namespace exporter
