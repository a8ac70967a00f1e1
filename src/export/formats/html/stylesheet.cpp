/*
 * Holds the site's stylesheet as one compile-time string and hands it out in two ways: as a view
 * for a caller that wants the text, and as a file written into the site's directory. Both use the
 * same constant, so an edit to the text reaches both. Order matters within the text: the
 * narrow-screen rules must come after the rules they override, because CSS lets the later of two
 * equally specific rules win. The page's frame takes its main colours from the variables on :root,
 * while message text and the c0-c15 and b0-b7 classes use fixed values, so changing a variable
 * leaves those alone.
 */
#include "stylesheet.h"

#include "site_files.h"

#include <string>

namespace exporter {

namespace {

// The VGA text-mode palette, in ANSI order (c0-c7), then the bright ones (c8-c15).
constexpr std::string_view STYLESHEET_TEXT =
    R"css(/* pakview-export: a browsable archive of BBS mail */
:root {
  color-scheme: dark;
  --page: #15161b;
  --card: #1f2128;
  --line: #343844;
  --ink: #e2e2e2;
  --dim: #9aa0ac;
  --link: #7fc8ff;
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
body {
  margin: 0;
  background: var(--page);
  color: var(--ink);
  font: 16px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
}
a { color: var(--link); }
header.page, main { max-width: 64rem; margin: 0 auto; padding: 0 0.75rem; }
header.page { padding-top: 0.75rem; }
header.page h1 { margin: 0.25rem 0; font-size: 1.5rem; overflow-wrap: anywhere; }
header.page h1 .number { color: var(--dim); font-weight: normal; }
.about, nav { color: var(--dim); margin: 0.25rem 0; overflow-wrap: anywhere; }
.label { color: var(--dim); font-size: 0.8em; text-transform: uppercase; letter-spacing: 0.04em; }
.none { color: var(--dim); font-style: italic; }
.problem { color: #ffb0a0; }

ul.fields {
  display: flex;
  flex-wrap: wrap;
  gap: 0.1rem 1.25rem;
  list-style: none;
  margin: 0.25rem 0 0.5rem;
  padding: 0;
}
ul.fields li { overflow-wrap: anywhere; min-width: 0; }
.mark { color: #ffd866; font-weight: bold; }

section.packet, article.message {
  background: var(--card);
  border: 1px solid var(--line);
  border-radius: 6px;
  margin: 0.75rem 0;
  padding: 0.5rem 0.75rem;
}
section.packet h2 { margin: 0.25rem 0; font-size: 1.25rem; overflow-wrap: anywhere; }
table.conferences { border-collapse: collapse; width: 100%; }
table.conferences th, table.conferences td {
  border-top: 1px solid var(--line);
  padding: 0.2rem 0.5rem 0.2rem 0;
  text-align: left;
  vertical-align: top;
  overflow-wrap: anywhere;
}
table.conferences .number, table.conferences .count {
  text-align: right;
  white-space: nowrap;
  width: 1%;
  font-variant-numeric: tabular-nums;
}
table.conferences td.number { color: var(--dim); }
details.empty { margin-top: 0.5rem; color: var(--dim); }
details.empty summary { cursor: pointer; }

article.message h2.subject { margin: 0; font-size: 1.1rem; overflow-wrap: anywhere; }
article.message h2.subject a { color: var(--ink); text-decoration: none; }
article.message h2.subject a:hover { text-decoration: underline; }
.reply-to { margin: 0 0 0.25rem; color: var(--dim); font-size: 0.9em; }
.empty { color: var(--dim); }
article.reply { border-left: 3px solid #3f7fb0; }
article.d1 { margin-left: 1.5rem; }
article.d2 { margin-left: 3rem; }
article.d3 { margin-left: 4.5rem; }
article.d4 { margin-left: 6rem; }
article.d5 { margin-left: 7.5rem; }
article.d6 { margin-left: 9rem; }
article.d7 { margin-left: 10.5rem; }
article.d8 { margin-left: 12rem; }

/* The text as the terminal drew it, light grey on black. Prose wraps; the column is at least
   80 cells wide, so that lines of 80 columns or fewer (ANSI art) never do. Whole-pixel lines a
   little shorter than the font's glyphs make the block rows of art touch, as on a DOS screen. */
pre.text {
  box-sizing: content-box;
  min-width: 80ch;
  margin: 0;
  padding: 0.5rem 0.6rem;
  white-space: pre-wrap;
  overflow-wrap: anywhere;
  background: #000;
  color: #aaa;
  font-family: "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", Consolas, monospace;
  font-size: 16px;
  line-height: 18px;
  tab-size: 8;
  font-variant-ligatures: none;
}
article.message, section.version { overflow-x: auto; }
ul.attachments { list-style: none; margin: 0.4rem 0 0; padding: 0; overflow-wrap: anywhere; }
.replies { margin: 0.4rem 0 0; color: var(--dim); font-size: 0.9em; overflow-wrap: anywhere; }
nav.months, nav.versions { display: flex; flex-wrap: wrap; gap: 0.25rem 1rem; margin: 0.4rem 0; }
table.threads { border-collapse: collapse; width: 100%; }
table.threads th, table.threads td {
  border-top: 1px solid var(--line);
  padding: 0.2rem 0.5rem 0.2rem 0;
  text-align: left;
  vertical-align: top;
  overflow-wrap: anywhere;
}
table.threads .count {
  text-align: right;
  width: 1%;
  white-space: nowrap;
  overflow-wrap: normal;
  font-variant-numeric: tabular-nums;
}
td.date, span.date { white-space: nowrap; color: var(--dim); font-variant-numeric: tabular-nums; }
section.threads, section.board, section.version {
  background: var(--card);
  border: 1px solid var(--line);
  border-radius: 6px;
  margin: 0.75rem 0;
  padding: 0.5rem 0.75rem;
}
section.threads h2, section.board h2 { margin: 0.25rem 0; font-size: 1.15rem; overflow-wrap: anywhere; }
p.months { margin: 0.15rem 0 0; font-size: 0.9em; }
p.months a { margin-right: 0.2rem; }
.year { color: var(--dim); }
.c0 { color: #000; }  .c1 { color: #a00; }  .c2 { color: #0a0; }  .c3 { color: #a50; }
.c4 { color: #00a; }  .c5 { color: #a0a; }  .c6 { color: #0aa; }  .c7 { color: #aaa; }
.c8 { color: #555; }  .c9 { color: #f55; }  .c10 { color: #5f5; } .c11 { color: #ff5; }
.c12 { color: #55f; } .c13 { color: #f5f; } .c14 { color: #5ff; } .c15 { color: #fff; }
.b0 { background: #000; } .b1 { background: #a00; } .b2 { background: #0a0; }
.b3 { background: #a50; } .b4 { background: #00a; } .b5 { background: #a0a; }
.b6 { background: #0aa; } .b7 { background: #aaa; }
.blink { animation: blink 1.2s step-end infinite; }
@keyframes blink { 50% { color: transparent; } }
@media (prefers-reduced-motion: reduce) {
  .blink { animation: none; text-decoration: underline dotted; }
}

@media (max-width: 40rem) {
  header.page, main { padding: 0 0.4rem; }
  section.packet, article.message { padding: 0.4rem 0.5rem; }
  article.d1 { margin-left: 0.5rem; }
  article.d2 { margin-left: 1rem; }
  article.d3 { margin-left: 1.5rem; }
  article.d4 { margin-left: 2rem; }
  article.d5 { margin-left: 2.5rem; }
  article.d6 { margin-left: 3rem; }
  article.d7 { margin-left: 3.5rem; }
  article.d8 { margin-left: 4rem; }
  section.threads, section.board, section.version { padding: 0.4rem 0.5rem; }
  /* Prose wraps at the screen's width; art keeps its 80 columns in a smaller font. */
  pre.text { min-width: 0; font-size: 14px; line-height: 17px; padding: 0.4rem; }
  pre.text.art {
    min-width: 80ch;
    font-size: calc((100vw - 3rem) / 48.5);
    line-height: 1.1;
  }
  table.threads th:nth-child(2), table.threads td:nth-child(2) { display: none; }
  table.conferences th:nth-child(4), table.conferences td:nth-child(4) { display: none; }
  td.date { white-space: normal; }
}
)css";

} // namespace

// The view points into a string literal, which lives as long as the program, so a caller may keep
// it and has nothing to free. The text starts directly with its CSS comment, with no blank line
// before it, and ends with a newline. Quotes and backslashes can stand in the raw literal
// unescaped, but the closing bracket followed by css and a double quote would end it early.
std::string_view html_stylesheet() {
    // Some rules in this text must be changed in pairs. Reply indents d1 to d8 grow by 1.5rem a
    // step, and by 0.5rem on screens up to 40rem wide, so d8 is 12rem or 4rem; a class past d8 has
    // no rule and gets no indent. The narrow rules also hide the second column of table.threads
    // and the fourth of table.conferences by position, so reordering columns in the markup would
    // hide the wrong ones.
    return STYLESHEET_TEXT;
}

// Works on a directory descriptor that the caller owns: it is neither opened nor closed here.
// Nothing is caught either, so a failed write reaches the caller as the exception.
void write_html_stylesheet(int site_fd) {
    // The two arguments are easy to mix up: STYLESHEET is the file's name, STYLESHEET_TEXT its
    // contents. The name is made into a temporary std::string that lives until the call returns.
    write_site_file(site_fd, std::string(STYLESHEET), STYLESHEET_TEXT);
}

} // namespace exporter
