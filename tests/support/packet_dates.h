// Dates for the tests of pakview-export, written as its formats write them (ISO 8601): the date
// that a text stands for, and the text of a date.
#pragma once

#include "export/formats/iso_date.h"
#include "export/reader/packet_model.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// "YYYY-MM-DDThh:mm", then ":ss", then "Z" or "±hh:mm": the fields as their digits say and
// checked no further, so that a test can give a date the reader never would.
inline exporter::packet_date date_of(std::string_view text) {
    auto number = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (i >= text.size() || text[i] < '0' || text[i] > '9') {
                throw std::invalid_argument("not a date: " + std::string(text));
            }
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    exporter::packet_date date{.year = number(0, 4),
                               .month = number(5, 2),
                               .day = number(8, 2),
                               .hour = number(11, 2),
                               .minute = number(14, 2)};
    size_t at = 16;
    if (at < text.size() && text[at] == ':') {
        date.second = number(at + 1, 2);
        at += 3;
    }
    if (at < text.size() && text[at] == 'Z') {
        date.zone = exporter::packet_date::utc_offset{.z = true};
        at += 1;
    } else if (at < text.size()) {
        date.zone = exporter::packet_date::utc_offset{
            .negative = text[at] == '-', .hours = number(at + 1, 2), .minutes = number(at + 4, 2)};
        at += 6;
    }
    if (at != text.size()) {
        throw std::invalid_argument("not a date: " + std::string(text));
    }
    return date;
}

inline std::optional<std::string> iso_text(const std::optional<exporter::packet_date>& date) {
    if (!date) {
        return std::nullopt;
    }
    return std::string(exporter::iso_date(*date).text());
}
