// pakview-export's MIME decoding: which messages are MIME, GMime's parse of them, each part's
// charset, the text of HTML, and the bounds kept to.
//
// The input is an options byte, then the HEADERS.DAT Content-Type up to the first LF, the
// Content-Transfer-Encoding up to the next, and the message's text bytes as the reader gives
// them to the decoder (line ends made LF). In the options byte bit 0 asks for --keep-codes,
// bits 1-2 choose the message's character set of CHARSETS, bit 3 drops the Content-Type and bit
// 4 the Content-Transfer-Encoding (HEADERS.DAT gives none).
//
// What every decoding must give: valid UTF-8 without NUL in the text and the attachments' names
// and types, a text within the limit that holds no line end or blank at its end and no control
// character the options exclude, nothing at all for a message that is not MIME, and a quick look
// (may_be_mime) that never misses one that is.
#include "export/reader/charset.h"
#include "export/reader/mime_text.h"
#include "fuzz_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* CHARSETS[] = {"CP437", "UTF-8", "ISO-8859-1", "SHIFT_JIS"};
// Small, so that a small input reaches the cut.
constexpr size_t TEXT_LIMIT = 2048;

// The line of `text` from `at` to its LF (or the end); `at` moves past it.
std::string_view next_line(std::string_view text, size_t& at) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    uint8_t options = data[0];
    bool keep_codes = (options & 1) != 0;
    exporter::text_decoder decoder(CHARSETS[(options >> 1) & 3]);
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    std::optional<std::string> content_type(next_line(input, at));
    std::optional<std::string> encoding(next_line(input, at));
    if ((options & 8) != 0) {
        content_type.reset();
    }
    if ((options & 16) != 0) {
        encoding.reset();
    }
    std::string body(input.substr(at));
    exporter::mime_headers headers{content_type ? &*content_type : nullptr,
                                   encoding ? &*encoding : nullptr};
    bool looked_at = exporter::may_be_mime(body, headers);

    exporter::mime_message m;
    bool mime = exporter::decode_mime(body, headers, decoder, keep_codes, TEXT_LIMIT, m);
    check(!mime || looked_at);
    if (!mime) {
        check(m.text.empty() && m.attachments.empty() && m.left_out == 0 && !m.flowed);
        return 0;
    }
    check(valid(m.text) && m.text.size() <= TEXT_LIMIT);
    if (!m.text.empty()) {
        char last = m.text.back();
        check(last != ' ' && last != '\t' && last != '\n');
    }
    for (char c : m.text) {
        auto byte = static_cast<unsigned char>(c);
        bool control = (byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F;
        check(!control || (keep_codes && (byte == 0x1B || byte == 0x01)));
    }
    check(m.attachments.size() <= exporter::MIME_BOUNDARY_LINES + 1);
    for (const exporter::attachment& a : m.attachments) {
        check(!a.name || (valid(*a.name) && !a.name->empty()));
        check(valid(a.type) && !a.type.empty());
    }
    return 0;
}
