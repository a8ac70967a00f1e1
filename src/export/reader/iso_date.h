// A packet's date as every format but mbox writes it, in ISO 8601 form: YYYY-MM-DDThh:mm, then
// :ss where the packet gives the seconds, then Z or ±hh:mm where it gives the zone.
#pragma once

#include "export/reader/packet_model.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// The text in a buffer of its own, so that writing a date allocates nothing.
class iso_date {
  public:
    explicit iso_date(const packet_date& date);
    std::string_view text() const { return {text_.data(), length_}; }

  private:
    std::array<char, 25> text_{};
    size_t length_ = 0;
};

// The date that such a text stands for, its fields as their digits say and checked no further;
// none when `text` is not of the form (a database written by another program).
std::optional<packet_date> parse_iso_date(std::string_view text);

// The text of `date`, none for none: for what keeps dates as text (a database, a digest).
std::optional<std::string> iso_text(const std::optional<packet_date>& date);

} // namespace exporter
