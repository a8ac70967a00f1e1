// The escapers skip plain bytes a word at a time: every byte value, at every place in a word and
// after it, must still be seen.
#include "export/formats/json_string.h"
#include "export/formats/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

using namespace exporter;

namespace {

constexpr size_t LENGTH = 19; // two words and a tail

std::string with_byte_at(size_t place, unsigned char byte) {
    std::string text(LENGTH, 'a');
    text[place] = static_cast<char>(byte);
    return text;
}

// What the byte reads as once repaired: itself when ASCII, U+FFFD when it is a lone non-ASCII.
std::string repaired(size_t place, unsigned char byte) {
    std::string text(LENGTH, 'a');
    if (byte < 0x80) {
        text[place] = static_cast<char>(byte);
    } else {
        text.replace(place, 1, REPLACEMENT_CHARACTER);
    }
    return text;
}

TEST(byte_scan, json_string_sees_every_byte_at_every_place) {
    for (size_t place = 0; place < LENGTH; ++place) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            auto b = static_cast<unsigned char>(byte);
            std::string json;
            append_json_string(json, with_byte_at(place, b));
            nlohmann::json parsed;
            ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
            ASSERT_EQ(parsed.get<std::string>(), repaired(place, b))
                << "byte " << byte << " at " << place << ": " << json;
        }
    }
}

TEST(byte_scan, utf8_repair_sees_every_non_ascii_byte_at_every_place) {
    for (size_t place = 0; place < LENGTH; ++place) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            auto b = static_cast<unsigned char>(byte);
            std::string out = "before|";
            append_utf8_repaired(out, with_byte_at(place, b));
            ASSERT_EQ(out, "before|" + repaired(place, b)) << "byte " << byte << " at " << place;
        }
    }
}

} // namespace
