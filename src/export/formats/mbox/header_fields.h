// The header fields of a mail message made from text that may hold anything: each field stays
// one field, whatever its text, and reads back as that text.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends `text` as a header field may hold it: ill-formed UTF-8 repaired, every control
// character (C0, DEL and C1, CR and LF among them) made a blank, blanks at both ends dropped.
void append_header_text(std::string& into, std::string_view text);

// Appends the field `name` holding `text` (from append_header_text): words of ASCII as they are,
// every run of other words as encoded words, folded.
void append_unstructured_field(std::string& out, std::string_view name, std::string_view text);

// Appends the field `name` holding `display` (from append_header_text) as a quoted string, or as
// encoded words when it is not plain ASCII, then `address` in angle brackets; the bare address
// when `display` is empty.
void append_address_field(std::string& out, std::string_view name, std::string_view display,
                          std::string_view address);

// Appends the field `name` holding `text` (visible ASCII and blanks) as it is, folded at its
// blanks.
void append_structured_field(std::string& out, std::string_view name, std::string_view text);

} // namespace exporter
