#include "bbs_text.h"

#include "export/text/byte_scan.h"
#include "export/text/terminal_codes.h"
#include "export/text/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace exporter {

namespace {

// Larger parameters mean nothing to SGR; saturating keeps the arithmetic in range.
constexpr unsigned MAX_PARAMETER = 9999;

// Bytes that end a run copied as it stands: controls but tab, the bytes HTML escapes, and what
// is not ASCII (the most common characters among it are passed over one by one).
constexpr byte_class SPECIAL = byte_class::range(0x00, 0x1F).without(byte_class::of("\t")) |
                               byte_class::of("&<>\"'") | byte_class::range(0x7F, 0xFF);

// What the terminal draws with: a colour (0-7, ANSI order) each side and three attributes.
struct attributes {
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    // The look on screen in one byte: foreground shown 0-15, background shown 0-7, blink.
    unsigned key() const {
        unsigned shown_fg = reverse ? background : foreground;
        unsigned shown_bg = reverse ? foreground : background;
        return (shown_fg | (bold ? 8u : 0u)) | shown_bg << 4 | (blink ? 0x80u : 0u);
    }
};

constexpr unsigned DEFAULT_KEY = 7;
constexpr unsigned BACKGROUND_BITS = 0x70;

// The opening tag for every look but the default.
const std::array<std::string, 256>& span_tags() {
    static const std::array<std::string, 256> tags = [] {
        std::array<std::string, 256> t;
        for (unsigned key = 0; key < 256; ++key) {
            std::string classes;
            if ((key & 0x0F) != 7) {
                classes += 'c';
                classes += std::to_string(key & 0x0F);
            }
            if ((key & BACKGROUND_BITS) != 0) {
                classes += classes.empty() ? "b" : " b";
                classes += std::to_string((key >> 4) & 7);
            }
            if ((key & 0x80) != 0) {
                classes += classes.empty() ? "blink" : " blink";
            }
            t[key] = "<span class=\"" + classes + "\">";
        }
        return t;
    }();
    return tags;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Longer ones are not linked: no one types them, and they are a way to make pages large.
constexpr size_t MAX_URL = 2000;

bool is_url_word(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a link's address may hold: RFC 3986's characters but the apostrophe, so that no quote
// or bracket of the text ever reaches an attribute, and but square brackets, which mark
// footnotes after a URL far more often than they hold an IPv6 address.
bool is_url_character(unsigned char c) {
    return is_url_word(c) || std::string_view("-._~:/?#@!$&()*+,;=%").find(static_cast<char>(c)) !=
                                 std::string_view::npos;
}

// The noncharacters U+FDD0-U+FDEF and U+xFFFE/U+xFFFF, which HTML counts as parse errors, in
// a well-formed sequence of 3 or 4 bytes.
bool is_noncharacter(const unsigned char* s, size_t length) {
    if (length == 3) {
        return (s[0] == 0xEF && s[1] == 0xB7 && s[2] >= 0x90 && s[2] <= 0xAF) ||
               (s[0] == 0xEF && s[1] == 0xBF && s[2] >= 0xBE);
    }
    return length == 4 && (s[1] & 0x0F) == 0x0F && s[2] == 0xBF && s[3] >= 0xBE;
}

// One left-to-right pass; COLOURS false draws a field: no spans, line ends as blanks.
template <bool COLOURS> class drawer {
  public:
    drawer(std::string& out, std::string_view text)
        : out_(out), text_(text), s_(reinterpret_cast<const unsigned char*>(text.data())),
          n_(text.size()) {}

    void draw() {
        size_t i = 0;
        if constexpr (COLOURS) {
            find_link(0);
        }
        while (i < n_) {
            size_t stop = n_;
            if constexpr (COLOURS) {
                if (link_begin_ < i) {
                    find_link(i);
                }
                if (link_begin_ == i) {
                    put_link();
                    i = link_end_;
                    find_link(i);
                    continue;
                }
                stop = std::min(n_, link_begin_);
            }
            size_t run = i;
            // With no span to close, a line end is copied like any other character.
            bool plain_line_ends = COLOURS && a_.key() == DEFAULT_KEY;
            i = plain_run_end(i, stop, plain_line_ends);
            if (i > run) {
                show();
                out_.append(reinterpret_cast<const char*>(s_ + run), i - run);
            }
            if (i == n_) {
                break;
            }
            if (i == stop) {
                continue;
            }
            i = special(i);
        }
        if constexpr (COLOURS) {
            close_span();
        }
    }

  private:
    std::string& out_;
    std::string_view text_;
    const unsigned char* s_;
    size_t n_;
    attributes a_;
    unsigned open_ = DEFAULT_KEY;  // the look of the span open now; DEFAULT_KEY: none is
    size_t link_begin_ = SIZE_MAX; // the next URL to link, [link_begin_, link_end_)
    size_t link_end_ = SIZE_MAX;

    // Finds the next http: or https: URL from `from`. It holds URL characters alone, so that a
    // code or a line end ends it and the link never crosses a span.
    void find_link(size_t from) {
        link_begin_ = link_end_ = SIZE_MAX;
        for (size_t at = text_.find("http", from); at != std::string_view::npos;
             at = text_.find("http", at + 1)) {
            if (at > 0 && is_url_word(s_[at - 1]) && !after_code(at)) {
                continue;
            }
            size_t scheme = text_.compare(at, 7, "http://") == 0    ? 7
                            : text_.compare(at, 8, "https://") == 0 ? 8
                                                                    : 0;
            if (scheme == 0) {
                continue;
            }
            size_t end = at + scheme;
            int depth = 0;
            while (end < n_ && end - at < MAX_URL && is_url_character(s_[end])) {
                depth += s_[end] == '(' ? 1 : s_[end] == ')' ? -1 : 0;
                if (depth < 0) {
                    break;
                }
                ++end;
            }
            if (end < n_ && end - at >= MAX_URL && is_url_character(s_[end])) {
                at = end; // too long to be a link: none of it is
                continue;
            }
            while (end > at + scheme && std::string_view(".,;:!?").find(static_cast<char>(
                                            s_[end - 1])) != std::string_view::npos) {
                --end;
            }
            if (end > at + scheme) {
                link_begin_ = at;
                link_end_ = end;
                return;
            }
        }
    }

    // True when a terminal code ends right at `at` (its final byte is no part of a word).
    bool after_code(size_t at) const {
        constexpr size_t LONGEST = 64;
        for (size_t k = at; k-- > 0 && at - k <= LONGEST;) {
            if (s_[k] == ESC || s_[k] == CTRL_A) {
                return read_terminal_code(text_, k).end == at;
            }
        }
        return false;
    }

    void put_link() {
        std::string_view url = text_.substr(link_begin_, link_end_ - link_begin_);
        show();
        out_.append("<a href=\"");
        append_url(url);
        out_.append("\" rel=\"nofollow noopener noreferrer\">");
        append_url(url);
        out_.append("</a>");
    }

    void append_url(std::string_view url) {
        for (char c : url) {
            if (c == '&') {
                out_.append("&amp;");
            } else {
                out_.push_back(c);
            }
        }
    }

    // Makes the span open now the one for the current attributes.
    void show() {
        if constexpr (COLOURS) {
            unsigned key = a_.key();
            if (key != open_) {
                close_span();
                if (key != DEFAULT_KEY) {
                    out_.append(span_tags()[key]);
                    open_ = key;
                }
            }
        }
    }

    void close_span() {
        if (open_ != DEFAULT_KEY) {
            out_.append("</span>");
            open_ = DEFAULT_KEY;
        }
    }

    void put(std::string_view what) {
        show();
        out_.append(what);
    }

    // Where the run of text that is copied as it stands, starting at `i`, ends: ASCII but for
    // the special bytes, and the well-formed sequences that can never need replacing (most
    // accented letters, and U+1000-U+CFFF, which holds the box drawing and the CP437 glyphs).
    size_t plain_run_end(size_t i, size_t stop, bool plain_line_ends) const {
        while (true) {
            i = static_cast<size_t>(find_first<SPECIAL>(s_ + i, s_ + stop) - s_);
            if (i == stop) {
                return i;
            }
            unsigned char c = s_[i];
            if (c == '\n' && plain_line_ends) {
                ++i;
            } else if (c >= 0xC3 && c <= 0xDF && stop - i >= 2 && (s_[i + 1] & 0xC0) == 0x80) {
                i += 2;
            } else if (c >= 0xE1 && c <= 0xEC && stop - i >= 3 && (s_[i + 1] & 0xC0) == 0x80 &&
                       (s_[i + 2] & 0xC0) == 0x80) {
                i += 3;
            } else {
                return i;
            }
        }
    }

    // Handles the special byte at `i`; returns where the scan goes on.
    size_t special(size_t i) {
        unsigned char c = s_[i];
        switch (c) {
        case '\n':
            if constexpr (COLOURS) {
                close_span();
                out_.push_back('\n');
            } else {
                out_.push_back(' ');
            }
            return i + 1;
        case '&':
            put("&amp;");
            return i + 1;
        case '<':
            put("&lt;");
            return i + 1;
        case '>':
            put("&gt;");
            return i + 1;
        case '"':
            put("&quot;");
            return i + 1;
        case '\'':
            put("&#39;");
            return i + 1;
        case ESC:
        case CTRL_A:
            return code(i);
        default:
            break;
        }
        if (c < 0x80) {
            if (c == '\r' && !COLOURS) {
                out_.push_back(' ');
            } else {
                put(REPLACEMENT_CHARACTER);
            }
            return i + 1;
        }
        utf8_sequence sequence = next_utf8_sequence(s_ + i, s_ + n_);
        bool c1_control = c == 0xC2 && sequence.well_formed && s_[i + 1] < 0xA0;
        if (!sequence.well_formed || c1_control || is_noncharacter(s_ + i, sequence.length)) {
            put(REPLACEMENT_CHARACTER);
        } else {
            put(std::string_view(reinterpret_cast<const char*>(s_ + i), sequence.length));
        }
        return i + sequence.length;
    }

    // A code is drawn where it colours or moves, and dropped otherwise.
    size_t code(size_t i) {
        terminal_code code = read_terminal_code(text_, i);
        if (code.blanks > 0) {
            cursor_forward(code.blanks);
        } else if constexpr (COLOURS) {
            if (code.kind == code_kind::control_sequence && code.final == 'm' &&
                !code.intermediates) {
                for (size_t k = code.parameters; k < code.parameters_end; ++k) {
                    if (!is_digit(s_[k]) && s_[k] != ';') {
                        return code.end;
                    }
                }
                select_graphic_rendition(code.parameters, code.parameters_end);
            } else if (code.kind == code_kind::ctrl_a && code.end > i + 1) {
                apply_ctrl_a(s_[i + 1]);
            }
        }
        return code.end;
    }

    // Cursor-forward moves over cells without painting them: blanks on the plain background.
    void cursor_forward(unsigned count) {
        if constexpr (COLOURS) {
            if ((open_ & BACKGROUND_BITS) != 0) {
                close_span();
            }
        }
        out_.append(count, ' ');
    }

    void select_graphic_rendition(size_t begin, size_t end) {
        unsigned skip = 0;     // sub-parameters of 38 or 48 still to pass over
        bool extended = false; // the next parameter says what kind of colour 38 or 48 gives
        size_t k = begin;
        while (true) {
            unsigned value = 0;
            while (k < end && s_[k] != ';') {
                value = value >= MAX_PARAMETER ? value
                                               : value * 10 + static_cast<unsigned>(s_[k] - '0');
                ++k;
            }
            if (skip > 0) {
                --skip;
            } else if (extended) {
                extended = false;
                skip = value == 5 ? 1 : value == 2 ? 3 : 0;
            } else {
                apply_sgr(value, extended);
            }
            if (k >= end) {
                break;
            }
            ++k; // the ';'
        }
    }

    void apply_sgr(unsigned value, bool& extended) {
        if (value >= 30 && value <= 37) {
            a_.foreground = static_cast<uint8_t>(value - 30);
        } else if (value >= 40 && value <= 47) {
            a_.background = static_cast<uint8_t>(value - 40);
        } else {
            switch (value) {
            case 0:
                a_ = attributes();
                break;
            case 1:
                a_.bold = true;
                break;
            case 5:
            case 6:
                a_.blink = true;
                break;
            case 7:
                a_.reverse = true;
                break;
            case 22:
                a_.bold = false;
                break;
            case 25:
                a_.blink = false;
                break;
            case 27:
                a_.reverse = false;
                break;
            case 39:
                a_.foreground = 7;
                break;
            case 49:
                a_.background = 0;
                break;
            case 38:
            case 48:
                extended = true;
                break;
            default:
                break;
            }
        }
    }

    void apply_ctrl_a(unsigned char code) {
        static constexpr std::string_view FOREGROUNDS = "KRGYBMCW";
        unsigned char upper =
            code >= 'a' && code <= 'z' ? static_cast<unsigned char>(code - 32) : code;
        if (size_t colour = FOREGROUNDS.find(static_cast<char>(upper));
            colour != std::string_view::npos) {
            a_.foreground = static_cast<uint8_t>(colour);
        } else if (code >= '0' && code <= '7') {
            a_.background = static_cast<uint8_t>(code - '0');
        } else if (upper == 'H') {
            a_.bold = true;
        } else if (upper == 'I') {
            a_.blink = true;
        } else if (upper == 'N') {
            a_ = attributes();
        }
    }
};

} // namespace

void append_bbs_text_html(std::string& out, std::string_view text) {
    drawer<true>(out, text).draw();
}

void append_field_html(std::string& out, std::string_view text) {
    drawer<false>(out, text).draw();
}

void append_message_text_html(std::string& out, std::string_view text, bool flowed) {
    if (!flowed) {
        append_bbs_text_html(out, text);
        return;
    }
    // RFC 3676 with DelSp=No: a line that ends in a blank goes on in the next line of the
    // same quote depth; space-stuffing comes off; the signature separator is never soft.
    std::string joined;
    joined.reserve(text.size());
    size_t open_depth = SIZE_MAX; // the quote depth of the paragraph that goes on, if one does
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        size_t depth = 0;
        while (depth < line.size() && line[depth] == '>') {
            ++depth;
        }
        std::string_view content = line.substr(depth);
        if (content.starts_with(' ')) {
            content.remove_prefix(1);
        }
        if (open_depth != depth) {
            if (open_depth != SIZE_MAX) {
                joined.push_back('\n');
            }
            if (depth > 0) {
                joined.append(depth, '>');
                joined.push_back(' ');
            }
        }
        joined.append(content);
        bool soft = content.ends_with(' ') && content != "-- ";
        if (soft && end < text.size()) {
            open_depth = depth;
        } else {
            open_depth = SIZE_MAX;
            if (end < text.size()) {
                joined.push_back('\n');
            }
        }
        at = end + 1;
    }
    append_bbs_text_html(out, joined);
}

bool is_terminal_art(std::string_view text) {
    // Codes that place text or paint cells; a colour of the letters alone is prose in colour.
    constexpr byte_class CODE_STARTS = byte_class::of("\x1b\x01");
    const char* end = text.data() + text.size();
    for (const char* found = find_first<CODE_STARTS>(text.data(), end); found != end;
         found = find_first<CODE_STARTS>(found + 1, end)) {
        auto at = static_cast<size_t>(found - text.data());
        terminal_code code = read_terminal_code(text, at);
        if (code.blanks > 0) {
            return true;
        }
        if (code.kind == code_kind::ctrl_a && code.end > at + 1) {
            char c = text[at + 1];
            if (c >= '1' && c <= '7') {
                return true;
            }
        } else if (code.kind == code_kind::control_sequence && code.final == 'm') {
            unsigned value = 0;
            for (size_t k = code.parameters; k <= code.parameters_end; ++k) {
                if (k == code.parameters_end || text[k] == ';') {
                    if (value >= 41 && value <= 47) {
                        return true;
                    }
                    value = 0;
                } else if (text[k] >= '0' && text[k] <= '9' && value < 1000) {
                    value = value * 10 + static_cast<unsigned>(text[k] - '0');
                }
            }
        }
    }
    // Box drawing, blocks and shades (U+2500-U+259F: E2 94 80 to E2 96 9F) on a few lines
    // make a drawing; a rule under a signature does not.
    size_t drawn_lines = 0;
    size_t in_line = 0;
    size_t line_end = text.find('\n');
    for (size_t i = text.find('\xE2'); i != std::string_view::npos && i + 2 < text.size();
         i = text.find('\xE2', i + 1)) {
        while (line_end < i) {
            drawn_lines += in_line >= 4 ? 1 : 0;
            in_line = 0;
            line_end = text.find('\n', line_end + 1);
        }
        auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x94 && next <= 0x96) {
            ++in_line;
        }
    }
    drawn_lines += in_line >= 4 ? 1 : 0;
    return drawn_lines >= 2;
}

} // namespace exporter
