// Message text as a BBS terminal drew it, in HTML: ANSI SGR and Ctrl-A colour codes become
// <span class> runs with the 16 DOS colours, cursor-forward becomes blanks, every other code is
// dropped, and everything else is escaped. Codes are read by the same reader of terminal codes
// as the reader's removal of them, so the characters shown are those the other formats keep.
//
// Ctrl-A codes understood, in either case: K R G Y B M C W foreground, 0-7 background, H high
// intensity, I blink, N normal. SGR: 0, 1, 5 and 6 (blink), 7 (reverse), 22, 25, 27, 30-37, 39,
// 40-47, 49; 38 and 48 are skipped with their sub-parameters. The classes are cN (foreground
// 0-15, ANSI order, 8-15 bright), bN (background 0-7) and blink; the default, light grey on
// black, has no span. Control characters left in the text and ill-formed UTF-8 (which the
// reader never gives, but a caller might) become U+FFFD, so the output is always valid HTML.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends `text` (lines joined with LF) as the content of a <pre>: attributes carry from line to
// line, but each line's span is closed before its LF, so every line is balanced on its own.
// http: and https: URLs become links (rel="nofollow noopener noreferrer"); no other scheme does.
void append_bbs_text_html(std::string& out, std::string_view text);

// As append_bbs_text_html; with `flowed` (RFC 3676 format=flowed), soft line breaks are joined
// first, so that each paragraph is one line for the page to wrap.
void append_message_text_html(std::string& out, std::string_view text, bool flowed);

// True when the text is drawn as a terminal drew it and must keep its columns: it holds codes
// that move the cursor or paint a background, or block and box-drawing characters on more than
// one line. Letters in colour alone are prose.
bool is_terminal_art(std::string_view text);

// Appends a field (a name, a subject, a CONTROL.DAT line) as HTML text on one line: codes
// dropped, line ends made blanks.
void append_field_html(std::string& out, std::string_view text);

} // namespace exporter
