// Decoding a packet's character set into UTF-8 through the C library's iconv. Single-byte sets
// (CP437 above all) go through a table of 256 entries built once from iconv and shared by every
// thread; multi-byte sets are converted by iconv itself, one converter for each decoder.
#pragma once

#include <array>
#include <iconv.h>
#include <memory>
#include <string>
#include <string_view>

namespace exporter {

// What a byte of a single-byte set is to the text pipeline.
enum class byte_kind : unsigned char {
    plain,    // printable ASCII (or tab) that decodes to itself
    line_end, // LF, CR or 0xE3 (which still decode as characters inside fields)
    control,  // decodes to a control character: U+0001-U+001F but tab, or U+007F
    mapped,   // decodes to the UTF-8 in `utf8`
    nul,      // 0x00, which the text drops
};

struct byte_table {
    static constexpr size_t MAX_UTF8 = 12;
    std::array<byte_kind, 256> kind{};
    std::array<std::array<char, MAX_UTF8>, 256> utf8{};
    std::array<unsigned char, 256> length{};
    bool cp437 = false;       // reads as CP437 does, so its control characters have DOS glyphs
    bool ascii_plain = false; // every byte 0x20-0x7E is plain

    std::string_view decoded(unsigned char c) const { return {utf8[c].data(), length[c]}; }
};

class text_decoder {
  public:
    // The decoder of `charset`; throws read_error when iconv does not know it.
    explicit text_decoder(const std::string& charset);
    ~text_decoder();
    text_decoder(const text_decoder&) = delete;
    text_decoder& operator=(const text_decoder&) = delete;

    // The decoder of UTF-8 text, where each maximal ill-formed subpart becomes U+FFFD.
    static const text_decoder& utf8();

    bool is_utf8() const { return utf8_; }
    // True for text whose control characters are shown as the glyphs DOS drew for them.
    bool is_cp437() const { return table_ != nullptr && table_->cp437; }
    // The table of a single-byte set; null for UTF-8 and multi-byte sets.
    const byte_table* table() const { return table_.get(); }

    // Appends the UTF-8 of `bytes` to `out`, NUL bytes and any U+0000 they decode to dropped (no
    // string of a packet holds U+0000); what does not decode becomes U+FFFD. Multi-byte sets start
    // afresh at each call. Not for use by two threads at once.
    void append(std::string_view bytes, std::string& out) const;

  private:
    struct utf8_tag {};
    explicit text_decoder(utf8_tag) : utf8_(true) {}
    void append_converted(std::string_view bytes, std::string& out) const;

    bool utf8_ = false;
    std::shared_ptr<const byte_table> table_;
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

} // namespace exporter
