#include "bbs_text.h"

#include "export/text/byte_scan.h"
#include "export/text/terminal_codes.h"
#include "export/text/utf8.h"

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
        while (i < n_) {
            size_t run = i;
            // With no span to close, a line end is copied like any other character.
            bool plain_line_ends = COLOURS && a_.key() == DEFAULT_KEY;
            i = plain_run_end(i, plain_line_ends);
            if (i > run) {
                show();
                out_.append(reinterpret_cast<const char*>(s_ + run), i - run);
            }
            if (i == n_) {
                break;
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
    unsigned open_ = DEFAULT_KEY; // the look of the span open now; DEFAULT_KEY: none is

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
    size_t plain_run_end(size_t i, bool plain_line_ends) const {
        while (true) {
            i = static_cast<size_t>(find_first<SPECIAL>(s_ + i, s_ + n_) - s_);
            if (i == n_) {
                return i;
            }
            unsigned char c = s_[i];
            if (c == '\n' && plain_line_ends) {
                ++i;
            } else if (c >= 0xC3 && c <= 0xDF && n_ - i >= 2 && (s_[i + 1] & 0xC0) == 0x80) {
                i += 2;
            } else if (c >= 0xE1 && c <= 0xEC && n_ - i >= 3 && (s_[i + 1] & 0xC0) == 0x80 &&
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

} // namespace exporter
