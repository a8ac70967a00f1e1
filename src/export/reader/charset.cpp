/*
 * Turns bytes of a named character set into UTF-8 in one of three ways, chosen when a text_decoder
 * is constructed: UTF-8 is repaired, a single-byte set goes through a table, and any other set
 * through an iconv converter the decoder owns. append() drops NUL bytes first and then takes the
 * chosen way. Tables are built by asking iconv about each byte alone and stay in a map guarded by
 * tables_mutex, so decoders of the same name share one. A table is not changed once it is in the
 * map, which lets threads read it without the lock.
 */
#include "charset.h"

#include "export/text/utf8.h"
#include "reader.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace exporter {

namespace {

const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

// "utf-8", "UTF8", "utf_8": iconv's own names for UTF-8 differ only in case and punctuation.
bool names_utf8(const std::string& charset) {
    std::string folded;
    for (char c : charset) {
        if (c >= 'a' && c <= 'z') {
            folded += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            folded += c;
        }
    }
    return folded == "UTF8";
}

bool is_control(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F && c != '\t') || c == 0x7F;
}

// With no input and no output, iconv only puts the converter back in its initial state, discarding
// what an earlier conversion left behind.
void reset(iconv_t converter) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
}

// A set can encode U+0000 without a NUL byte (UTF-7's "+AAA-", 0x80 in ISIRI-3342): it goes as
// a NUL byte does.
void append_without_nuls(const char* bytes, size_t size, std::string& out) {
    for (const char* end = bytes + size; bytes < end;) {
        const char* nul =
            static_cast<const char*>(std::memchr(bytes, '\0', static_cast<size_t>(end - bytes)));
        const char* stop = nul == nullptr ? end : nul;
        out.append(bytes, static_cast<size_t>(stop - bytes));
        bytes = nul == nullptr ? end : nul + 1;
    }
}

// Converts each byte alone; null when the set is not single-byte (a byte that only begins a
// sequence, or one that merely changes a state) or when iconv does not know it.
std::shared_ptr<byte_table> build_table(const std::string& charset) {
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == NO_CONVERTER) {
        return nullptr;
    }
    auto table = std::make_shared<byte_table>();
    bool single_byte = true;
    for (unsigned value = 0; value < 256 && single_byte; ++value) {
        auto c = static_cast<unsigned char>(value);
        char in_byte = static_cast<char>(c);
        char out[64];
        char* in = &in_byte;
        size_t in_left = 1;
        char* out_next = out;
        size_t out_left = sizeof out;
        reset(converter);
        std::string_view decoded;
        if (iconv(converter, &in, &in_left, &out_next, &out_left) == static_cast<size_t>(-1)) {
            // EINVAL means an incomplete sequence: this byte expects others after it, so the set
            // is not single-byte. Other failures mean only that the byte stands for nothing, and
            // it gets U+FFFD.
            if (errno == EINVAL) {
                single_byte = false;
                break;
            }
            decoded = REPLACEMENT_CHARACTER;
        } else {
            // Flushes what the converter holds back, since some sets delay a character until they
            // see whether a combining one follows.
            iconv(converter, nullptr, nullptr, &out_next, &out_left);
            decoded = std::string_view(out, static_cast<size_t>(out_next - out));
            // A byte that yields nothing even after the flush merely changes a state, and more
            // than MAX_UTF8 bytes would overrun the table's slot. Either way the set is left to
            // iconv itself.
            if (decoded.empty() || decoded.size() > byte_table::MAX_UTF8) {
                single_byte = false;
                break;
            }
            if (!is_valid_utf8(decoded)) {
                decoded = REPLACEMENT_CHARACTER;
            }
        }
        std::string without_nuls;
        // Bytes other than 0 lose any U+0000 here, which may leave a length of 0: such a byte
        // decodes to nothing.
        if (c != 0 && decoded.find('\0') != std::string_view::npos) {
            append_without_nuls(decoded.data(), decoded.size(), without_nuls);
            decoded = without_nuls;
        }
        decoded.copy(table->utf8[c].data(), decoded.size());
        table->length[c] = static_cast<unsigned char>(decoded.size());
        bool control = false;
        for (char d : decoded) {
            control = control || is_control(static_cast<unsigned char>(d));
        }
        // The order of these tests matters: LF and CR usually decode to control characters too,
        // yet must end lines. The decoded bytes were stored above whatever the kind, so decoded()
        // works for line ends as well.
        if (c == 0) {
            table->kind[c] = byte_kind::nul;
        } else if (c == '\n' || c == '\r' || c == 0xE3) {
            table->kind[c] = byte_kind::line_end;
        } else if (control) {
            table->kind[c] = byte_kind::control;
        } else if (decoded.size() == 1 && static_cast<unsigned char>(decoded[0]) == c &&
                   ((c >= 0x20 && c <= 0x7E) || c == '\t')) {
            table->kind[c] = byte_kind::plain;
        } else {
            table->kind[c] = byte_kind::mapped;
        }
    }
    iconv_close(converter);
    if (!single_byte) {
        return nullptr;
    }
    table->ascii_plain = true;
    // One remapped byte, such as a national letter in place of a bracket, makes this false for the
    // whole set.
    for (unsigned c = 0x20; c <= 0x7E; ++c) {
        table->ascii_plain = table->ascii_plain && table->kind[c] == byte_kind::plain;
    }
    return table;
}

bool same_mapping(const byte_table& a, const byte_table& b) {
    for (unsigned c = 0; c < 256; ++c) {
        if (a.decoded(static_cast<unsigned char>(c)) != b.decoded(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

struct table_entry {
    bool known = false;
    std::shared_ptr<const byte_table> table; // null for a multi-byte set
};

std::mutex tables_mutex;
std::map<std::string, table_entry> tables; // one entry for each name asked for

// The shared table of `charset`, built on first use.
table_entry table_for(const std::string& charset) {
    {
        // The lock covers the lookup only. The recursive call below would otherwise lock a mutex
        // its own thread holds, and slow table building would block other threads.
        std::lock_guard<std::mutex> lock(tables_mutex);
        auto found = tables.find(charset);
        if (found != tables.end()) {
            return found->second;
        }
    }
    table_entry entry;
    iconv_t probe = iconv_open("UTF-8", charset.c_str());
    // An unknown name gets an entry too, so asking for it again does not go back to iconv.
    entry.known = probe != NO_CONVERTER;
    if (entry.known) {
        iconv_close(probe);
        std::shared_ptr<byte_table> table = build_table(charset);
        if (table != nullptr) {
            if (charset == "CP437") {
                table->cp437 = true;
            } else {
                // Recurses one level at most, as "CP437" itself takes the branch above. Comparing
                // mappings instead of names lets any alias of the set count as CP437.
                table_entry reference = table_for("CP437");
                table->cp437 = reference.table != nullptr && same_mapping(*table, *reference.table);
            }
        }
        entry.table = table;
    }
    std::lock_guard<std::mutex> lock(tables_mutex);
    // Two threads may have built the same table meanwhile. emplace keeps the entry that came first
    // and both return that one.
    return tables.emplace(charset, entry).first->second;
}

} // namespace

bool charset_known(const std::string& charset) {
    return !charset.empty() && table_for(charset).known;
}

text_decoder::text_decoder(const std::string& charset) {
    if (charset.empty()) {
        throw read_error("no character set named");
    }
    // The folding ignores punctuation, so "UTF/8" would match as well; iconv must also know the
    // name as it was given.
    if (names_utf8(charset) && table_for(charset).known) {
        utf8_ = true;
        return;
    }
    table_entry entry = table_for(charset);
    if (!entry.known) {
        throw read_error("unknown character set " + valid_utf8(charset));
    }
    table_ = entry.table;
    // No table for a known set means it is multi-byte, so this decoder opens a converter of its
    // own, whose state makes append() unfit for sharing between threads.
    if (table_ == nullptr) {
        converter_ = iconv_open("UTF-8", charset.c_str());
        if (converter_ == NO_CONVERTER) {
            throw read_error("cannot convert from " + valid_utf8(charset));
        }
    }
}

text_decoder::~text_decoder() {
    if (converter_ != NO_CONVERTER) {
        iconv_close(converter_);
    }
}

const text_decoder& text_decoder::utf8() {
    static const text_decoder decoder{utf8_tag{}};
    return decoder;
}

void text_decoder::append(std::string_view bytes, std::string& out) const {
    // The copy holds no NUL, so the call below recurses just once. NULs go before decoding, so one
    // between the two bytes of a character does not split it.
    if (bytes.find('\0') != std::string_view::npos) {
        std::string without_nuls;
        for (char c : bytes) {
            if (c != '\0') {
                without_nuls += c;
            }
        }
        append(without_nuls, out);
        return;
    }
    if (utf8_) {
        append_utf8_repaired(out, bytes);
        return;
    }
    if (table_ == nullptr) {
        append_converted(bytes, out);
        return;
    }
    const byte_table& table = *table_;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    // Copies each run of plain bytes in one go and looks up the byte that stopped it. In CP437,
    // "a", 0x80, "b" appends "a", then the two bytes of U+00C7, then "b".
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && table.kind[*p] == byte_kind::plain) {
            ++p;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p < end) {
            out += table.decoded(*p);
            ++p;
        }
    }
}

void text_decoder::append_converted(std::string_view bytes, std::string& out) const {
    reset(converter_);
    // iconv's prototype takes a pointer to non-const input; it never writes through it.
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_next = buffer;
        size_t out_left = sizeof buffer;
        size_t result = iconv(converter_, &in, &in_left, &out_next, &out_left);
        // errno is saved at once, because the append below may allocate and change it. That append
        // comes before the error is handled, so text converted ahead of a bad byte precedes its
        // U+FFFD.
        int error = result == static_cast<size_t>(-1) ? errno : 0;
        append_without_nuls(buffer, static_cast<size_t>(out_next - buffer), out);
        // E2BIG means only that the buffer is full: iconv has moved `in` forward, and the next
        // round goes on from there with an empty buffer.
        if (result != static_cast<size_t>(-1) || error == E2BIG) {
            continue;
        }
        out += REPLACEMENT_CHARACTER;
        if (error != EILSEQ) {
            break; // a sequence cut short by the end of the bytes
        }
        // Skips a single byte, so a valid character that starts right after it is still found. The
        // reset keeps a half-finished shift state from spoiling what follows.
        ++in;
        --in_left;
        reset(converter_);
    }
    // Collects a character the converter still holds back; without this the last one of the text
    // could be lost.
    char* out_next = buffer;
    size_t out_left = sizeof buffer;
    iconv(converter_, nullptr, nullptr, &out_next, &out_left);
    append_without_nuls(buffer, static_cast<size_t>(out_next - buffer), out);
}

} // namespace exporter
