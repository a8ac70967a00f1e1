// SHA-256 over a sequence of fields, each framed by its length, so that no two different
// sequences give the same bytes to hash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exporter::identity {

class field_digest {
  public:
    field_digest& add(std::string_view field);
    field_digest& add(int64_t number);
    // An absent value, told apart from every present one.
    field_digest& add_absent();
    field_digest& add_optional(const std::optional<std::string>& field) {
        return field ? add(std::string_view(*field)) : add_absent();
    }
    field_digest& add_optional(const std::optional<int64_t>& number) {
        return number ? add(*number) : add_absent();
    }

    std::array<unsigned char, 32> bytes() const;
    // 64 lowercase hex digits.
    std::string hex() const;
    // The first 8 bytes, as a number.
    uint64_t first_64_bits() const;

  private:
    void add_tag(char tag, uint64_t size);
    std::string framed_;
};

} // namespace exporter::identity
