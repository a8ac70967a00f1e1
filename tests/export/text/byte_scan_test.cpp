// The scanner must find the first byte of its class wherever it lies, sixteen, eight or one at a
// time, for classes of every shape its tests are made of, and read nothing past the end.
#include "export/text/byte_scan.h"

#include <gtest/gtest.h>
#include <vector>

using namespace exporter;

namespace {

// Two steps of sixteen, one of eight and a tail of three.
constexpr size_t LENGTH = 43;

unsigned first_outside(const byte_class& c) {
    unsigned b = 0;
    while (c.has(b)) {
        ++b;
    }
    return b;
}

template <byte_class CLASS, unsigned STEP> void check_every_byte_at_every_place() {
    const auto filler = static_cast<unsigned char>(first_outside(CLASS));
    unsigned member = 0;
    while (!CLASS.has(member)) {
        ++member;
    }
    for (bool member_at_end : {false, true}) {
        for (size_t place = 0; place + 1 < LENGTH; ++place) {
            for (unsigned b = 0; b < 256; ++b) {
                // Sized exactly, so that a read past the end is a fault the sanitizer sees.
                std::vector<unsigned char> bytes(LENGTH, filler);
                bytes[place] = static_cast<unsigned char>(b);
                if (member_at_end) {
                    bytes[LENGTH - 1] = static_cast<unsigned char>(member);
                }
                size_t expected = CLASS.has(b) ? place : member_at_end ? LENGTH - 1 : LENGTH;
                const unsigned char* begin = bytes.data();
                const unsigned char* end = begin + bytes.size();
                auto found = static_cast<size_t>(find_first<CLASS, STEP>(begin, end) - begin);
                ASSERT_EQ(found, expected) << "step " << STEP << ", byte " << b << " at " << place;

                std::vector<char> copy(LENGTH);
                char* out = copy.data();
                auto stop = static_cast<size_t>(copy_until<CLASS, STEP>(begin, end, out) - begin);
                ASSERT_EQ(stop, expected);
                ASSERT_EQ(static_cast<size_t>(out - copy.data()), expected);
                ASSERT_TRUE(
                    std::equal(begin, begin + expected, copy.data(), [](unsigned char a, char c) {
                        return a == static_cast<unsigned char>(c);
                    }));
            }
        }
    }
}

template <byte_class CLASS> void check(const char* shape) {
    SCOPED_TRACE(shape);
    check_every_byte_at_every_place<CLASS, 16>();
    check_every_byte_at_every_place<CLASS, 8>();
    check_every_byte_at_every_place<CLASS, 1>();
}

constexpr byte_class CONTROLS = byte_class::range(0x00, 0x1F);
constexpr byte_class NON_ASCII = byte_class::range(0x80, 0xFF);

TEST(ByteScan, FindsTheFirstByteOfAClassOfEveryShape) {
    check<byte_class::of("\"")>("one byte");
    check<NON_ASCII>("the bytes with the high bit");
    check<NON_ASCII | CONTROLS>("a run from 0x80 that wraps");
    check<byte_class::range(0x7F, 0xFF) | CONTROLS>("a run that wraps");
    check<CONTROLS>("a run from 0x00");
    check<byte_class::range(0xC0, 0xFF)>("a run to 0xFF");
    check<byte_class::range(0x26, 0x27) | byte_class::range(0x40, 0x7F)>("aligned blocks");
    check<byte_class::range(0x30, 0x39)>("a run inside");
    check<byte_class::of("\x7F\xC2") | CONTROLS.without(byte_class::of("\n\t"))>(
        "runs cut by holes");
    check<CONTROLS | byte_class::of("&<>\"'\\") | byte_class::range(0x7F, 0xFF)>("many runs");
}

TEST(ByteScan, AnEmptyRunFindsNothing) {
    const unsigned char* nothing = nullptr;
    EXPECT_EQ(find_first<NON_ASCII>(nothing, nothing), nothing);
    char* out = nullptr;
    EXPECT_EQ(copy_until<NON_ASCII>(nothing, nothing, out), nothing);
}

} // namespace
