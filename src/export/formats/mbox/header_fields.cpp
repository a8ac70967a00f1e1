#include "header_fields.h"

#include "export/text/utf8.h"
#include "header_folder.h"

#include <algorithm>

namespace exporter {

namespace {

struct word {
    std::string_view blanks; // before the word; empty for the first
    std::string_view text;
};

// The word of `text` at `at`, after the blanks there; `at` is moved past it.
word next_word(std::string_view text, size_t& at) {
    size_t start = at;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    size_t word_start = at;
    at = std::min(text.find(' ', at), text.size());
    return {text.substr(start, word_start - start), text.substr(word_start, at - word_start)};
}

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Text that a reader would take for encoded words, were it written as it is.
bool looks_encoded(std::string_view text) {
    return text.find("=?") != std::string_view::npos;
}

// How long a word after `blanks` may be to fit a line of its own.
size_t room_for(const header_folder& folder, std::string_view blanks) {
    if (blanks.empty()) {
        return folder.first_line_room();
    }
    return blanks.size() < header_folder::LINE_LIMIT ? header_folder::LINE_LIMIT - blanks.size()
                                                     : 0;
}

// Whether `w` can go as it is: ASCII, read back as itself, and short enough for a line.
bool is_plain_word(const header_folder& folder, const word& w) {
    return w.text.size() <= room_for(folder, w.blanks) && is_ascii(w.text) &&
           !looks_encoded(w.text);
}

size_t quoted_length(std::string_view text) {
    size_t length = text.size();
    for (char c : text) {
        length += c == '"' || c == '\\';
    }
    return length;
}

// Whether `display` can be a quoted string whose every piece, quotes included, fits a line.
bool is_quotable(const header_folder& folder, std::string_view display) {
    if (!is_ascii(display) || looks_encoded(display)) {
        return false;
    }
    size_t at = 0;
    while (at < display.size()) {
        word w = next_word(display, at);
        size_t length =
            quoted_length(w.text) + (w.blanks.empty() ? 1 : 0) + (at == display.size() ? 1 : 0);
        if (length > room_for(folder, w.blanks)) {
            return false;
        }
    }
    return true;
}

void append_quoted(std::string& out, std::string_view text) {
    size_t run = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '"' || text[at] == '\\') {
            out.append(text.data() + run, at - run);
            out.push_back('\\');
            run = at;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

} // namespace

void append_header_text(std::string& into, std::string_view text) {
    size_t start = into.size();
    append_utf8_repaired(into, text);
    size_t kept = start;
    for (size_t at = start; at < into.size(); ++at) {
        auto c = static_cast<unsigned char>(into[at]);
        if (c < 0x20 || c == 0x7F) {
            c = ' ';
        } else if (c == 0xC2 && static_cast<unsigned char>(into[at + 1]) < 0xA0) {
            c = ' '; // U+0080 to U+009F: the repaired text has its second byte
            ++at;
        }
        if (c == ' ' && kept == start) {
            continue;
        }
        into[kept++] = static_cast<char>(c);
    }
    while (kept > start && into[kept - 1] == ' ') {
        --kept;
    }
    into.resize(kept);
}

void append_unstructured_field(std::string& out, std::string_view name, std::string_view text) {
    header_folder folder(out, name);
    if (text.size() <= folder.first_line_room() && is_ascii(text) && !looks_encoded(text)) {
        if (!text.empty()) {
            folder.add(" ", text); // what the word by word way below makes of it
        }
        folder.end();
        return;
    }
    size_t at = 0;
    while (at < text.size()) {
        word w = next_word(text, at);
        if (is_plain_word(folder, w)) {
            folder.add(w.blanks.empty() ? " " : w.blanks, w.text);
            continue;
        }
        // This word and every next one that cannot go as it is make one run of encoded words,
        // the blanks between them inside; one blank before it stays outside, to part it from
        // the word before.
        size_t run_start = static_cast<size_t>(w.text.data() - text.data());
        if (!w.blanks.empty()) {
            run_start -= w.blanks.size() - 1;
        }
        size_t run_end = at;
        for (size_t next = at; next < text.size();) {
            if (is_plain_word(folder, next_word(text, next))) {
                break;
            }
            run_end = at = next;
        }
        folder.add_encoded(text.substr(run_start, run_end - run_start));
    }
    folder.end();
}

void append_structured_field(std::string& out, std::string_view name, std::string_view text) {
    header_folder folder(out, name);
    size_t at = 0;
    while (at < text.size()) {
        word w = next_word(text, at);
        if (!w.text.empty()) {
            folder.add(w.blanks.empty() ? " " : w.blanks, w.text);
        }
    }
    folder.end();
}

void append_address_field(std::string& out, std::string_view name, std::string_view display,
                          std::string_view address) {
    header_folder folder(out, name);
    if (display.empty()) {
        folder.add(" ", address);
        folder.end();
        return;
    }
    if (quoted_length(display) + 2 <= folder.first_line_room() && is_ascii(display) &&
        !looks_encoded(display)) {
        std::string& line = folder.add_by_hand(" ", quoted_length(display) + 2);
        line.push_back('"');
        append_quoted(line, display);
        line.push_back('"');
    } else if (is_quotable(folder, display)) {
        size_t at = 0;
        while (at < display.size()) {
            word w = next_word(display, at);
            bool first = w.blanks.empty();
            bool last = at == display.size();
            std::string& line =
                folder.add_by_hand(first ? " " : w.blanks, quoted_length(w.text) + first + last);
            if (first) {
                line.push_back('"');
            }
            append_quoted(line, w.text);
            if (last) {
                line.push_back('"');
            }
        }
    } else {
        folder.add_encoded(display, word_split::after_blank);
    }
    folder.add_by_hand(" ", address.size() + 2).push_back('<');
    out.append(address);
    out.push_back('>');
    folder.end();
}

} // namespace exporter
