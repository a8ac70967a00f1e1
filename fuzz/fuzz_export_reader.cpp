// pakview-export's reader on a whole unpacked packet: CONTROL.DAT, the header walk of
// MESSAGES.DAT (or a reply packet's .MSG file), HEADERS.DAT and every message's text.
//
// The input is an options byte and then the packet's files, cut at FILE_SEPARATOR: CONTROL.DAT,
// MESSAGES.DAT, HEADERS.DAT, then "hello" and BLT-0.1, a screen and a bulletin; a file whose
// piece is absent is missing. In the options byte bit 0
// asks for --keep-codes, bits 1-2 choose the character set of CHARSETS, and bit 3 makes a reply
// packet: the MESSAGES.DAT piece becomes FUZZ.MSG and there is no CONTROL.DAT. The messages
// piece may begin with "repeat N" (see fuzz_repeat_piece), up to FUZZ_MESSAGES_FILE_LIMIT.
// The files are read from memory and the reader works in FUZZ_READER_SIZES, so that an input
// costs what the reader costs and a small one reaches every bound.
//
// The handler checks what every reading must give: valid UTF-8 everywhere, the counts known
// before the first message and kept, header offsets rising block by block before the damage,
// and texts that hold no line end at their end and no control character the options exclude.
#include "fuzz_export_reader.h"

#include "export/reader/reader.h"
#include "fuzz_checks.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char FILE_SEPARATOR[] = "\n==file==\n";
constexpr size_t SEPARATOR_SIZE = sizeof FILE_SEPARATOR - 1;
constexpr const char* CHARSETS[] = {"CP437", "UTF-8", "ISO-8859-1", "SHIFT_JIS"};
constexpr std::string_view CUT_NOTE = "[pakview-export: the text is cut here; ";
// The note with a count of 20 digits, and the line end before it.
constexpr size_t NOTE_SIZE = 1 + CUT_NOTE.size() + 20 + 41;

bool valid_optional(const std::optional<std::string>& text) {
    return !text || valid(*text);
}

// A real date and time, its zone two digits each; seconds only with a zone, as WhenWritten gives
// them, unless `seconds_alone` (CONTROL.DAT's date, which has no zone).
bool real_date(const std::optional<exporter::packet_date>& date, bool seconds_alone = false) {
    if (!date) {
        return true;
    }
    const exporter::packet_date& d = *date;
    auto in = [](int value, int low, int high) { return value >= low && value <= high; };
    bool zone = !d.zone || d.zone->z || (in(d.zone->hours, 0, 99) && in(d.zone->minutes, 0, 99));
    return in(d.year, 0, 9999) && in(d.month, 1, 12) && in(d.day, 1, 31) && in(d.hour, 0, 23) &&
           in(d.minute, 0, 59) && (!d.second || in(*d.second, 0, 59)) && zone &&
           (seconds_alone ? !d.zone : d.second.has_value() == d.zone.has_value());
}

struct checking_handler : exporter::message_handler {
    bool keep_codes = false;
    uint64_t messages_file_size = 0;
    bool announced = false;
    uint64_t delivered = 0;
    uint64_t last_offset = 0;
    exporter::packet_facts facts;

    void on_packet(const exporter::packet_facts& f) override {
        check(!announced);
        announced = true;
        facts = f;
        for (const std::string* text : {&f.packet, &f.bbs_name, &f.location, &f.phone, &f.sysop,
                                        &f.date_line, &f.user_name}) {
            check(valid(*text));
        }
        check(valid_optional(f.bbs_id) && real_date(f.packed_at, true));
        for (const exporter::conference_name& c : f.conferences) {
            check(valid(c.name));
        }
        f.message_ids.for_each(
            [](int64_t, int64_t, std::string_view id) { check(valid(id) && !id.empty()); });
        check(f.board_files.size() <= FUZZ_READER_SIZES.board_files.files);
        for (const exporter::board_file& b : f.board_files) {
            check(valid(b.name) && valid(b.text));
        }
        if (f.damaged) {
            check(valid(f.damaged->what) && f.damaged->offset % 128 == 0);
            // At 0 only when the file ends inside its first block.
            check(f.damaged->offset >= 128 || messages_file_size < 128);
            check(f.damaged->offset < messages_file_size || messages_file_size < 128);
        }
    }

    void on_message(const exporter::packet_facts& f, const exporter::message& m) override {
        check(announced && f.messages == facts.messages);
        ++delivered;
        check(delivered <= facts.messages);
        check(m.offset % 128 == 0 && m.offset >= 128 && m.offset > last_offset);
        check(m.offset + 128 <= messages_file_size);
        check(!facts.damaged || m.offset < facts.damaged->offset);
        last_offset = m.offset;
        for (const std::string* text : {&m.conference_name, &m.from, &m.to, &m.subject, &m.text}) {
            check(valid(*text));
        }
        for (const std::optional<std::string>* text :
             {&m.message_id, &m.in_reply_to, &m.references, &m.organization, &m.sender_net_addr,
              &m.mime_version, &m.content_type, &m.content_transfer_encoding}) {
            check(valid_optional(*text));
        }
        check(real_date(m.date));
        check(!f.reply || (m.conference_name.empty() && !m.number));
        check(m.mime || m.attachments.empty());
        for (const exporter::attachment& a : m.attachments) {
            check(valid_optional(a.name) && valid(a.type) && !a.type.empty());
        }
        if (!m.text.empty()) {
            char last = m.text.back();
            check(last != ' ' && last != '\t' && last != '\n');
        }
        // However large the message, its text stays within the limit; a cut one says so last,
        // in a note of at most NOTE_SIZE bytes (looked for only there: a search of the whole
        // text would cost more than reading it).
        size_t note = m.text.find(CUT_NOTE, m.text.size() - std::min(m.text.size(), NOTE_SIZE));
        check(note == std::string::npos ? m.text.size() <= FUZZ_READER_SIZES.text_limit
                                        : note <= FUZZ_READER_SIZES.text_limit + 1);
        for (char c : m.text) {
            auto byte = static_cast<unsigned char>(c);
            bool control = (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
            check(!control || (keep_codes && (byte == 0x1B || byte == 0x01)));
        }
    }
};

// The pieces of the input after the options byte; absent ones are null.
struct pieces {
    static constexpr int COUNT = 5;
    const uint8_t* data[COUNT] = {};
    size_t size[COUNT] = {};
};

pieces split(const uint8_t* data, size_t size) {
    pieces out;
    const uint8_t* end = data + size;
    const uint8_t* piece = data;
    for (int number = 0; number < pieces::COUNT; ++number) {
        const void* found =
            memmem(piece, static_cast<size_t>(end - piece), FILE_SEPARATOR, SEPARATOR_SIZE);
        const uint8_t* piece_end = found == nullptr ? end : static_cast<const uint8_t*>(found);
        out.data[number] = piece;
        out.size[number] = static_cast<size_t>(piece_end - piece);
        if (found == nullptr) {
            break;
        }
        piece = piece_end + SEPARATOR_SIZE;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    uint8_t options_byte = data[0];
    exporter::reader_options options;
    options.keep_codes = (options_byte & 1) != 0;
    options.charset = CHARSETS[(options_byte >> 1) & 3];
    bool reply = (options_byte & 8) != 0;
    pieces files = split(data + 1, size - 1);

    auto as_text = [](const uint8_t* bytes, size_t count) {
        return std::string_view(reinterpret_cast<const char*>(bytes), count);
    };
    exporter::memory_source source;
    if (files.data[0] != nullptr && !reply) {
        source.add("CONTROL.DAT", as_text(files.data[0], files.size[0]));
    }
    // The reader takes the bytes through memory_source's reads, which keep within the file.
    static uint8_t messages[FUZZ_MESSAGES_FILE_LIMIT];
    size_t messages_size = 0;
    if (files.data[1] != nullptr) {
        messages_size =
            fuzz_repeat_piece(files.data[1], files.size[1], FUZZ_MESSAGES_FILE_LIMIT, messages);
        source.add(reply ? "FUZZ.MSG" : "MESSAGES.DAT", as_text(messages, messages_size));
    }
    const char* more[] = {"HEADERS.DAT", "hello", "BLT-0.1"};
    for (int number = 2; number < pieces::COUNT; ++number) {
        if (files.data[number] != nullptr) {
            source.add(more[number - 2], as_text(files.data[number], files.size[number]));
        }
    }
    // A packet without MESSAGES.DAT gives its facts and no message.
    bool readable = reply ? files.data[1] != nullptr : files.data[0] != nullptr;

    checking_handler handler;
    handler.keep_codes = options.keep_codes;
    handler.messages_file_size = messages_size;
    try {
        exporter::packet_facts facts =
            exporter::read_packet_from(source, "FUZZ.QWK", options, handler, FUZZ_READER_SIZES);
        check(readable && handler.announced && handler.delivered == facts.messages);
        check(facts.messages_missing == (files.data[1] == nullptr));
        check(facts.messages == handler.facts.messages && facts.reply == reply);
    } catch (const exporter::read_error& error) {
        check(!readable && valid(std::string_view(error.what())));
    }
    return 0;
}
