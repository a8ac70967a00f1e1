// The escapers, and the text format's look for control characters, skip plain bytes many at a
// time: every byte value, at every place in a step and after it, must still be seen.
#include "export/formats/jsonl/json_string.h"
#include "export/formats/text/text_writer.h"
#include "export/text/utf8.h"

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

// A message's text as the text format writes it.
std::string text_body(const std::string& text) {
    message m;
    m.text = text;
    std::string out;
    make_text_writer()->write_message(packet_facts{}, m, out);
    size_t body = out.find("\n\n");
    return out.substr(body + 2, out.size() - body - 4);
}

TEST(byte_scan, text_format_sees_every_control_at_every_place) {
    for (size_t place = 0; place < LENGTH; ++place) {
        for (unsigned byte = 0; byte < 0x80; ++byte) {
            auto b = static_cast<unsigned char>(byte);
            std::string shown = with_byte_at(place, b);
            // Tabs, line ends and Ctrl-A stay; ESC stays only before '[', not before 'a'.
            if ((b < 0x20 && b != '\t' && b != '\n' && b != 0x01) || b == 0x7F) {
                shown.replace(place, 1,
                              {'\xE2', '\x90', static_cast<char>(b == 0x7F ? 0xA1 : 0x80 + b)});
            }
            ASSERT_EQ(text_body(with_byte_at(place, b)), shown)
                << "byte " << byte << " at " << place;
        }
        // U+0080-U+00BF: the C1 controls become U+FFFD, the others stay.
        for (unsigned second = 0x80; second < 0xC0; ++second) {
            std::string text = with_byte_at(place, 0xC2);
            text.insert(place + 1, 1, static_cast<char>(second));
            std::string shown = text;
            if (second < 0xA0) {
                shown.replace(place, 2, REPLACEMENT_CHARACTER);
            }
            ASSERT_EQ(text_body(text), shown) << "U+00" << std::hex << second << " at " << place;
        }
    }
}

} // namespace
