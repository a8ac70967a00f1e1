/*
 * Checks how bulletin-board text is drawn as HTML: escape sequences and Ctrl-A codes become spans
 * with colour classes, http and https URLs become links, and other characters are escaped or
 * replaced. A table of input and expected markup feeds a parameterised test, while random input is
 * checked only for the shape of its tags. Smaller tables cover one-line fields, the joining of
 * flowed text and the decision whether a text is art. The drawing functions append to a string, so
 * the tests start from an empty one. Expected markup is compared byte for byte, down to the order
 * of classes and attributes.
 */
#include "export/formats/html/bbs_text.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace exporter;

namespace {

// One case of the table: the text given and the exact markup expected.
struct drawing {
    // Becomes the last part of the test's name, so gtest needs it unique and made of letters,
    // digits and underscores.
    const char* name;
    // A std::string and not a char pointer, because one case holds a NUL byte in the middle.
    std::string text;
    std::string html;
};

// gtest finds this by argument-dependent lookup and uses it when it prints the parameter, so a
// report shows the case's name and not raw escape codes.
void PrintTo(const drawing& d, std::ostream* os) {
    *os << d.name;
}

// U+FFFD in UTF-8, expected wherever a stray control, a noncharacter or an ill-formed sequence
// stood.
const std::string FFFD = "\xEF\xBF\xBD";

// The markup expected for a link. The same string serves as attribute and as visible text, so
// callers pass it escaped already: y=1&z=2 goes in as y=1&amp;z=2.
std::string link(const std::string& href) {
    return "<a href=\"" + href + "\" rel=\"nofollow noopener noreferrer\">" + href + "</a>";
}

// The class numbers follow from the codes: c is the foreground 0 to 7, plus 8 when bright, and b
// is the background. So 1;33 gives 3 + 8 = c11, and 44 gives b4. The default colours get no class,
// which is why Ctrl-A w ends as a bare w. Reverse swaps the two with defaults filled in: 32;7 is
// green on black turned round, hence c0 b2.
std::vector<drawing> drawings() {
    // Some literals are split after a hex escape because \x takes in all the hex digits that
    // follow: "\x01" "4red" is Ctrl-A and then 4, while joined it would be one escape, \x014. The
    // case with the NUL passes its length of 20 bytes, as the text would otherwise end at the NUL.
    return {
        {"plain_text_has_no_span", "hello, world", "hello, world"},
        {"foreground_colour", "\x1b[31mred\x1b[0m plain", "<span class=\"c1\">red</span> plain"},
        {"bright_and_colour_in_one_sequence", "\x1b[1;33mYES", "<span class=\"c11\">YES</span>"},
        {"bright_kept_across_a_colour_change", "\x1b[1ma\x1b[34mb",
         "<span class=\"c15\">a</span><span class=\"c12\">b</span>"},
        {"background", "\x1b[44;37m blue ", "<span class=\"b4\"> blue </span>"},
        {"blink_and_its_undo", "\x1b[5mon\x1b[25moff", "<span class=\"blink\">on</span>off"},
        {"reverse_swaps_the_colours", "\x1b[32;7mx\x1b[27my",
         "<span class=\"c0 b2\">x</span><span class=\"c2\">y</span>"},
        {"bold_undone_by_22", "\x1b[1;31ma\x1b[22mb",
         "<span class=\"c9\">a</span><span class=\"c1\">b</span>"},
        {"defaults_39_and_49", "\x1b[31;41ma\x1b[39mb\x1b[49mc",
         "<span class=\"c1 b1\">a</span><span class=\"b1\">b</span>c"},
        {"empty_parameters_are_zero", "\x1b[31ma\x1b[mb\x1b[1;;32mc",
         "<span class=\"c1\">a</span>b<span class=\"c2\">c</span>"},
        {"a_reset_between_equal_looks_opens_no_new_span", "\x1b[31ma\x1b[0;31mb",
         "<span class=\"c1\">ab</span>"},
        {"attributes_carry_to_the_next_line_each_line_balanced", "\x1b[1;36mone\ntwo\x1b[0m\nx",
         "<span class=\"c14\">one</span>\n<span class=\"c14\">two</span>\nx"},
        {"a_code_without_text_after_it_leaves_no_empty_span", "a\x1b[31m\nb",
         "a\n<span class=\"c1\">b</span>"},
        // 38;5;1 would read as bold were its sub-parameters taken for codes of their own.
        {"extended_colours_skipped_with_their_parameters", "\x1b[38;5;1mA\x1b[48;2;1;5;7;31mB",
         "A<span class=\"c1\">B</span>"},
        {"cursor_forward_as_blanks", "a\x1b[3Cb\x1b[Cc\x1b[0Cd", "a   b c d"},
        {"cursor_forward_capped_at_255", "\x1b[99999C|", std::string(255, ' ') + "|"},
        {"cursor_forward_leaves_the_background_unpainted", "\x1b[41ma\x1b[2Cb",
         "<span class=\"b1\">a</span>  <span class=\"b1\">b</span>"},
        {"cursor_forward_with_more_than_digits_dropped", "a\x1b[1;2Cb\x1b[?5Cc", "abc"},
        {"other_sequences_dropped", "\x1b[2J\x1b[1;1H\x1b[K\x1b[s\x1b[u\x1b[?25lok\x1b[10A", "ok"},
        {"sgr_with_private_or_colon_parameters_dropped", "\x1b[?1mA\x1b[38:5:1mB", "AB"},
        {"sgr_with_intermediate_byte_dropped", "\x1b[1 mA", "A"},
        {"other_escape_takes_one_character",
         "\x1b"
         "7a\x1b(B\x1b\xE2\x96\x88z",
         "aB"
         "z"},
        {"code_cut_by_line_end_dropped", "a\x1b[1;3\nb\x1b\nc\x01\nd", "a1;3\nb\nc\nd"},
        {"code_cut_by_end_of_text_dropped", "a\x1b[31", "a31"},
        {"lone_escape_at_the_end", "a\x1b", "a"},
        {"huge_parameter_saturates", "\x1b[99999999999999999999999;31mx",
         "<span class=\"c1\">x</span>"},
        {"ctrl_a_colours",
         "\x01r\x01"
         "4red on blue\x01n plain",
         "<span class=\"c1 b4\">red on blue</span> plain"},
        {"ctrl_a_high_and_blink_either_case", "\x01H\x01Ghi\x01i!\x01N.",
         "<span class=\"c10\">hi</span><span class=\"c10 blink\">!</span>."},
        {"ctrl_a_every_foreground",
         "\x01kk\x01rr\x01gg\x01yy\x01"
         "bb\x01mm\x01"
         "cc\x01ww",
         "<span class=\"c0\">k</span><span class=\"c1\">r</span><span class=\"c2\">g</span>"
         "<span class=\"c3\">y</span><span class=\"c4\">b</span><span class=\"c5\">m</span>"
         "<span class=\"c6\">c</span>w"},
        {"ctrl_a_unknown_code_dropped_with_its_character",
         "a\x01Lb\x01\xC3\xA9"
         "c\x01\x01"
         "d",
         "abcd"},
        {"html_escaped", "<script>alert('x')</script> & \"q\"",
         "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;"},
        {"escaped_inside_a_span", "\x1b[31m</pre><b>",
         "<span class=\"c1\">&lt;/pre&gt;&lt;b&gt;</span>"},
        {"box_drawing_and_glyphs_kept", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x98\xBA\t|",
         "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x98\xBA\t|"},
        {"stray_controls_c1_and_noncharacters_replaced",
         std::string("a\0b\x02"
                     "c\x7f"
                     "d\r\xC2\x85\xEF\xB7\x90\xEF\xBF\xBE\xF4\x8F\xBF\xBF",
                     20),
         "a" + FFFD + "b" + FFFD + "c" + FFFD + "d" + FFFD + FFFD + FFFD + FFFD + FFFD},
        {"ill_formed_utf8_replaced", "a\xC3(\xE2\x82\xFF", "a" + FFFD + "(" + FFFD + FFFD},
        // Links: http and https only, ending where a URL cannot go on.
        {"https_link", "see https://a.example/x?y=1&z=2.",
         "see " + link("https://a.example/x?y=1&amp;z=2") + "."},
        {"http_link_in_parentheses", "(http://a.example/wiki/X_(y)) and (http://b.example/)",
         "(" + link("http://a.example/wiki/X_(y)") + ") and (" + link("http://b.example/") + ")"},
        {"a_footnote_mark_ends_a_url", "http://a.example/x[2] and [3]",
         link("http://a.example/x") + "[2] and [3]"},
        {"trailing_punctuation_left_out", "http://a.example/!?;:, next",
         link("http://a.example/") + "!?;:, next"},
        {"quotes_and_brackets_end_a_url",
         "http://a.example/\"x\" http://b.example/<b> "
         "http://c.example/'d",
         link("http://a.example/") + "&quot;x&quot; " + link("http://b.example/") + "&lt;b&gt; " +
             link("http://c.example/") + "&#39;d"},
        {"other_schemes_stay_text",
         "javascript:alert(1) ftp://a.example/ data:text/html,x "
         "file:///etc mailto:a@b httpx://a.example/",
         "javascript:alert(1) ftp://a.example/ data:text/html,x file:///etc mailto:a@b "
         "httpx://a.example/"},
        {"scheme_alone_or_inside_a_word_is_no_link", "http:// xhttp://a.example/ HTTPS://a.b/",
         "http:// xhttp://a.example/ HTTPS://a.b/"},
        {"a_colour_code_ends_a_url_inside_its_span", "\x1b[31mhttp://a.example/x\x1b[32my",
         "<span class=\"c1\">" + link("http://a.example/x") + "</span><span class=\"c2\">y</span>"},
        {"a_url_at_a_line_end", "\x1b[31mhttp://a.example/\nnext",
         "<span class=\"c1\">" + link("http://a.example/") +
             "</span>\n<span "
             "class=\"c1\">next</span>"},
        {"a_url_too_long_is_no_link", "http://a.example/" + std::string(2000, 'a'),
         "http://a.example/" + std::string(2000, 'a')},
    };
}

// Empty, since the cases share no set-up; it only ties the parameter type to the suite name that
// the test and its instantiation both use.
class bbs_text_test : public testing::TestWithParam<drawing> {};

// Runs once for each entry of drawings().
TEST_P(bbs_text_test, draws_codes_as_spans_and_escapes_the_rest) {
    std::string out;
    append_bbs_text_html(out, GetParam().text);
    EXPECT_EQ(out, GetParam().html);
}

// The lambda replaces gtest's running numbers with the case names, so a single case can be picked
// with a filter such as *background.
INSTANTIATE_TEST_SUITE_P(codes, bbs_text_test, testing::ValuesIn(drawings()),
                         [](const testing::TestParamInfo<drawing>& info) {
                             return std::string(info.param.name);
                         });

// A field has to stay on one line, so the line feed becomes a blank. The three blanks before "end"
// are one for the carriage return and two for the cursor move 2C. The colour codes leave nothing
// behind, not even a span.
TEST(bbs_field_test, fields_drop_codes_and_keep_to_one_line) {
    std::string out;
    append_field_html(out, "\x1b[1;31mSys\x01hop\x1b[0m\n\"<x>\"\r\x1b[2Cend");
    EXPECT_EQ(out, "Sysop &quot;&lt;x&gt;&quot;   end");
}

// Hostile text of every byte value: whatever it holds, the tags come out balanced line by line,
// and nothing but our own span tags reaches the markup.
TEST(bbs_text_fuzz_test, random_bytes_never_unbalance_a_line_or_open_a_tag_of_their_own) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated. The generator
    // is xorshift64*, whose state must not be zero, or it would stay zero.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The upper half of the product is taken, as the low bits of this generator are the weaker
        // ones.
        return static_cast<uint32_t>((state * 0x2545F4914F6CDD1Du) >> 32);
    };
    // Fragments of codes, markup, a block character and URLs. Put together at random they often
    // form whole or cut-off sequences, which single random bytes would hardly ever do.
    const std::string pieces[] = {"\x1b[", "\x1b", "\x01", ";", "1", "3",       "4",
                                  "m",     "C",    "\n",   "<", "&", "\"",      "\xE2",
                                  "\x96",  "\x88", "x",    "(", ")", "http://", "https://"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // From 0 to 59 pieces, so the empty text comes up too.
        for (uint32_t n = next() % 60; n > 0; --n) {
            // About one piece in four is a random byte of any value, NUL and invalid UTF-8
            // included; the others come from the list.
            text += next() % 4 == 0 ? std::string(1, static_cast<char>(next() % 256))
                                    : pieces[next() % std::size(pieces)];
        }
        std::string out;
        append_bbs_text_html(out, text);
        size_t line_start = 0;
        // The comparison includes the end, so that an empty last line after a newline is looked at
        // as well; the loop leaves through the break.
        while (line_start <= out.size()) {
            size_t line_end = out.find('\n', line_start);
            // On the last line line_end is npos and the count comes out huge, which substr cuts to
            // what is left.
            std::string line = out.substr(line_start, line_end - line_start);
            int depth = 0;
            bool in_link = false;
            // A < from the text must come out as &lt;, so any raw < has to start one of the four
            // tags tested here.
            for (size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
                if (line.compare(at, 7, "</span>") == 0) {
                    // A link lies wholly inside or outside a span, so a span may not close while a
                    // link is open.
                    ASSERT_FALSE(in_link) << line;
                    --depth;
                } else if (line.compare(at, 4, "</a>") == 0) {
                    ASSERT_TRUE(in_link) << line;
                    in_link = false;
                } else if (line.compare(at, 9, "<a href=\"") == 0) {
                    ASSERT_FALSE(in_link) << line;
                    in_link = true;
                    // 9 is the length of <a href=" and the value runs to the next quote. A quote
                    // in the URL itself would cut the value short here and leave the rest loose in
                    // the tag.
                    std::string href = line.substr(at + 9, line.find('"', at + 9) - at - 9);
                    ASSERT_TRUE(href.starts_with("http://") || href.starts_with("https://"));
                    ASSERT_EQ(href.find_first_of("<>'\x1b\x01 "), std::string::npos) << href;
                } else {
                    // Whatever is none of the three tags above must open a span with a class.
                    ASSERT_EQ(line.compare(at, 13, "<span class=\""), 0) << line;
                    ++depth;
                }
                // Spans do not nest: a change of colour closes the open one before the next
                // begins.
                ASSERT_TRUE(depth == 0 || depth == 1) << line;
            }
            // A colour that lasts over a newline must be closed at the line's end and opened again
            // on the next line.
            ASSERT_EQ(depth, 0) << line;
            ASSERT_FALSE(in_link) << line;
            // Neither code introducer may reach the page, even when its sequence was cut off.
            ASSERT_EQ(line.find('\x1b'), std::string::npos);
            ASSERT_EQ(line.find('\x01'), std::string::npos);
            if (line_end == std::string::npos) {
                break;
            }
            line_start = line_end + 1;
        }
    }
}

// Flowed text (RFC 3676, DelSp=No) is joined into a line a paragraph; text without the mark is
// drawn as it stands.
TEST(bbs_text_flowed_test, soft_line_breaks_are_joined_within_a_quote_depth) {
    // The expected markup is for the flowed reading. For example "> a \nb" stays on two lines
    // although its break is soft, because the quote depth falls from 1 to 0.
    struct {
        const char* name;
        std::string text;
        std::string html;
    } cases[] = {
        {"soft_breaks_joined", "one two \nthree \nfour\nnext", "one two three four\nnext"},
        {"a_hard_break_ends_the_paragraph", "a \nb\n\nc \nd", "a b\n\nc d"},
        {"quote_depth_kept_and_marks_written_once", "> quoted \n> more\n>> deeper \n>> too\nme",
         "&gt; quoted more\n&gt;&gt; deeper too\nme"},
        {"a_change_of_depth_ends_the_paragraph", "> a \nb", "&gt; a \nb"},
        {"space_stuffing_removed", "  indented \n From here", " indented From here"},
        {"the_signature_separator_is_never_soft", "text\n-- \nName", "text\n-- \nName"},
        {"a_soft_break_at_the_end", "one \nlast ", "one last "},
        {"escaped_and_linked", "<b> https://a.example/ \n&",
         "&lt;b&gt; " + link("https://a.example/") + " &amp;"},
    };
    for (const auto& c : cases) {
        std::string out;
        append_message_text_html(out, c.text, true);
        EXPECT_EQ(out, c.html) << c.name;
        // The same text without the flowed mark must match the plain drawing exactly, trailing
        // blanks and breaks included.
        std::string as_is;
        std::string plain;
        append_message_text_html(as_is, c.text, false);
        append_bbs_text_html(plain, c.text);
        EXPECT_EQ(as_is, plain) << c.name;
    }
}

// Art keeps its columns: codes that paint cells or move, or block and box characters on more than
// one line; coloured letters, a stray glyph or a rule under a signature are prose.
TEST(bbs_text_art_test, what_counts_as_art) {
    // U+2588, the full block, and U+2500, the horizontal line that signatures use as a rule.
    const std::string block = "\xE2\x96\x88";
    const std::string rule = "\xE2\x94\x80";
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    // The pairs mark the limits: four blocks on both of two lines are art, four and three are not,
    // and twenty line characters on a single line are not. A background counts as paint unless it
    // is black, so 44 is art and 40 is not.
    struct {
        std::string text;
        bool art;
    } cases[] = {
        {"plain prose, however long " + std::string(500, 'x'), false},
        {"\x1b[1;31mred\x1b[0m and \x01"
         "cCtrl-A",
         false},
        {"\x1b[1;44mon blue", true},
        {"\x1b[44m", true},
        {"\x1b[1;40mon black", false},
        {"a\x1b[10Cb", true},
        {"\x01"
         "4on blue",
         true},
        {"\x01"
         "0on black",
         false},
        {times(block, 4) + "\n" + times(block, 4), true},
        {times(block, 4) + "\n" + times(block, 3), false},
        {"Text.\n-- \n" + times(rule, 20) + "\nName", false},
        {"\xE2\x98\xBA a smile, \xE2\x96\x91 a shade", false},
        {"\xE2\x96", false}, // cut short
    };
    for (const auto& c : cases) {
        // PrintToString escapes the control bytes, so a failing case does not recolour the
        // terminal it is reported on.
        EXPECT_EQ(is_terminal_art(c.text), c.art) << testing::PrintToString(c.text);
    }
}

} // namespace
