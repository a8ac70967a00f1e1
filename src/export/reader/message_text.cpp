/*
 * Turns the stored bytes of a message into clean text with '\n' line ends. A build first cuts
 * trailing blanks, then takes off the leading QWKE lines, then decodes the rest in one of three
 * ways, by table, as UTF-8 or line by line, and cleans a line of control characters when it ends.
 * The builder's members carry the state of the line in hand: where it starts, whether it holds a
 * control character, and whether the size limit was passed. A NUL stops a try, and the build
 * starts again on a copy without NULs.
 */
#include "message_text.h"

#include "export/text/byte_scan.h"
#include "export/text/terminal_codes.h"
#include "export/text/utf8.h"
#include "header_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace exporter {

namespace {

// Ends a line as LF and CR do, unless the text is UTF-8 and the byte starts a character there.
constexpr unsigned char LINE_MARK = 0xE3;
// What is not printable ASCII: where a run of plain text ends.
constexpr byte_class NOT_PRINTABLE_ASCII =
    byte_class::range(0x00, 0x1F) | byte_class::range(0x7F, 0xFF);
// The control characters that a line is cleaned of.
constexpr byte_class CONTROLS =
    byte_class::range(0x01, 0x1F).without(byte_class::of("\t")) | byte_class::of("\x7F");

// What DOS drew for the control bytes 0x00-0x1F (0x00 never reaches a line).
constexpr char32_t CP437_CONTROL_GLYPHS[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t CP437_DELETE_GLYPH = 0x2302;

// Neither tab nor NUL counts: tabs stay in the text, and NULs are dealt with before a line is
// cleaned.
bool is_control(unsigned char c) {
    return CONTROLS.has(c);
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// In UTF-8 text a 0xE3 that begins a well-formed sequence is a character, not a line end.
bool mark_is_text(const unsigned char* p, const unsigned char* end, bool utf8) {
    // In UTF-8, E3 81 82 is one character, but E3 41, or an E3 with fewer than two bytes after it,
    // ends a line.
    return utf8 && end - p >= 3 && is_continuation(p[1]) && is_continuation(p[2]);
}

// The length of the line end at `p`, or 0 when none is there; a CR before an LF or a line-end
// 0xE3 belongs to it.
size_t line_end_length(const unsigned char* p, const unsigned char* end, bool utf8) {
    unsigned char c = *p;
    if (c == '\n') {
        return 1;
    }
    if (c == LINE_MARK) {
        return mark_is_text(p, end, utf8) ? 0 : 1;
    }
    if (c != '\r') {
        return 0;
    }
    if (end - p >= 2 && (p[1] == '\n' || (p[1] == LINE_MARK && !mark_is_text(p + 1, end, utf8)))) {
        return 2;
    }
    return 1;
}

// The bytes from `p` to the next line end, and the length of that line end (0 at the end).
const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end, bool utf8,
                                   size_t& end_length) {
    for (; p < end; ++p) {
        if (*p == '\n' || *p == '\r' || *p == LINE_MARK) {
            end_length = line_end_length(p, end, utf8);
            if (end_length > 0) {
                return p;
            }
        }
    }
    end_length = 0;
    return end;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Takes the leading QWKE header lines off `bytes`: returns where the text after them starts,
// or npos when a NUL lies in them. Lines and fields are compared as bytes, before decoding, so
// that a field cut inside a multi-byte character still begins its line's value.
size_t take_qwke_lines(std::string_view bytes, bool utf8, const qwke_fields& fields,
                       qwke_values& found) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = begin + bytes.size();
    size_t at = 0;
    while (at < bytes.size()) {
        // Each turn takes one line, and the first line that is not a QWKE header ends the search.
        // An ordinary text may begin with "To: " as well, so the value must also start with the
        // header's field: with "Bob" there, "To: Bobby" is taken and "To: Alice" stays in the
        // text. An empty field matches whatever is given.
        std::string_view rest = bytes.substr(at);
        std::string_view prefix;
        std::string_view field;
        bool* has = nullptr;
        std::string_view* value = nullptr;
        if (starts_with(rest, "To: ")) {
            prefix = "To: ", field = fields.to, has = &found.has_to, value = &found.to;
        } else if (starts_with(rest, "From: ")) {
            prefix = "From: ", field = fields.from, has = &found.has_from, value = &found.from;
        } else if (starts_with(rest, "Subject: ")) {
            prefix = "Subject: ", field = fields.subject, has = &found.has_subject,
            value = &found.subject;
        } else {
            break;
        }
        size_t end_length;
        const unsigned char* line_end = find_line_end(begin + at, end, utf8, end_length);
        std::string_view line = bytes.substr(at, static_cast<size_t>(line_end - (begin + at)));
        std::string_view given = trim_blanks_and_tabs(line.substr(prefix.size()));
        if (!starts_with(given, field)) {
            break;
        }
        // A NUL in a line that matched would end up in the value, so the caller must remove it
        // first. A NUL that spoils the match leaves the line in the text, where the decoding meets
        // it.
        if (bytes.substr(at, line.size() + end_length).find('\0') != std::string_view::npos) {
            return std::string_view::npos;
        }
        // The first value counts; a repeated line is taken off the text but changes nothing.
        if (!*has) {
            *has = true;
            *value = given;
        }
        at = static_cast<size_t>(line_end - begin) + end_length;
    }
    return at;
}

// The table has 32 entries, so c must be below 0x20 or be 0x7F.
void append_glyph(unsigned char c, std::string& out) {
    append_code_point(out, c == 0x7F ? CP437_DELETE_GLYPH : CP437_CONTROL_GLYPHS[c]);
}

} // namespace

// Appends the cleaned line to out and returns false when it stopped early, with the rest of the
// line missing. The room is checked before each step, so the last step may pass it and still give
// true; build_within therefore measures the finished text as well.
bool clean_line(std::string_view line, bool keep_codes, bool cp437, std::string& out, size_t room) {
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    size_t n = line.size();
    size_t i = 0;
    size_t start = out.size();
    while (i < n) {
        // Cursor-forward codes make a line up to 42 times its size: that stops where it must.
        if (out.size() - start > room) {
            return false;
        }
        unsigned char c = s[i];
        if (!is_control(c)) {
            size_t run = i;
            // Copies up to the next control character in one go. Bytes from 0x80 on are not
            // controls, so UTF-8 characters pass whole.
            i = static_cast<size_t>(find_first<CONTROLS>(s + i, s + n) - s);
            out.append(line.substr(run, i - run));
            continue;
        }
        // Passing on the first byte is enough to keep a code: the printable rest of it follows as
        // plain text.
        if (keep_codes && (c == ESC || c == CTRL_A)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == ESC || c == CTRL_A) {
            // The code itself vanishes, and the blanks it would have moved over take its place, so
            // that columns stay aligned.
            terminal_code code = read_terminal_code(line, i);
            out.append(code.blanks, ' ');
            i = code.end;
            continue;
        }
        if (cp437) {
            append_glyph(c, out);
        }
        ++i;
    }
    return true;
}

// Gives the size the text would have with its codes drawn as blanks, never less than its size in
// bytes. Without keep_codes the blanks are already in the text. With them, a code of 5 bytes that
// draws 40 blanks adds 35, while one that draws fewer than its own length takes nothing off.
uint64_t drawn_size(std::string_view text, bool keep_codes) {
    uint64_t size = text.size();
    if (!keep_codes) {
        return size;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const void* found = std::memchr(s + i, ESC, n - i);
        if (found == nullptr) {
            break;
        }
        i = static_cast<size_t>(static_cast<const unsigned char*>(found) - s);
        terminal_code code = read_terminal_code(text, i);
        if (code.kind != code_kind::control_sequence) {
            ++i;
            continue;
        }
        size_t length = code.end - i;
        if (code.blanks > length) {
            size += code.blanks - length;
        }
        i = code.end;
    }
    return size;
}

void raw_text_lines(std::string_view blocks, bool utf8, const qwke_fields& fields,
                    std::string& out) {
    std::string without_nuls;
    // NULs must go before the QWKE lines are looked for: take_qwke_lines then cannot return npos,
    // which would be no valid length for remove_prefix. The local copy has to live to the end of
    // the function, as blocks views it from here on.
    if (blocks.find('\0') != std::string_view::npos) {
        std::remove_copy(blocks.begin(), blocks.end(), std::back_inserter(without_nuls), '\0');
        blocks = without_nuls;
    }
    size_t length = blocks.find_last_not_of(' ');
    blocks = blocks.substr(0, length == std::string_view::npos ? 0 : length + 1);
    qwke_values found;
    blocks.remove_prefix(take_qwke_lines(blocks, utf8, fields, found));
    out.clear();
    // Enough for the whole result, since a line end of one or two bytes becomes one.
    out.reserve(blocks.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(blocks.data());
    const unsigned char* end = begin + blocks.size();
    for (const unsigned char* p = begin; p < end;) {
        size_t end_length;
        const unsigned char* line_end = find_line_end(p, end, utf8, end_length);
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(line_end - p));
        // The last line had no line end, so none is added.
        if (end_length == 0) {
            break;
        }
        out += '\n';
        p = line_end + end_length;
    }
}

std::string_view up_to_line_end(std::string_view value, bool utf8) {
    const auto* begin = reinterpret_cast<const unsigned char*>(value.data());
    size_t end_length;
    const unsigned char* end = find_line_end(begin, begin + value.size(), utf8, end_length);
    return value.substr(0, static_cast<size_t>(end - begin));
}

size_t text_builder::line_room() const {
    // A line that starts past the limit has no room; a plain subtraction would wrap to a huge one.
    return line_start_ < limit_ ? limit_ - line_start_ : 0;
}

// Cleans a line in place while text is longer than what has been written, as in decode_table; end
// is the end of the written part, and what follows is spare. Returns the new end, which may lie
// further on, since glyphs and blanks can outgrow the bytes they replace. The text may move when
// it grows, so a pointer into it must be fetched again.
size_t text_builder::clean_line_before(std::string& text, size_t end) {
    line_.assign(text, line_start_, end - line_start_);
    cleaned_.clear();
    // The call stands left of the ||, so that the line is cleaned even when the limit was passed
    // before.
    past_limit_ = !clean_line(line_, keep_codes_, cp437_, cleaned_, line_room()) || past_limit_;
    size_t cleaned_end = line_start_ + cleaned_.size();
    if (cleaned_end > text.size()) {
        text.resize(std::max(cleaned_end, 2 * text.size()));
    }
    std::memcpy(text.data() + line_start_, cleaned_.data(), cleaned_.size());
    line_has_control_ = false;
    return cleaned_end;
}

// Does the same for a text that ends where the line does: the line is cut off and appended again
// cleaned. A line without control characters costs nothing here.
void text_builder::end_line(std::string& text) {
    if (line_has_control_) {
        line_.assign(text, line_start_);
        text.resize(line_start_);
        past_limit_ = !clean_line(line_, keep_codes_, cp437_, text, line_room()) || past_limit_;
        line_has_control_ = false;
    }
}

void text_builder::build(std::string_view blocks, const text_decoder& decoder, bool keep_codes,
                         const qwke_fields& fields, qwke_values& found, std::string& text) {
    keep_codes_ = keep_codes;
    cp437_ = decoder.is_cp437();
    // NULs are rare: they are looked for on the way, and only a text that has some is copied
    // without them and made again.
    if (!try_build(blocks, decoder, fields, found, text)) {
        // The values in found are views into the bytes that were built from. After this second try
        // they point into without_nuls_, so they hold until the next build that fills it or the
        // end of the builder.
        without_nuls_.resize(blocks.size());
        auto end = std::remove_copy(blocks.begin(), blocks.end(), without_nuls_.begin(), '\0');
        without_nuls_.resize(static_cast<size_t>(end - without_nuls_.begin()));
        try_build(without_nuls_, decoder, fields, found, text);
    }
}

size_t text_builder::build_within(std::string_view blocks, size_t limit,
                                  const text_decoder& decoder, bool keep_codes,
                                  const qwke_fields& fields, qwke_values& found,
                                  std::string& text) {
    // Tries a shorter start until the text fits: scaled by how far it went past the limit,
    // halved should that not come near.
    constexpr int SCALED_TRIES = 8;
    // The whole is tried first, and the result is how many bytes of blocks the text was made from.
    size_t take = blocks.size();
    for (int tries = 0;; ++tries) {
        limit_ = limit;
        // A build that passed the limit was cut short, so its size says nothing and counts as the
        // largest there is. A text of at most limit / 43 bytes cannot draw past the limit, so it
        // is not searched for codes: with a limit of 4300, 100 bytes draw at most 4300.
        build(blocks.substr(0, take), decoder, keep_codes, fields, found, text);
        // No code is drawn more than 43 times its size.
        uint64_t drawn = past_limit_                 ? UINT64_MAX
                         : text.size() <= limit / 43 ? text.size()
                                                     : drawn_size(text, keep_codes);
        // Put back so that a later plain build is not held to this limit.
        limit_ = SIZE_MAX;
        if (drawn <= limit || take == 0) {
            return take;
        }
        size_t shorter = take / 2;
        if (!past_limit_ && tries < SCALED_TRIES) {
            // With take 10000, limit 5000 and 8000 drawn, the next try takes 6250 bytes. The bound
            // of take - 1 makes each try shorter than the last, so the loop ends; the divisor is
            // above the limit and so not zero.
            auto scaled =
                static_cast<size_t>(static_cast<double>(take) * static_cast<double>(limit) /
                                    static_cast<double>(drawn));
            shorter = std::min(scaled, take - 1);
        }
        take = shorter;
    }
}

bool text_builder::try_build(std::string_view bytes, const text_decoder& decoder,
                             const qwke_fields& fields, qwke_values& found, std::string& text) {
    // All state of an earlier try is reset, since a try that met a NUL leaves a half-made text
    // behind.
    text.clear();
    found = qwke_values{};
    line_start_ = 0;
    line_has_control_ = false;
    past_limit_ = false;
    // Trailing NULs go with the trailing blanks: dropping them first would leave the same.
    size_t length = bytes.size();
    while (length > 0 && (bytes[length - 1] == ' ' || bytes[length - 1] == '\0')) {
        --length;
    }
    bytes = bytes.substr(0, length);
    size_t body = take_qwke_lines(bytes, decoder.is_utf8(), fields, found);
    if (body == std::string_view::npos) {
        return false;
    }
    bytes.remove_prefix(body);
    if (decoder.table() != nullptr) {
        if (!decode_table(bytes, *decoder.table(), text)) {
            return false;
        }
    } else if (decoder.is_utf8()) {
        if (!decode_utf8(bytes, text)) {
            return false;
        }
    } else {
        // Looked for up front, as decode_lines has no way to report a NUL.
        if (bytes.find('\0') != std::string_view::npos) {
            return false;
        }
        decode_lines(bytes, decoder, text);
    }
    // The last line may have no line end, so it is still to be cleaned. The trimming must come
    // after this, because cleaning can leave blanks at the end.
    end_line(text);
    size_t kept = text.find_last_not_of(" \t\n");
    text.resize(kept == std::string::npos ? 0 : kept + 1);
    return true;
}

bool text_builder::decode_table(std::string_view bytes, const byte_table& table,
                                std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    // Written through a pointer, with room kept for the rest of the bytes as plain ones, one
    // mapped character and the spare width of a wide copy.
    size_t w = text.size();
    char* out = nullptr;
    auto make_room = [&] {
        // At the head of the loop there is thus room for each byte left to be copied as one,
        // without a check per byte. Doubling keeps the number of moves small.
        size_t wanted = w + static_cast<size_t>(end - p) + byte_table::MAX_UTF8 + 32;
        if (wanted > text.size()) {
            text.resize(std::max(wanted, 2 * text.size()));
        }
        out = text.data();
    };
    make_room();
    while (p < end) {
        char* next = out + w;
        if (table.ascii_plain) {
            p = copy_until<NOT_PRINTABLE_ASCII>(p, end, next);
        }
        // Takes the plain bytes that the wide copy stops at, or all of them when the table does
        // not keep ASCII as it is.
        while (p < end && table.kind[*p] == byte_kind::plain) {
            *next++ = static_cast<char>(*p++);
        }
        w = static_cast<size_t>(next - out);
        if (p == end) {
            break;
        }
        unsigned char c = *p;
        switch (table.kind[c]) {
        case byte_kind::line_end:
            if (line_has_control_) {
                w = clean_line_before(text, w);
            }
            // The table may give this kind to LF, CR and 0xE3 alone: for another byte the length
            // is 0 and the loop would not move on.
            p += line_end_length(p, end, false);
            // Needed before the write, as cleaning may have moved the text or used up its room.
            make_room();
            out[w++] = '\n';
            line_start_ = w;
            break;
        case byte_kind::nul:
            text.resize(w);
            return false;
        case byte_kind::control:
            // The byte is written for now like a mapped one and removed at the line's end, because
            // a terminal code can be read only with the bytes after it.
            line_has_control_ = true;
            [[fallthrough]];
        case byte_kind::mapped:
        case byte_kind::plain:
            // A copy of fixed width is quick; just length[c] bytes count, and the next write
            // covers the others.
            std::memcpy(out + w, table.utf8[c].data(), byte_table::MAX_UTF8);
            w += table.length[c];
            ++p;
            make_room();
            break;
        }
    }
    // Cuts off the spare room, as end_line takes the text to end with the line.
    text.resize(w);
    return true;
}

bool text_builder::decode_utf8(std::string_view bytes, std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned char* run = p;
        p = find_first<NOT_PRINTABLE_ASCII>(p, end);
        text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) {
            break;
        }
        unsigned char c = *p;
        // Asked before the byte is taken as a character, since 0xE3 can be either; a length of 0
        // leaves it to the sequence below.
        size_t end_length = line_end_length(p, end, true);
        if (end_length > 0) {
            end_line(text);
            text += '\n';
            line_start_ = text.size();
            p += end_length;
        } else if (c == 0) {
            return false;
        } else if (c < 0x80) {
            line_has_control_ = line_has_control_ || is_control(c);
            text += static_cast<char>(c);
            ++p;
        } else {
            utf8_sequence sequence = next_utf8_sequence(p, end);
            if (sequence.well_formed) {
                text.append(reinterpret_cast<const char*>(p), sequence.length);
            } else {
                // Broken bytes become a replacement character, so the text is well-formed UTF-8
                // whatever came in.
                text += REPLACEMENT_CHARACTER;
            }
            p += sequence.length;
        }
    }
    return true;
}

void text_builder::decode_lines(std::string_view bytes, const text_decoder& decoder,
                                std::string& text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = begin + bytes.size();
    const unsigned char* p = begin;
    while (true) {
        size_t end_length;
        // Line ends are found in the raw bytes, with 0xE3 as one each time, and so each line is
        // decoded by itself.
        const unsigned char* line_end = find_line_end(p, end, false, end_length);
        decoder.append(
            bytes.substr(static_cast<size_t>(p - begin), static_cast<size_t>(line_end - p)), text);
        // The decoded text is searched, not the bytes, as cleaning works on what the decoder
        // wrote. One control character is enough to stop.
        for (size_t i = line_start_; i < text.size() && !line_has_control_; ++i) {
            line_has_control_ = is_control(static_cast<unsigned char>(text[i]));
        }
        // The last line is left as it is, with its flag set if need be, for the end_line call in
        // try_build.
        if (end_length == 0) {
            break;
        }
        end_line(text);
        text += '\n';
        line_start_ = text.size();
        p = line_end + end_length;
    }
}

} // namespace exporter
