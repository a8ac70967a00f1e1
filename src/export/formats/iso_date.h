// A packet's date as every format but mbox writes it, in ISO 8601 form: YYYY-MM-DDThh:mm, then
// :ss where the packet gives the seconds, then Z or ±hh:mm where it gives the zone.
#pragma once

#include "export/reader/packet_model.h"

#include <array>
#include <cstddef>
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

} // namespace exporter
