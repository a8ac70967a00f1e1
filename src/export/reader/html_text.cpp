// libxml2's HTML parser, driven through SAX: the text is made as the parser goes, so that no
// document tree is built however large or deep the HTML.
#include "html_text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>
#include <memory>
#include <new>

namespace exporter {

namespace {

enum class element_kind { other, skipped, line, paragraph, item, cell, line_break, preformatted };

bool named(const char* name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(),
                       [name](const char* n) { return std::strcmp(name, n) == 0; });
}

element_kind kind_of(const char* name) {
    if (named(name, {"head", "script", "style", "template"})) {
        return element_kind::skipped;
    }
    if (named(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table", "ul", "ol",
                     "dl", "hr", "figure", "address"})) {
        return element_kind::paragraph;
    }
    if (named(name, {"div",        "tr",      "dt",    "dd",    "section", "article",  "header",
                     "footer",     "nav",     "aside", "main",  "form",    "fieldset", "center",
                     "figcaption", "caption", "tbody", "thead", "tfoot",   "body",     "html"})) {
        return element_kind::line;
    }
    if (named(name, {"li"})) {
        return element_kind::item;
    }
    if (named(name, {"td", "th"})) {
        return element_kind::cell;
    }
    if (named(name, {"br"})) {
        return element_kind::line_break;
    }
    if (named(name, {"pre", "textarea", "listing", "xmp", "plaintext"})) {
        return element_kind::preformatted;
    }
    return element_kind::other;
}

bool is_html_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

class text_maker {
  public:
    explicit text_maker(std::string& out) : out_(out), start_(out.size()) {}

    void start(const char* name) {
        element_kind kind = kind_of(name);
        switch (kind) {
        case element_kind::skipped:
            ++skipped_;
            break;
        case element_kind::paragraph:
            want_break(2);
            break;
        case element_kind::preformatted:
            want_break(2);
            ++preformatted_;
            break;
        case element_kind::line:
            want_break(1);
            break;
        case element_kind::item:
            want_break(1);
            prefix_ = true;
            break;
        case element_kind::cell:
            space_ = true;
            break;
        case element_kind::line_break:
            if (skipped_ == 0) {
                flush();
                end_current_line();
                out_ += '\n';
                space_ = false;
            }
            break;
        case element_kind::other:
            break;
        }
    }

    void end(const char* name) {
        switch (kind_of(name)) {
        case element_kind::skipped:
            skipped_ = std::max(skipped_ - 1, 0);
            break;
        case element_kind::paragraph:
            want_break(2);
            break;
        case element_kind::preformatted:
            preformatted_ = std::max(preformatted_ - 1, 0);
            want_break(2);
            break;
        case element_kind::line:
        case element_kind::item:
            want_break(1);
            break;
        case element_kind::cell:
            space_ = true;
            break;
        case element_kind::line_break:
        case element_kind::other:
            break;
        }
    }

    void characters(const char* text, size_t size) {
        if (skipped_ > 0) {
            return;
        }
        if (preformatted_ > 0) {
            flush();
            out_.append(text, size);
            return;
        }
        for (size_t i = 0; i < size; ++i) {
            auto c = static_cast<unsigned char>(text[i]);
            if (is_html_space(c)) {
                space_ = true;
                continue;
            }
            flush();
            if (space_ && !at_line_start()) {
                out_ += ' ';
            }
            space_ = false;
            // A no-break space is a blank that whitespace does not swallow.
            if (c == 0xC2 && i + 1 < size && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
                out_ += ' ';
                ++i;
            } else {
                out_ += static_cast<char>(c);
            }
        }
    }

    // Lines without blanks at their ends, no more than one empty line in a row, none at the
    // start or the end.
    void finish() {
        std::string text = out_.substr(start_);
        out_.resize(start_);
        size_t at = 0;
        int empty_lines = 0;
        bool any = false;
        while (at <= text.size()) {
            size_t end = std::min(text.find('\n', at), text.size());
            std::string_view line(text.data() + at, end - at);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' ||
                                     line.back() == '\r' || line.back() == '\f')) {
                line.remove_suffix(1);
            }
            if (line.empty()) {
                ++empty_lines;
            } else {
                if (any) {
                    out_.append(empty_lines > 0 ? "\n\n" : "\n");
                }
                out_.append(line);
                any = true;
                empty_lines = 0;
            }
            at = end + 1;
        }
    }

  private:
    bool at_line_start() const { return out_.size() == start_ || out_.back() == '\n'; }

    void want_break(int lines) {
        breaks_ = std::max(breaks_, lines);
        space_ = false;
    }

    void end_current_line() {
        while (out_.size() > start_ && out_.back() == ' ') {
            out_.pop_back();
        }
    }

    // Writes the line ends asked for before the text that comes now, and a list item's mark.
    void flush() {
        if (breaks_ > 0 && out_.size() > start_) {
            end_current_line();
            int have = 0;
            for (size_t i = out_.size(); i > start_ && out_[i - 1] == '\n' && have < 2; --i) {
                ++have;
            }
            for (; have < breaks_; ++have) {
                out_ += '\n';
            }
            space_ = false;
        }
        breaks_ = 0;
        if (prefix_) {
            out_ += "- ";
            prefix_ = false;
            space_ = false;
        }
    }

    std::string& out_;
    size_t start_;
    int skipped_ = 0;
    int preformatted_ = 0;
    int breaks_ = 0;      // line ends wanted before the next text: 1 a new line, 2 a paragraph
    bool space_ = false;  // whitespace was met since the last text
    bool prefix_ = false; // a list item's mark is due
};

struct parse_state {
    text_maker maker;
    htmlParserCtxtPtr context = nullptr;
    bool failed = false;
};

// The callbacks may not let an exception through libxml2's C frames: the first one stops the
// parser and is thrown again once it has returned.
template <typename F> void guarded(void* user, F&& f) {
    auto* state = static_cast<parse_state*>(user);
    if (state->failed) {
        return;
    }
    try {
        f(state->maker);
    } catch (...) {
        state->failed = true;
        xmlStopParser(state->context);
    }
}

void on_start(void* user, const xmlChar* name, const xmlChar**) {
    guarded(user, [&](text_maker& m) { m.start(reinterpret_cast<const char*>(name)); });
}

void on_end(void* user, const xmlChar* name) {
    guarded(user, [&](text_maker& m) { m.end(reinterpret_cast<const char*>(name)); });
}

void on_characters(void* user, const xmlChar* text, int size) {
    guarded(user, [&](text_maker& m) {
        m.characters(reinterpret_cast<const char*>(text), static_cast<size_t>(std::max(size, 0)));
    });
}

// Broken HTML is the rule in mail: the parser's complaints go nowhere.
void on_error(void*, xmlErrorPtr) {}

struct context_free {
    void operator()(htmlParserCtxtPtr context) const {
        if (context->myDoc != nullptr) {
            xmlFreeDoc(context->myDoc);
        }
        htmlFreeParserCtxt(context);
    }
};

} // namespace

void append_html_text(std::string_view html, std::string& out) {
    if (html.empty()) {
        return; // libxml2 makes no parser for no bytes
    }
    if (html.size() > static_cast<size_t>(INT_MAX)) {
        html = html.substr(0, static_cast<size_t>(INT_MAX));
    }
    size_t start = out.size();
    parse_state state{text_maker(out)};
    // The parser reads from a copy of its own: reading the bytes in place, from a static buffer,
    // libxml2 2.9 faulted under fuzzing.
    std::unique_ptr<htmlParserCtxt, context_free> context(
        htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size())));
    if (!context) {
        throw std::bad_alloc();
    }
    state.context = context.get();
    htmlSAXHandler& sax = *context->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = on_start;
    sax.endElement = on_end;
    sax.characters = on_characters;
    sax.ignorableWhitespace = on_characters;
    sax.cdataBlock = on_characters;
    sax.serror = on_error;
    sax.initialized = XML_SAX2_MAGIC;
    context->userData = &state;
    htmlCtxtUseOptions(context.get(), HTML_PARSE_RECOVER | HTML_PARSE_NONET |
                                          HTML_PARSE_IGNORE_ENC | HTML_PARSE_NODEFDTD);
    xmlSwitchEncoding(context.get(), XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(context.get());
    if (state.failed) {
        out.resize(start);
        throw std::bad_alloc();
    }
    state.maker.finish();
}

} // namespace exporter
