#include "export/reader/charset.h"
#include "export/reader/mime_text.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using exporter::attachment;
using exporter::mime_headers;
using exporter::mime_message;

struct decoded {
    bool mime = false;
    mime_message m;
};

decoded decode(std::string body, std::optional<std::string> content_type = std::nullopt,
               std::optional<std::string> encoding = std::nullopt, bool keep_codes = false,
               size_t limit = size_t{1} << 20, const std::string& charset = "CP437") {
    exporter::text_decoder decoder(charset);
    mime_headers headers;
    headers.content_type = content_type ? &*content_type : nullptr;
    headers.transfer_encoding = encoding ? &*encoding : nullptr;
    decoded out;
    out.mime = exporter::decode_mime(body, headers, decoder, keep_codes, limit, out.m);
    return out;
}

// name|type|size of each attachment.
std::vector<std::string> listed(const mime_message& m) {
    std::vector<std::string> out;
    for (const attachment& a : m.attachments) {
        out.push_back(a.name.value_or("-") + "|" + a.type + "|" + std::to_string(a.size));
    }
    return out;
}

const std::string ALTERNATIVE = "This is a multi-part message in MIME format.\n"
                                "--=_alt\n"
                                "Content-Type: text/html; charset=utf-8\n"
                                "\n"
                                "<p>the <b>HTML</b></p>\n"
                                "--=_alt\n"
                                "Content-Type: text/plain; charset=iso-8859-1\n"
                                "Content-Transfer-Encoding: quoted-printable\n"
                                "\n"
                                "Gr=FC=DFe aus K=F6ln, a line that is =\n"
                                "soft-broken\n"
                                "--=_alt--\n";

// Which messages are MIME: a multipart whose boundary the text holds, an encoded single part, or
// a text that is such an entity itself; a single part in 7bit or 8bit stays as it is.
TEST(MimeText, OnlyWhatIsMimeIsDecoded) {
    struct mime_case {
        const char* fault;
        std::string body;
        std::optional<std::string> content_type;
        std::optional<std::string> encoding;
        bool mime;
        std::string text = "";
    };
    for (const mime_case& c : std::vector<mime_case>{
             {"a multipart whose boundary begins a line", ALTERNATIVE,
              "multipart/alternative; boundary=\"=_alt\"", "7bit", true,
              "Grüße aus Köln, a line that is soft-broken"},
             {"a multipart whose boundary the text does not hold",
              "no parts, not even --=_alt here", "multipart/mixed; boundary=\"=_alt\"",
              std::nullopt, false},
             {"a multipart without a boundary", ALTERNATIVE, "multipart/mixed", std::nullopt,
              false},
             {"an 8bit part declaring a charset", "caf\xC3\xA9", "text/plain; charset=utf-8",
              "8bit", false},
             {"a 7bit part", "plain", "text/plain", "7bit", false},
             {"base64 with no Content-Type is text", "SGVsbG8sIHdvcmxk\n", std::nullopt, " Base64 ",
              true, "Hello, world"},
             {"quoted-printable in the part's charset", "caf=C3=A9 =\nol=C3=A9",
              "text/plain; charset=UTF-8", "quoted-printable", true, "café olé"},
             {"a text that is a MIME entity itself",
              "MIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=\"b1\"\n\n--b1\n"
              "Content-Type: text/plain\n\ninline entity\n--b1--",
              std::nullopt, std::nullopt, true, "inline entity"},
             {"an entity in the text that is encoded",
              "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
              "w6k=",
              "text/plain", "8bit", true, "é"},
             {"an entity in the text in 8bit",
              "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\nhi",
              std::nullopt, std::nullopt, false},
             {"a text that only starts like header fields",
              "Note: this is a plain message\n\n--b1\nContent-Type: text/plain\n\nx", std::nullopt,
              std::nullopt, false},
             {"header lines without a Content-Type",
              "Subject: hi\nFrom: x\n\nContent-Transfer-Encoding: base64\n\naGk=", std::nullopt,
              std::nullopt, false},
         }) {
        SCOPED_TRACE(c.fault);
        decoded d = decode(c.body, c.content_type, c.encoding);
        EXPECT_EQ(d.mime, c.mime);
        EXPECT_EQ(d.m.text, c.text);
        // The quick look never misses a message that is MIME.
        mime_headers headers{c.content_type ? &*c.content_type : nullptr,
                             c.encoding ? &*c.encoding : nullptr};
        EXPECT_TRUE(!d.mime || exporter::may_be_mime(c.body, headers));
    }
}

// The text is the plain part, an alternative's plain part before its HTML, and the other parts
// are listed by name, type and decoded size; an alternative's other renderings are the same text
// and are not.
TEST(MimeText, ThePlainPartIsTheTextAndTheOtherPartsAreListed) {
    std::string body =
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=inner\n"
        "\n"
        "--inner\n"
        "Content-Type: text/plain; charset=us-ascii; format=flowed\n"
        "\n"
        "Plain text that \n"
        "flows.\n"
        "--inner\n"
        "Content-Type: multipart/related; boundary=rel\n"
        "\n"
        "--rel\n"
        "Content-Type: text/html\n"
        "\n"
        "<p>html</p>\n"
        "--rel\n"
        "Content-Type: image/png\n"
        "\n"
        "PNG\n"
        "--rel--\n"
        "--inner--\n"
        "--outer\n"
        "Content-Type: Application/PDF; name=\"ignored.pdf\"\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?q?r=C3=A9sum=C3=A9?=.pdf\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERi0xLjQK\n"
        "--outer\n"
        "Content-Type: text/plain\n"
        "Content-Disposition: attachment; filename*=utf-8''notes%20%C3%A9.txt\n"
        "\n"
        "attached text\n"
        "--outer\n"
        "Content-Type: message/rfc822\n"
        "\n"
        "Subject: forwarded\n"
        "\n"
        "forwarded body\n"
        "--outer\n"
        "Content-Type: application/pgp-signature\n"
        "\n"
        "sig\n"
        "--outer--\n";
    decoded d = decode(body, "multipart/mixed; boundary=outer");
    ASSERT_TRUE(d.mime);
    EXPECT_EQ(d.m.text, "Plain text that \nflows.");
    EXPECT_TRUE(d.m.flowed);
    std::vector<std::string> parts = listed(d.m);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "résumé.pdf|application/pdf|9");
    // A part's last line end belongs to the boundary after it.
    EXPECT_EQ(parts[1], "notes é.txt|text/plain|13");
    EXPECT_EQ(parts[2].substr(0, 17), "-|message/rfc822|");
    EXPECT_EQ(parts[3], "-|application/pgp-signature|3");
    // Plain text after HTML in an alternative is still the text.
    EXPECT_EQ(decode(ALTERNATIVE, "multipart/alternative; boundary=\"=_alt\"").m.attachments.size(),
              0u);
}

// A message that has only HTML gets the HTML's text, as a reader sees it without markup.
TEST(MimeText, AnHtmlOnlyMessageGetsItsTextWithoutMarkup) {
    std::string html =
        "<!DOCTYPE html><html><head><title>T</title><style>p{color:red}</style></head>"
        "<body><script>alert(1)</script><h1>News   of\n the week</h1><p>One&nbsp;&amp; two"
        "<br>three</p><ul><li>first</li><li>second <a href='http://x'>link</a></li></ul>"
        "<table><tr><td>a</td><td>b</td></tr></table><pre>  keep\n    this</pre>"
        "<p>caf&eacute; &#x263A;<p>unclosed <div>block</div></body></html>";
    decoded d = decode("--b\nContent-Type: text/html; charset=utf-8\n\n" + html + "\n--b--",
                       "multipart/alternative; boundary=b");
    ASSERT_TRUE(d.mime);
    EXPECT_EQ(d.m.text, "News of the week\n"
                        "\n"
                        "One & two\n"
                        "three\n"
                        "\n"
                        "- first\n"
                        "- second link\n"
                        "\n"
                        "a b\n"
                        "\n"
                        "  keep\n"
                        "    this\n"
                        "\n"
                        "café ☺\n"
                        "\n"
                        "unclosed\n"
                        "\n"
                        "block");
    EXPECT_FALSE(d.m.flowed);
    EXPECT_TRUE(d.m.attachments.empty());
}

// Each part's charset becomes UTF-8; one that is not known, or UTF-8 that is not, is read as the
// message's own, and no charset is taken as a name to load.
TEST(MimeText, EachPartsCharsetIsDecodedAndBadOnesFallBack) {
    struct charset_case {
        const char* fault;
        std::string declared;
        std::string bytes;
        std::string text;
        std::string message_charset = "CP437";
    };
    for (const charset_case& c : std::vector<charset_case>{
             {"latin-1", "iso-8859-1", "caf\xE9", "café"},
             {"a multi-byte set", "shift_jis", "\x93\xfa\x96\x7b", "日本"},
             {"an unknown name", "x-no-such-set", "\xC9\xCD\xBB", "╔═╗"},
             {"a name iconv would read as a path", "../../etc/x", "\xC9", "╔"},
             {"a name with options", "utf-8//TRANSLIT", "\xC9", "╔"},
             {"UTF-8 that is not", "utf-8", "\xC9\xCD\xBB", "╔═╗"},
             {"UTF-8 that is not, in a UTF-8 message", "utf-8", "a\xC9z", "a\uFFFDz", "UTF-8"},
             {"US-ASCII with 8-bit bytes", "us-ascii", "\x82t\x82", "été"},
             {"no charset", "", "\x82", "é"},
         }) {
        SCOPED_TRACE(c.fault);
        std::string type = "text/plain";
        if (!c.declared.empty()) {
            type += "; charset=\"" + c.declared + "\"";
        }
        decoded d = decode("--b\nContent-Type: " + type + "\n\n" + c.bytes + "\n--b--",
                           "multipart/mixed; boundary=b", std::nullopt, false, size_t{1} << 20,
                           c.message_charset);
        ASSERT_TRUE(d.mime);
        EXPECT_EQ(d.m.text, c.text);
    }
}

// The part's text is cleaned as a message's is: codes removed unless kept, control characters
// dropped (shown in CP437), line ends made LF; and it is cut at the limit, by whole lines.
TEST(MimeText, ThePartsTextIsCleanedAndBounded) {
    std::string part = "--b\nContent-Type: text/plain; charset=utf-8\n"
                       "Content-Transfer-Encoding: quoted-printable\n\n"
                       "=1B[1mbold=1B[0m=01Bx=07\r\nsecond=0D=0Athird\n--b--";
    EXPECT_EQ(decode(part, "multipart/mixed; boundary=b").m.text, "boldx\nsecond\nthird");
    EXPECT_EQ(decode(part, "multipart/mixed; boundary=b", std::nullopt, true).m.text,
              "\x1B[1mbold\x1B[0m\x01"
              "Bx\nsecond\nthird");

    std::string lines;
    for (int i = 0; i < 10; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    decoded cut =
        decode("--b\n\n" + lines + "--b--", "multipart/mixed; boundary=b", std::nullopt, false, 20);
    EXPECT_EQ(cut.m.text, "line 0\nline 1\nline 2");
    // What follows "line 2\n", up to the boundary's line end.
    EXPECT_EQ(cut.m.left_out, lines.size() - 21 - 1);
    // With codes kept, a cursor-forward counts as the blanks it draws.
    decoded drawn = decode("--b\n\nab\n\x1B[200Cx\n--b--", "multipart/mixed; boundary=b",
                           std::nullopt, true, 100);
    EXPECT_EQ(drawn.m.text, "ab");
}

// Hostile MIME ends quickly with what can be read: nesting past any sense, a part without its
// closing boundary, floods of boundaries and header lines, a part of base64 as large as a text
// may be.
// GMime makes up a boundary for a multipart that has none, and encoding the header it changed
// then grew without end (2 GB in seconds) on a long parameter name whose value needs encoding.
TEST(MimeText, AMultipartWithoutABoundaryIsNotWrittenOut) {
    auto started = std::chrono::steady_clock::now();
    const std::string runaway = "multipart/mixed; " + std::string(70, 'a') + "=\xCA";
    EXPECT_FALSE(decode("x\n", runaway).mime);
    decoded inner = decode("--b\nContent-Type: text/plain\n\nouter\n--b\n"
                           "Content-Type: message/rfc822\n\nContent-Type: " +
                               runaway + "\n\nx\n--b--\n",
                           "multipart/mixed; boundary=b");
    EXPECT_EQ(inner.m.text, "outer");
    EXPECT_EQ(inner.m.attachments.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(MimeText, HostileMimeEndsQuicklyWithWhatCouldBeRead) {
    auto started = std::chrono::steady_clock::now();
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) {
            s += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                 std::to_string(i + 1) + "\n\n";
        }
        s += "--b" + std::to_string(depth) + "\nContent-Type: text/plain\n\ndeep\n";
        for (int i = depth; i >= 0; --i) {
            s += "--b" + std::to_string(i) + "--\n";
        }
        return s;
    };
    EXPECT_EQ(decode(nested(200), "multipart/mixed; boundary=b0").m.text, "deep");
    // Past the boundary lines read, the innermost part is not reached: no part to read, and the
    // text stays as the packet holds it.
    EXPECT_FALSE(decode(nested(1000), "multipart/mixed; boundary=b0").mime);
    EXPECT_FALSE(decode(nested(100000), "multipart/mixed; boundary=b0").mime);

    decoded unclosed =
        decode("--b\nContent-Type: text/plain\n\nbody\n--b\nContent-Type: image/gif\n\nGIF89a",
               "multipart/mixed; boundary=b");
    EXPECT_EQ(unclosed.m.text, "body");
    EXPECT_EQ(listed(unclosed.m), (std::vector<std::string>{"-|image/gif|6"}));

    std::string parts;
    for (size_t i = 0; i < 2 * exporter::MIME_BOUNDARY_LINES; ++i) {
        parts += "--b\nContent-Type: image/gif\n\nx\n";
    }
    EXPECT_EQ(decode(parts, "multipart/mixed; boundary=b").m.attachments.size(),
              exporter::MIME_BOUNDARY_LINES);

    std::string flood = "--b\nContent-Type: text/plain\n";
    while (flood.size() < (size_t{1} << 20)) {
        flood += "X-Flood: x\n";
    }
    EXPECT_EQ(decode(flood + "\nafter the flood\n--b--", "multipart/mixed; boundary=b").m.text,
              "after the flood");

    std::string base64 = "--b\nContent-Type: text/plain\n\nsee the part\n--b\n"
                         "Content-Type: application/octet-stream; name=big.bin\n"
                         "Content-Transfer-Encoding: base64\n\n";
    while (base64.size() < (size_t{1} << 20)) {
        base64 += std::string(76, 'A') + "\n";
    }
    decoded big = decode(base64, "multipart/mixed; boundary=b");
    EXPECT_EQ(big.m.text, "see the part");
    ASSERT_EQ(big.m.attachments.size(), 1u);
    EXPECT_GT(big.m.attachments[0].size, 750000u);

    std::string charsets;
    for (int i = 0; i < 2000; ++i) {
        charsets +=
            "--b\nContent-Type: text/plain; charset=x-bad-" + std::to_string(i) + "\n\n\xFF\xFE\n";
    }
    EXPECT_EQ(decode(charsets, "multipart/mixed; boundary=b").m.text, "\u00A0■");

    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

} // namespace
