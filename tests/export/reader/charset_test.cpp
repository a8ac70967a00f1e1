/*
 * Checks how bytes in a named character set become UTF-8 text. A text_decoder is made for a set
 * and append() adds the converted bytes to a string. Single-byte sets are expected to offer a
 * table, while SHIFT_JIS has none and goes through iconv. Both ways must give a replacement
 * character for what cannot be decoded and drop U+0000.
 */
#include "export/reader/charset.h"
#include "export/reader/reader.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using exporter::text_decoder;

std::string decoded(const text_decoder& decoder, const std::string& bytes) {
    std::string out;
    decoder.append(bytes, out);
    return out;
}

TEST(Charset, TheCommandLineCanTellAKnownNameFromAnUnknownOne) {
    for (const char* name :
         {"CP437", "cp437", "IBM437", "UTF-8", "utf8", "ISO-8859-1", "SHIFT_JIS"}) {
        EXPECT_TRUE(exporter::charset_known(name)) << name;
    }
    for (const char* name : {"", "NOPE", "CP437-AND-MORE"}) {
        EXPECT_FALSE(exporter::charset_known(name)) << name;
    }
    // An unknown set stops the constructor, so no decoder exists without a usable set.
    EXPECT_THROW(text_decoder("NOPE"), exporter::read_error);
}

TEST(Charset, FieldsDecodeEveryByteAndKeepTheirControlCharacters) {
    text_decoder cp437("CP437");
    ASSERT_NE(cp437.table(), nullptr);
    EXPECT_TRUE(cp437.is_cp437());
    // In a field 0xE3 is a character and control bytes stay what they are.
    EXPECT_EQ(decoded(cp437, "\x80\xB3\xE3\xFF\x01\x1B[1m"), "Ç│π\xC2\xA0\x01\x1B[1m");
    text_decoder latin1("ISO-8859-1");
    EXPECT_FALSE(latin1.is_cp437());
    EXPECT_EQ(decoded(latin1, "caf\xE9"), "café");
}

TEST(Charset, ABytesThatASetLeavesUndefinedBecomesOneReplacement) {
    text_decoder cp1252("CP1252");
    ASSERT_NE(cp1252.table(), nullptr);
    // CP1252 leaves 0x81 undefined and has the euro sign at 0x80. The literal is split because a b
    // right after \x81 would be read as another hex digit.
    EXPECT_EQ(decoded(cp1252, "a\x81"
                              "b\x80"),
              "a\xEF\xBF\xBD"
              "b€");
}

TEST(Charset, MultiByteSetsAreConvertedByIconvWithReplacements) {
    text_decoder sjis("SHIFT_JIS");
    EXPECT_EQ(sjis.table(), nullptr);
    EXPECT_FALSE(sjis.is_utf8());
    // 0x82 0xA0 is one character; the last 0x82 begins a pair that never ends and becomes one
    // replacement.
    EXPECT_EQ(decoded(sjis, "\x82\xA0x\x82"), "あx\xEF\xBF\xBD");
    // A decoder starts afresh at each call: a state left by the last must not carry over.
    EXPECT_EQ(decoded(sjis, "ab"), "ab");
    text_decoder utf8("UTF-8");
    EXPECT_TRUE(utf8.is_utf8());
    EXPECT_EQ(decoded(utf8, "\xC3\xA9\xFF"), "é\xEF\xBF\xBD");
}

TEST(Charset, AFieldHoldsNoU0000HoweverASetEncodesIt) {
    text_decoder utf7("UTF-7");
    // In UTF-7, +AAA- is a lone U+0000 and +AEEAAA- is an A followed by U+0000, so ABA is left.
    EXPECT_EQ(decoded(utf7, "A+AAA-B+AEEAAA-"), "ABA");
    text_decoder isiri("ISIRI-3342"); // 0x80 is U+0000
    ASSERT_NE(isiri.table(), nullptr);
    EXPECT_EQ(decoded(isiri, "a\x80"
                             "b"),
              "ab");
}

TEST(Charset, DecodersMadeInParallelThreadsShareOneCorrectTable) {
    // The results exist before the threads start and each thread writes its own element, so no
    // lock is needed. Four threads ask for each set at about the same time.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            text_decoder decoder(i % 2 == 0 ? "CP850" : "CP437");
            decoder.append("\x9B\xD5", results[i]);
        });
    }
    for (std::thread& thread : threads) {
        // Every thread is joined before a result is read.
        thread.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], i % 2 == 0 ? "øı" : "¢╒");
    }
}

} // namespace
