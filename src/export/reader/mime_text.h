// MIME messages as a reader shows them: the text of the part meant to be read, every other
// part listed by name, type and size, never embedded. A board imports mail and news whole; its
// HEADERS.DAT then holds the message's Content-Type and Content-Transfer-Encoding, or the text
// begins with them.
#pragma once

#include "charset.h"
#include "packet_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

// Of a MIME message, the first MIME_BOUNDARY_LINES lines that a declared boundary begins are
// read, and the first MIME_HEADER_LINES lines of each part's header: the rest is past what a
// message can mean, and costs the parser memory for nothing.
inline constexpr size_t MIME_BOUNDARY_LINES = 256;
inline constexpr size_t MIME_HEADER_LINES = 256;

// HEADERS.DAT's values for the message (decoded; null when it gives none).
struct mime_headers {
    const std::string* content_type = nullptr;
    const std::string* transfer_encoding = nullptr;
};

struct mime_message {
    // The text of its text/plain part (an alternative's plain part first), or of its HTML when
    // it has no plain one; transfer encoding undone, in UTF-8 from the part's charset, cleaned
    // of codes as a message's text is, its lines joined with LF.
    std::string text;
    bool flowed = false;   // that part says format=flowed
    uint64_t left_out = 0; // bytes of the text past the limit, left out
    std::vector<attachment> attachments;
};

// Whether a message may be MIME to decode, by `headers` and its text as the reader made it: a
// quick look, which decode_mime settles.
bool may_be_mime(std::string_view text, const mime_headers& headers);

// Whether a message is MIME to decode, and decodes it: a message whose `headers` give a
// multipart Content-Type whose boundary begins a line of `body`, a single part that they say
// is in base64 or quoted-printable, or a `body` that is itself such a MIME entity (its header
// fields, an empty line, its content). A single part in 7bit or 8bit is left as it is, whatever
// charset it declares. `body` is the message's text bytes as a MIME parser reads them (see
// raw_text_lines), let go of (emptied, its memory freed) once the parser has its copy; a part
// that names no charset, US-ASCII, or one that iconv does not know, and UTF-8 that is not, are
// decoded by `decoder`, the message's own. Codes are removed unless `keep_codes`. The text is
// cut at `limit` bytes. Returns false, leaving `out` empty, when the message is not MIME or
// holds no part at all.
bool decode_mime(std::string& body, const mime_headers& headers, const text_decoder& decoder,
                 bool keep_codes, size_t limit, mime_message& out);

} // namespace exporter
