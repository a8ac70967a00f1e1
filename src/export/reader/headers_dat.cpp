#include "headers_dat.h"

#include "header_record.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace exporter {

namespace {

constexpr uint64_t BLOCK = BLOCK_SIZE;

constexpr std::array<std::string_view, HEADER_KEY_COUNT> KEY_NAMES = {
    "Sender",       "From",
    "To",           "Subject",
    "WhenWritten",  "Message-ID",
    "In-Reply-To",  "References",
    "Organization", "SenderNetAddr",
    "Utf8",         "MIME-Version",
    "Content-Type", "Content-Transfer-Encoding",
    "Format",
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

bool is_blank_or_tab(unsigned char c) {
    return c == ' ' || c == '\t';
}

int hex_digit(unsigned char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A line that begins with '[', taken a byte at a time after it (the LF that ends it aside):
// "[HEX]" names the section of offset HEX; a line whose last byte that is no blank or tab
// (a CR at its very end aside) is ']' names a section still, one that no message can have.
class name_line {
  public:
    void add(unsigned char c) {
        before_last_ = last_kept_;
        last_ = c;
        if (!is_blank_or_tab(c)) {
            last_kept_ = c;
        }
        switch (at_) {
        case state::hex: {
            int digit = hex_digit(c);
            if (digit >= 0) {
                overflow_ = overflow_ || offset_ >> 60 != 0;
                offset_ = offset_ << 4 | static_cast<unsigned>(digit);
                digits_ = true;
            } else {
                at_ = c == ']' && digits_ ? state::closed : state::bad;
            }
            break;
        }
        case state::closed:
            at_ = is_blank_or_tab(c) ? state::closed
                  : c == '\r'        ? state::carriage_return
                                     : state::bad;
            break;
        case state::carriage_return:
            at_ = state::bad;
            break;
        case state::bad:
            break;
        }
    }

    // Takes `size` bytes at once; only once the line can no longer be a good name.
    void skip(const unsigned char* bytes, size_t size) {
        if (size == 0) {
            return;
        }
        size_t last_kept = size;
        for (size_t i = size; i-- > 0;) {
            if (!is_blank_or_tab(bytes[i])) {
                last_kept = i;
                break;
            }
        }
        if (last_kept == size) {
            before_last_ = last_kept_;
        } else if (last_kept + 1 < size) {
            last_kept_ = before_last_ = bytes[last_kept];
        } else {
            before_last_ = last_kept_;
            for (size_t i = last_kept; i-- > 0;) {
                if (!is_blank_or_tab(bytes[i])) {
                    before_last_ = bytes[i];
                    break;
                }
            }
            last_kept_ = bytes[last_kept];
        }
        last_ = bytes[size - 1];
    }

    bool can_be_good() const { return at_ != state::bad; }

    section_name end(uint64_t& offset) const {
        unsigned char closing = last_ == '\r' ? before_last_ : last_kept_;
        if (closing != ']') {
            return section_name::none;
        }
        if ((at_ == state::closed || at_ == state::carriage_return) && !overflow_) {
            offset = offset_;
            return section_name::good;
        }
        return section_name::bad;
    }

  private:
    enum class state : unsigned char { hex, closed, carriage_return, bad };
    state at_ = state::hex;
    bool digits_ = false;
    bool overflow_ = false;
    uint64_t offset_ = 0;
    unsigned char last_ = '[';
    unsigned char last_kept_ = '[';   // the last byte that is no blank or tab
    unsigned char before_last_ = '['; // last_kept_ before the last byte came
};

// One pass over the file, in pieces: notes where each wanted section's lines lie.
class section_scanner {
  public:
    section_scanner(const header_blocks& headers, size_t max_pieces, size_t section_limit,
                    std::vector<section_piece>& pieces)
        : headers_(headers), max_pieces_(max_pieces), section_limit_(section_limit),
          pieces_(pieces) {}

    // The file's bytes [base, base + size).
    void add(const unsigned char* bytes, size_t size, uint64_t base) {
        size_t i = 0;
        while (i < size) {
            if (at_line_start_) {
                at_line_start_ = false;
                line_start_ = base + i;
                in_name_ = bytes[i] == '[';
                if (in_name_) {
                    name_ = name_line();
                    ++i;
                    continue;
                }
            }
            if (!in_name_ || !name_.can_be_good()) {
                const void* found = std::memchr(bytes + i, '\n', size - i);
                size_t line_end =
                    found == nullptr
                        ? size
                        : static_cast<size_t>(static_cast<const unsigned char*>(found) - bytes);
                if (in_name_) {
                    name_.skip(bytes + i, line_end - i);
                }
                if (found == nullptr) {
                    return;
                }
                i = line_end + 1;
                end_line(base + i);
                continue;
            }
            unsigned char c = bytes[i++];
            if (c == '\n') {
                end_line(base + i);
            } else {
                name_.add(c);
            }
        }
    }

    void finish(uint64_t size) {
        if (!at_line_start_) {
            end_line(size);
        }
        close_section(size);
    }

  private:
    // The line that began at line_start_ has ended; the next one begins at `next`.
    void end_line(uint64_t next) {
        at_line_start_ = true;
        if (!in_name_) {
            return;
        }
        in_name_ = false;
        uint64_t offset = 0;
        section_name name = name_.end(offset);
        if (name == section_name::none) {
            return;
        }
        close_section(line_start_);
        if (name == section_name::good && offset % BLOCK == 0 && offset / BLOCK < headers_.size() &&
            headers_[offset / BLOCK]) {
            open_ = true;
            open_block_ = static_cast<uint32_t>(offset / BLOCK);
            open_begin_ = next;
        }
    }

    void close_section(uint64_t end) {
        if (open_ && pieces_.size() < max_pieces_) {
            uint64_t length = std::min<uint64_t>(end - open_begin_, section_limit_);
            pieces_.push_back({open_begin_, open_block_, static_cast<uint32_t>(length)});
        }
        open_ = false;
    }

    const header_blocks& headers_;
    size_t max_pieces_;
    size_t section_limit_;
    std::vector<section_piece>& pieces_;
    bool at_line_start_ = true;
    bool in_name_ = false;
    uint64_t line_start_ = 0;
    name_line name_;
    bool open_ = false;
    uint32_t open_block_ = 0;
    uint64_t open_begin_ = 0;
};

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

headers_dat::headers_dat(const packet_file& file, const header_blocks& headers, size_t messages,
                         size_t read_size, const headers_limits& limits)
    : section_limit_(std::min<size_t>(limits.section, UINT32_MAX)) {
    size_t spare = limits.spare_pieces;
    size_t max_pieces = messages > (SIZE_MAX - spare) / 2 ? SIZE_MAX : 2 * messages + spare;
    // A section name takes a few bytes at the least.
    pieces_.reserve(static_cast<size_t>(std::min<uint64_t>(messages, file.size / 5)));
    section_scanner scanner(headers, max_pieces, section_limit_, pieces_);
    std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(read_size, file.size)));
    for (uint64_t offset = 0; offset < file.size;) {
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece.size(), file.size - offset));
        read_file_at(file, offset, piece.data(), size);
        scanner.add(piece.data(), size, offset);
        offset += size;
    }
    scanner.finish(file.size);
    // Boards write the sections in the messages' order, so this is mostly sorted already; the
    // file offset keeps the pieces of one block in file order.
    std::sort(pieces_.begin(), pieces_.end(), [](const section_piece& a, const section_piece& b) {
        return a.block != b.block ? a.block < b.block : a.begin < b.begin;
    });
    reader_ = std::make_unique<sequential_reader>(file, read_size);
}

bool headers_dat::next_offset(size_t& at, uint64_t& offset) const {
    if (at >= pieces_.size()) {
        return false;
    }
    uint32_t block = pieces_[at].block;
    offset = uint64_t{block} * BLOCK;
    while (at < pieces_.size() && pieces_[at].block == block) {
        ++at;
    }
    return true;
}

namespace {

// Takes the used keys of one section's lines into `section`.
void parse_section(std::string_view body, header_section& section) {
    // The value a continuation line adds to; null after a line that takes none.
    std::string* continued = nullptr;
    size_t at = 0;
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

} // namespace

bool headers_dat::read_section(uint64_t offset, header_section& section) {
    section.present.fill(false);
    if (offset % BLOCK != 0 || offset / BLOCK > UINT32_MAX) {
        return false;
    }
    auto block = static_cast<uint32_t>(offset / BLOCK);
    auto [first, last] = std::equal_range(
        pieces_.begin(), pieces_.end(), section_piece{0, block, 0},
        [](const section_piece& a, const section_piece& b) { return a.block < b.block; });
    size_t left = section_limit_;
    for (auto p = first; p != last && left > 0; ++p) {
        size_t size = std::min<size_t>(p->length, left);
        left -= size;
        if (size > 0) {
            const unsigned char* bytes = reader_->bytes_at(p->begin, size);
            parse_section(std::string_view(reinterpret_cast<const char*>(bytes), size), section);
        }
    }
    return first != last;
}

} // namespace exporter
