/*
 * Picks the value of each message field from the sources that may give it and decodes it into the
 * message. The caller chooses the decoder with message_decoder, and names_of and qwke_fields_of
 * prepare the header's names for the search of the QWKE lines; what that search finds comes back
 * to fill_fields, which settles the order of the sources. A message may be filled again and again:
 * its old values are replaced or emptied, and its strings keep their storage.
 */
#include "message_fields.h"

#include "dates.h"
#include "header_record.h"

#include <optional>
#include <string_view>

namespace exporter {

namespace {

// Whether `value` is `word` (lower case), ignoring the case of ASCII letters.
bool is_word(const std::string& value, std::string_view word) {
    if (value.size() != word.size()) {
        return false;
    }
    // Letters are lowered in value alone, so a word given with a capital would never match.
    for (size_t i = 0; i < word.size(); ++i) {
        char c = value[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return true;
}

const std::string* value_of(const header_section* section, header_key key) {
    return section == nullptr ? nullptr : section->get(key);
}

// Sets `out` (keeping its storage) to the decoded value, or empties it when there is none.
void set_optional(std::optional<std::string>& out, const std::string* value,
                  const text_decoder& decoder) {
    if (value == nullptr) {
        out.reset();
        return;
    }
    if (!out) {
        out.emplace();
    }
    out->clear();
    decoder.append(*value, *out);
}

// The value of a name, subject or address: up to its first line end, trimmed, as a reader shows
// it (what follows belongs to a broken header that carries the text); none when that is empty.
std::optional<std::string_view> one_line_of(const header_section* section, header_key key,
                                            const text_decoder& decoder) {
    const std::string* value = value_of(section, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string_view line = trim_blanks_and_tabs(up_to_line_end(*value, decoder.is_utf8()));
    // An empty line counts as no value, so that a blank entry in the section lets the next source
    // speak.
    return line.empty() ? std::nullopt : std::optional<std::string_view>(line);
}

// A source is chosen by its presence. For the QWKE value has_qwke tells that, not the text, so one
// that is present but empty still hides the header's.
void set_field(std::string& out, std::optional<std::string_view> section_value, bool has_qwke,
               std::string_view qwke_value, std::string_view header_value,
               const text_decoder& decoder) {
    out.clear();
    if (section_value) {
        decoder.append(*section_value, out);
    } else if (has_qwke) {
        decoder.append(qwke_value, out);
    } else {
        decoder.append(header_value, out);
    }
}

} // namespace

const text_decoder& message_decoder(const header_section* section, const text_decoder& packet) {
    const std::string* utf8 = value_of(section, header_key::utf8);
    // The value must be the word and nothing more: "TRUE" counts, while "true" with a blank after
    // it leaves the packet's decoder.
    return utf8 != nullptr && is_word(*utf8, "true") ? text_decoder::utf8() : packet;
}

header_names names_of(const message_header& header) {
    return {name_field(header.to), name_field(header.from), name_field(header.subject)};
}

// The value of a QWKE line is trimmed at both ends before it is compared, so a field that kept a
// leading blank would not match its own line. The results are views like the names they come from,
// and copy nothing.
qwke_fields qwke_fields_of(const header_names& names) {
    return {trim_blanks_and_tabs(names.to), trim_blanks_and_tabs(names.from),
            trim_blanks_and_tabs(names.subject)};
}

void fill_fields(const message_header& header, const header_names& names,
                 const header_section* section, const qwke_values& qwke,
                 const text_decoder& decoder, message& m) {
    // Within the section the sender's own entry goes before the plain from entry; the QWKE line
    // and the header are asked when neither has text.
    std::optional<std::string_view> from = one_line_of(section, header_key::sender, decoder);
    if (!from) {
        from = one_line_of(section, header_key::from, decoder);
    }
    set_field(m.from, from, qwke.has_from, qwke.from, names.from, decoder);
    set_field(m.to, one_line_of(section, header_key::to, decoder), qwke.has_to, qwke.to,
              name_field(header.to), decoder);
    set_field(m.subject, one_line_of(section, header_key::subject, decoder), qwke.has_subject,
              qwke.subject, name_field(header.subject), decoder);

    const std::string* written = value_of(section, header_key::when_written);
    // A written date that yields none is treated like a missing one, and the header's date and
    // time are read instead. They are passed with their sizes, so they need no closing NUL.
    m.date = written != nullptr ? when_written_date(*written) : std::nullopt;
    if (!m.date) {
        m.date = header_date(std::string_view(header.date, sizeof header.date),
                             std::string_view(header.time, sizeof header.time));
    }

    set_optional(m.message_id, value_of(section, header_key::message_id), decoder);
    set_optional(m.in_reply_to, value_of(section, header_key::in_reply_to), decoder);
    set_optional(m.references, value_of(section, header_key::references), decoder);
    set_optional(m.organization, value_of(section, header_key::organization), decoder);
    std::optional<std::string_view> address =
        one_line_of(section, header_key::sender_net_addr, decoder);
    if (address) {
        if (!m.sender_net_addr) {
            m.sender_net_addr.emplace();
        }
        m.sender_net_addr->clear();
        decoder.append(*address, *m.sender_net_addr);
    } else {
        m.sender_net_addr.reset();
    }
    set_optional(m.mime_version, value_of(section, header_key::mime_version), decoder);
    set_optional(m.content_type, value_of(section, header_key::content_type), decoder);
    set_optional(m.content_transfer_encoding,
                 value_of(section, header_key::content_transfer_encoding), decoder);
    const std::string* format = value_of(section, header_key::format);
    // Set in both cases, so that a reused message does not stay flowed.
    m.flowed = format != nullptr && is_word(*format, "flowed");
}

} // namespace exporter
