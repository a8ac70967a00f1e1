// GMime parses the entity and undoes the transfer encodings; the charsets go through the
// reader's own decoders, so that a part's text is decoded as the rest of the packet is, and
// HTML through libxml2. What GMime is given is bounded first (see MIME_BOUNDARY_LINES), so that
// no hostile nesting or header flood costs more than its bytes.
#include "mime_text.h"

#include "export/text/utf8.h"
#include "html_text.h"
#include "message_text.h"

#include <algorithm>
#include <cstring>
#include <gmime/gmime.h>
#include <iconv.h>
#include <libxml/parser.h>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace exporter {

namespace {

// The longest charset name looked up: iconv's are far shorter.
constexpr size_t MAX_CHARSET_NAME = 40;
// How deep a message part may nest and still be written out to count its bytes.
constexpr int MAX_WRITTEN_DEPTH = 64;
// The most boundaries noted; past them every line that begins with "--" counts as one, so that
// the bound on boundary lines holds whatever a message declares.
constexpr size_t MAX_BOUNDARIES = 4 * MIME_BOUNDARY_LINES;

void initialize_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        xmlInitParser();
    });
}

template <typename T> struct unreference {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T> using owned = std::unique_ptr<T, unreference<T>>;

struct g_free_string {
    void operator()(char* s) const { g_free(s); }
};

struct g_free_bytes {
    void operator()(guint8* bytes) const { g_free(bytes); }
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view lower_b) {
    if (a.size() != lower_b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower_b[i]) {
            return false;
        }
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() &&
           equal_ignoring_case(text.substr(0, lower_prefix.size()), lower_prefix);
}

std::string_view trimmed(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

bool is_encoded(std::string_view transfer_encoding) {
    transfer_encoding = trimmed(transfer_encoding);
    return equal_ignoring_case(transfer_encoding, "base64") ||
           equal_ignoring_case(transfer_encoding, "quoted-printable");
}

// The line of `text` that starts at `at`, without its LF; `at` moves past it.
std::string_view next_line(std::string_view text, size_t& at) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

bool is_field_name_character(char c) {
    return c > ' ' && c <= '~' && c != ':';
}

// The length of the header block that `text` begins with, up to the empty line that ends it
// (included), when every line before it is a header field or the continuation of one and one
// of them is a Content-Type; else 0.
size_t inline_header_size(std::string_view text) {
    size_t at = 0;
    bool content_type = false;
    for (size_t lines = 0; at < text.size() && lines <= MIME_HEADER_LINES; ++lines) {
        std::string_view line = next_line(text, at);
        if (line.empty() || line == "\r") {
            return content_type && lines > 0 ? std::min(at, text.size()) : 0;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (lines == 0) {
                return 0;
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                         is_field_name_character)) {
            return 0;
        }
        content_type = content_type || equal_ignoring_case(line.substr(0, colon), "content-type");
    }
    return 0;
}

// Adds the boundaries that `text` declares anywhere (boundary=VALUE or boundary="VALUE"), up to
// MAX_BOUNDARIES of them in all.
void add_declared_boundaries(std::string_view text, std::unordered_set<std::string>& found) {
    constexpr std::string_view NAME = "boundary";
    for (size_t at = 0; at + NAME.size() < text.size() && found.size() < MAX_BOUNDARIES;) {
        size_t hit = std::string_view::npos;
        for (size_t i = at; i + NAME.size() <= text.size(); ++i) {
            if (lower(text[i]) == 'b' && starts_with_ignoring_case(text.substr(i), NAME)) {
                hit = i;
                break;
            }
        }
        if (hit == std::string_view::npos) {
            break;
        }
        at = hit + NAME.size();
        size_t i = text.find_first_not_of(" \t", at);
        if (i == std::string_view::npos || text[i] != '=') {
            continue;
        }
        i = text.find_first_not_of(" \t", i + 1);
        if (i == std::string_view::npos) {
            break;
        }
        size_t end;
        std::string_view value;
        if (text[i] == '"') {
            end = text.find_first_of("\"\n", i + 1);
            end = end == std::string_view::npos ? text.size() : end;
            value = text.substr(i + 1, end - i - 1);
        } else {
            end = std::min(text.find_first_of("; \t\r\n", i), text.size());
            value = text.substr(i, end - i);
        }
        if (!value.empty() && value.size() <= 200) {
            found.emplace(value);
        }
        at = end;
    }
}

enum class boundary_line { none, opening, closing };

// What `line` is to the boundaries: "--" and one of them, then "--" for the closing one, then
// blanks at most.
boundary_line boundary_of(std::string_view line, const std::unordered_set<std::string>& all) {
    if (all.empty() || line.size() < 3 || line[0] != '-' || line[1] != '-') {
        return boundary_line::none;
    }
    std::string_view rest = line.substr(2);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
        rest.remove_suffix(1);
    }
    if (all.size() >= MAX_BOUNDARIES && !rest.empty()) {
        return rest.size() > 2 && rest.substr(rest.size() - 2) == "--" ? boundary_line::closing
                                                                       : boundary_line::opening;
    }
    if (all.count(std::string(rest)) != 0) {
        return boundary_line::opening;
    }
    if (rest.size() > 2 && rest.substr(rest.size() - 2) == "--" &&
        all.count(std::string(rest.substr(0, rest.size() - 2))) != 0) {
        return boundary_line::closing;
    }
    return boundary_line::none;
}

// Appends `entity` to `out` bounded for the parser: cut before its (MIME_BOUNDARY_LINES + 1)th
// boundary line, each header block (the entity's own, and each after an opening boundary) kept
// to its first MIME_HEADER_LINES lines. `in_header` and `boundary_lines` carry on from one call
// to the next; returns false once the cut is made.
// A buffer of g_malloc's, its size known beforehand, that a GByteArray can take over.
struct entity_buffer {
    std::unique_ptr<guint8, g_free_bytes> data;
    size_t size = 0;
    void append(std::string_view bytes) {
        std::memcpy(data.get() + size, bytes.data(), bytes.size());
        size += bytes.size();
    }
};

bool append_bounded(std::string_view entity, const std::unordered_set<std::string>& boundaries,
                    bool& in_header, size_t& boundary_lines, entity_buffer& out) {
    size_t header_lines = 0;
    for (size_t at = 0; at < entity.size();) {
        size_t line_start = at;
        std::string_view line = next_line(entity, at);
        std::string_view with_end =
            entity.substr(line_start, std::min(at, entity.size()) - line_start);
        boundary_line kind = boundary_of(line, boundaries);
        if (kind != boundary_line::none) {
            if (++boundary_lines > MIME_BOUNDARY_LINES) {
                return false;
            }
            in_header = kind == boundary_line::opening;
            header_lines = 0;
        } else if (in_header) {
            if (line.empty() || line == "\r") {
                in_header = false;
            } else if (++header_lines > MIME_HEADER_LINES) {
                continue;
            }
        }
        out.append(with_end);
    }
    return true;
}

// Whether a line of `text` is "--" and `boundary`, opening or closing.
bool holds_boundary_line(std::string_view text, const char* boundary) {
    if (boundary == nullptr || *boundary == '\0') {
        return false;
    }
    std::unordered_set<std::string> one{std::string(boundary)};
    for (size_t at = 0; at < text.size();) {
        if (boundary_of(next_line(text, at), one) != boundary_line::none) {
            return true;
        }
    }
    return false;
}

// A HEADERS.DAT value as one header line: control characters made blanks.
std::string header_line(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        line += b < 0x20 || b == 0x7F ? ' ' : c;
    }
    line += '\n';
    return line;
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool is_attachment(GMimeObject* object) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

bool is_text(GMimeObject* object, const char* subtype) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return type != nullptr && g_mime_content_type_is_type(type, "text", subtype);
}

// The first part in tree order that is text/`subtype` and not an attachment, with the
// multiparts that lead to it; message/rfc822 parts are not looked into.
GMimeObject* first_text_part(GMimeObject* object, const char* subtype,
                             std::vector<GMimeObject*>& path) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        path.push_back(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            GMimeObject* found =
                first_text_part(g_mime_multipart_get_part(multipart, i), subtype, path);
            if (found != nullptr) {
                return found;
            }
        }
        path.pop_back();
        return nullptr;
    }
    if (GMIME_IS_PART(object) && is_text(object, subtype) && !is_attachment(object)) {
        return object;
    }
    return nullptr;
}

// The decoded bytes of a part, or their count alone when `into` is null.
uint64_t part_content(GMimePart* part, std::string* into) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (content == nullptr) {
        return 0;
    }
    if (into == nullptr) {
        owned<GMimeStream> counter(g_mime_stream_null_new());
        g_mime_data_wrapper_write_to_stream(content, counter.get());
        return GMIME_STREAM_NULL(counter.get())->written;
    }
    owned<GMimeStream> memory(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, memory.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
    into->assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    return bytes->len;
}

// Whether GMime writes `object` out as it was read. For a multipart without a boundary it makes
// one up, and encoding the header it changed can grow without end (on long parameter names
// whose values need encoding), so such a tree is never written.
bool writes_as_read(GMimeObject* object, int depth = 0) {
    if (object == nullptr) {
        return true;
    }
    if (depth > MAX_WRITTEN_DEPTH) {
        return false;
    }
    if (GMIME_IS_MULTIPART(object)) {
        const char* boundary = g_mime_object_get_content_type_parameter(object, "boundary");
        if (boundary == nullptr || *boundary == '\0') {
            return false;
        }
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            if (!writes_as_read(g_mime_multipart_get_part(multipart, i), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        return message == nullptr ||
               writes_as_read(g_mime_message_get_mime_part(message), depth + 1);
    }
    return true;
}

attachment attachment_of(GMimeObject* object) {
    attachment a;
    const char* name = nullptr;
    uint64_t size = 0;
    if (GMIME_IS_PART(object)) {
        name = g_mime_part_get_filename(GMIME_PART(object));
        size = part_content(GMIME_PART(object), nullptr);
    } else {
        name = g_mime_object_get_content_disposition_parameter(object, "filename");
        if (name == nullptr) {
            name = g_mime_object_get_content_type_parameter(object, "name");
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (message != nullptr && writes_as_read(g_mime_message_get_mime_part(message))) {
                owned<GMimeStream> counter(g_mime_stream_null_new());
                g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, counter.get());
                size = GMIME_STREAM_NULL(counter.get())->written;
            }
        }
    }
    if (name != nullptr && *name != '\0') {
        a.name = valid_utf8(name);
    }
    GMimeContentType* type = g_mime_object_get_content_type(object);
    std::unique_ptr<char, g_free_string> mime_type(
        type == nullptr ? nullptr : g_mime_content_type_get_mime_type(type));
    a.type = mime_type ? valid_utf8(lower_case(mime_type.get())) : "application/octet-stream";
    a.size = size;
    return a;
}

// Lists every part but `body`, in tree order; of the multipart/alternative that holds the body,
// only the alternative that does (the others are the same text again).
void list_parts(GMimeObject* object, GMimeObject* body, const std::vector<GMimeObject*>& path,
                std::vector<attachment>& out) {
    if (object == body) {
        return;
    }
    if (!GMIME_IS_MULTIPART(object)) {
        out.push_back(attachment_of(object));
        return;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    bool on_path = std::find(path.begin(), path.end(), object) != path.end();
    GMimeContentType* type = g_mime_object_get_content_type(object);
    bool alternative =
        on_path && type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative");
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject* part = g_mime_multipart_get_part(multipart, i);
        bool leads_to_body =
            part == body || std::find(path.begin(), path.end(), part) != path.end();
        if (!alternative || leads_to_body) {
            list_parts(part, body, path, out);
        }
    }
}

// A charset name as iconv is asked for it: upper case, and only the characters its names use.
std::optional<std::string> charset_name(const char* given) {
    if (given == nullptr) {
        return std::nullopt;
    }
    std::string name;
    for (const char* c = given; *c != '\0'; ++c) {
        char u = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        bool allowed = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
                       u == '.' || u == ':';
        if (!allowed || name.size() >= MAX_CHARSET_NAME) {
            return std::nullopt;
        }
        name += u;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    return name;
}

bool names_utf8(const std::string& name) {
    return name == "UTF-8" || name == "UTF8";
}

bool names_ascii(const std::string& name) {
    return name == "US-ASCII" || name == "ASCII" || name == "ANSI_X3.4-1968";
}

// Appends the UTF-8 of a part's bytes in `charset`.
void decode_part(std::string_view bytes, const char* charset, const text_decoder& fallback,
                 std::string& out, bool& cp437) {
    std::optional<std::string> name = charset_name(charset);
    cp437 = fallback.is_cp437();
    if (name && names_utf8(*name) && is_valid_utf8(bytes)) {
        text_decoder::utf8().append(bytes, out);
        cp437 = false;
        return;
    }
    if (name && !names_utf8(*name) && !names_ascii(*name)) {
        // Asked of iconv first, so that the decoders' shared tables keep only names it knows.
        iconv_t probe = iconv_open("UTF-8", name->c_str());
        if (probe != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(probe);
            text_decoder decoder(*name);
            decoder.append(bytes, out);
            cp437 = decoder.is_cp437();
            return;
        }
    }
    fallback.append(bytes, out);
}

// Appends `text` (UTF-8, any line ends) cleaned as a message's text is, its lines joined with
// LF, up to `limit` bytes (as drawn, where codes are kept): the lines past it are left out and
// counted in `left_out`.
void append_cleaned(std::string_view text, bool keep_codes, bool cp437, size_t limit,
                    std::string& out, uint64_t& left_out) {
    size_t start = out.size();
    uint64_t drawn = 0;
    for (size_t at = 0; at < text.size();) {
        size_t line_start = at;
        size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        size_t before = out.size();
        if (before > start) {
            out += '\n';
        }
        size_t room = limit > out.size() - start ? limit - (out.size() - start) : 0;
        bool whole = clean_line(line, keep_codes, cp437, out, room);
        drawn += drawn_size(std::string_view(out).substr(before), keep_codes);
        if (!whole || drawn > limit) {
            out.resize(before);
            if (before == start) {
                // A first line past the limit alone: what fits of it.
                clean_line(line, keep_codes, cp437, out, limit);
                size_t cut = start + std::min(limit, out.size() - start);
                while (cut > start && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
                    --cut;
                }
                out.resize(cut);
            }
            left_out = text.size() - line_start;
            break;
        }
    }
    size_t kept = out.find_last_not_of(" \t\n");
    out.resize(kept == std::string::npos || kept < start ? start : kept + 1);
}

class mime_reader {
  public:
    mime_reader(const text_decoder& decoder, bool keep_codes, size_t limit, mime_message& out)
        : decoder_(decoder), keep_codes_(keep_codes), limit_(limit), out_(out) {}

    // Reads the parsed `root`, let go as soon as the text's bytes are out of it; false when it
    // holds no part.
    bool read(owned<GMimeObject> root) {
        std::vector<GMimeObject*> path;
        GMimeObject* body = first_text_part(root.get(), "plain", path);
        bool html = false;
        if (body == nullptr) {
            path.clear();
            body = first_text_part(root.get(), "html", path);
            html = body != nullptr;
        }
        list_parts(root.get(), body, path, out_.attachments);
        if (body == nullptr) {
            return !out_.attachments.empty();
        }
        std::string bytes;
        part_content(GMIME_PART(body), &bytes);
        const char* charset = g_mime_object_get_content_type_parameter(body, "charset");
        std::optional<std::string> charset_copy;
        if (charset != nullptr) {
            charset_copy.emplace(charset);
        }
        const char* format = g_mime_object_get_content_type_parameter(body, "format");
        out_.flowed = !html && format != nullptr && equal_ignoring_case(trimmed(format), "flowed");
        root.reset();

        std::string decoded;
        bool cp437 = false;
        decode_part(bytes, charset_copy ? charset_copy->c_str() : nullptr, decoder_, decoded,
                    cp437);
        std::string().swap(bytes);
        if (html) {
            append_html_text(decoded, bytes);
            decoded.swap(bytes);
            std::string().swap(bytes);
        }
        append_cleaned(decoded, keep_codes_, cp437, limit_, out_.text, out_.left_out);
        return true;
    }

  private:
    const text_decoder& decoder_;
    bool keep_codes_;
    size_t limit_;
    mime_message& out_;
};

owned<GMimeObject> parse_entity(GMimeStream* stream) {
    owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream));
    return owned<GMimeObject>(g_mime_parser_construct_part(parser.get(), nullptr));
}

bool is_multipart_type(const std::string* content_type) {
    return content_type != nullptr &&
           starts_with_ignoring_case(trimmed(*content_type), "multipart/");
}

bool is_encoded_single_part(const mime_headers& headers) {
    return !is_multipart_type(headers.content_type) && headers.transfer_encoding != nullptr &&
           is_encoded(*headers.transfer_encoding);
}

} // namespace

bool may_be_mime(std::string_view text, const mime_headers& headers) {
    return is_multipart_type(headers.content_type) || is_encoded_single_part(headers) ||
           inline_header_size(text) > 0;
}

bool decode_mime(std::string& body, const mime_headers& headers, const text_decoder& decoder,
                 bool keep_codes, size_t limit, mime_message& out) {
    out = mime_message{};
    bool multipart = is_multipart_type(headers.content_type);
    bool encoded = is_encoded_single_part(headers);
    size_t inline_headers = 0;
    if (!multipart && !encoded) {
        inline_headers = inline_header_size(body);
        if (inline_headers == 0) {
            return false;
        }
    }
    initialize_libraries();

    // The entity: HEADERS.DAT's fields as its header, or the text's own, bounded.
    std::string header;
    if (inline_headers == 0) {
        if (headers.content_type != nullptr) {
            header += header_line("Content-Type", *headers.content_type);
        }
        if (headers.transfer_encoding != nullptr) {
            header += header_line("Content-Transfer-Encoding", *headers.transfer_encoding);
        }
        header += '\n';
    }
    std::unordered_set<std::string> boundaries;
    add_declared_boundaries(header, boundaries);
    add_declared_boundaries(body, boundaries);
    entity_buffer bytes;
    bytes.data.reset(static_cast<guint8*>(g_malloc(header.size() + body.size() + 1)));
    bool in_header = true;
    size_t boundary_lines = 0;
    if (append_bounded(header, boundaries, in_header, boundary_lines, bytes)) {
        append_bounded(body, boundaries, in_header, boundary_lines, bytes);
    }
    std::string().swap(body);
    std::string_view entity(reinterpret_cast<const char*>(bytes.data.get()), bytes.size);
    std::string_view content = entity.substr(
        std::min(entity.size(), inline_headers == 0 ? header.size() : inline_header_size(entity)));

    // The stream takes the bytes over; the parts it holds read from it.
    guint size = static_cast<guint>(bytes.size);
    owned<GMimeStream> stream(
        g_mime_stream_mem_new_with_byte_array(g_byte_array_new_take(bytes.data.release(), size)));
    owned<GMimeObject> root = parse_entity(stream.get());
    if (!root) {
        return false;
    }
    // The message is MIME by what the parser found: a multipart whose boundary is in its
    // content, or a single part that was encoded.
    if (GMIME_IS_MULTIPART(root.get())) {
        // Asked of the header: g_mime_multipart_get_boundary makes one up where there is none.
        if (!holds_boundary_line(
                content, g_mime_object_get_content_type_parameter(root.get(), "boundary"))) {
            return false;
        }
    } else if (GMIME_IS_PART(root.get())) {
        GMimeContentEncoding encoding = g_mime_part_get_content_encoding(GMIME_PART(root.get()));
        if (encoding != GMIME_CONTENT_ENCODING_BASE64 &&
            encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
            return false;
        }
    } else {
        return false;
    }
    stream.reset();
    mime_reader reader(decoder, keep_codes, limit, out);
    if (!reader.read(std::move(root))) {
        out = mime_message{};
        return false;
    }
    return true;
}

} // namespace exporter
