#include "headers_dat.h"

#include "header_record.h"

#include <algorithm>

namespace exporter {

namespace {

constexpr std::array<std::string_view, HEADER_KEY_COUNT> KEY_NAMES = {
    "Sender",       "From",
    "To",           "Subject",
    "WhenWritten",  "Message-ID",
    "In-Reply-To",  "References",
    "Organization", "SenderNetAddr",
    "Utf8",         "MIME-Version",
    "Content-Type", "Content-Transfer-Encoding",
};

// The line that starts at `at` without its line end; `at` moves past that line end.
std::string_view next_line(std::string_view text, size_t& at) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
        end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

enum class section_name { none, bad, good };

// "[HEX]": the offset in `offset`. A bracketed name that is not hexadecimal still opens a
// section, one that no message can have.
section_name parse_section_name(std::string_view line, uint64_t& offset) {
    if (line.empty() || line[0] != '[') {
        return section_name::none;
    }
    size_t end = line.find_last_not_of(" \t");
    if (line[end] != ']') {
        return section_name::none;
    }
    std::string_view hex = line.substr(1, end - 1);
    if (hex.empty()) {
        return section_name::bad;
    }
    offset = 0;
    for (char c : hex) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return section_name::bad;
        }
        if (offset >> 60 != 0) {
            return section_name::bad;
        }
        offset = offset << 4 | digit;
    }
    return section_name::good;
}

// Where the key of a line ends: its first ':' or '=', or the line's size when it has neither.
size_t key_end(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && line[i] != ':' && line[i] != '=') {
        ++i;
    }
    return i;
}

int key_index(std::string_view key) {
    for (size_t i = 0; i < KEY_NAMES.size(); ++i) {
        if (KEY_NAMES[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

} // namespace

const std::string* header_section::get(header_key key) const {
    auto i = static_cast<size_t>(key);
    return present[i] && !values[i].empty() ? &values[i] : nullptr;
}

headers_dat::headers_dat(std::string contents) : contents_(std::move(contents)) {
    std::string_view text = contents_;
    bool open = false;
    piece current{};
    size_t at = 0;
    while (at < text.size()) {
        size_t line_start = at;
        std::string_view line = next_line(text, at);
        uint64_t offset = 0;
        section_name name = parse_section_name(line, offset);
        if (name == section_name::none) {
            continue;
        }
        if (open) {
            current.end = line_start;
            pieces_.push_back(current);
        }
        open = name == section_name::good;
        current = piece{offset, at, at};
    }
    if (open) {
        current.end = text.size();
        pieces_.push_back(current);
    }
    std::stable_sort(pieces_.begin(), pieces_.end(),
                     [](const piece& a, const piece& b) { return a.offset < b.offset; });
}

bool headers_dat::read_section(uint64_t offset, header_section& section) const {
    section.present.fill(false);
    auto [first, last] =
        std::equal_range(pieces_.begin(), pieces_.end(), piece{offset, 0, 0},
                         [](const piece& a, const piece& b) { return a.offset < b.offset; });
    std::string_view text = contents_;
    for (auto p = first; p != last; ++p) {
        std::string_view body = text.substr(0, p->end);
        // The value a continuation line adds to; null after a line that takes none.
        std::string* continued = nullptr;
        size_t at = p->begin;
        while (at < body.size()) {
            std::string_view line = next_line(body, at);
            std::string_view trimmed = trim_blanks_and_tabs(line);
            if (trimmed.empty()) {
                continued = nullptr;
            } else if (line[0] == ' ' || line[0] == '\t') {
                if (continued != nullptr) {
                    if (!continued->empty()) {
                        *continued += ' ';
                    }
                    continued->append(trimmed);
                }
            } else {
                continued = nullptr;
                size_t mark = key_end(line);
                if (mark == line.size()) {
                    continue;
                }
                int index = key_index(trim_blanks_and_tabs(line.substr(0, mark)));
                if (index < 0 || section.present[static_cast<size_t>(index)]) {
                    continue;
                }
                auto i = static_cast<size_t>(index);
                section.present[i] = true;
                section.values[i].assign(trim_blanks_and_tabs(line.substr(mark + 1)));
                continued = &section.values[i];
            }
        }
    }
    return first != last;
}

} // namespace exporter
