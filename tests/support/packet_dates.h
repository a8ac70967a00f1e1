// Dates for the tests of pakview-export, written as its formats write them (ISO 8601): the date
// that a text stands for, and the text of a date.
#pragma once

#include "export/reader/iso_date.h"
#include "export/reader/packet_model.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The date that `text` stands for ("YYYY-MM-DDThh:mm", then ":ss", then "Z" or "±hh:mm"), its
// fields checked no further, so that a test can give a date the reader never would.
inline exporter::packet_date date_of(std::string_view text) {
    std::optional<exporter::packet_date> date = exporter::parse_iso_date(text);
    if (!date) {
        throw std::invalid_argument("not a date: " + std::string(text));
    }
    return *date;
}

// The same for a text that may be absent.
inline std::optional<exporter::packet_date> maybe_date(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return date_of(*text);
}
