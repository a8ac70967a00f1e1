// The conferences of CONTROL.DAT's list by number, and the conference a header files its
// message under.
#pragma once

#include "packet/packet_types.h"
#include "packet_model.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace exporter {

class conference_index {
  public:
    explicit conference_index(const std::vector<conference_name>& conferences);

    // The conference of bytes 123-124 (little-endian); when the list lacks it, byte 124 is a
    // blank and the list holds byte 123 alone, an old door wrote one byte: byte 123 it is.
    int64_t conference_of(const message_header& header) const;
    // The listed name of `number`, or null when the list does not name it.
    const std::string* name_of(int64_t number) const;

  private:
    std::vector<std::pair<int64_t, const std::string*>> by_number_;
};

} // namespace exporter
