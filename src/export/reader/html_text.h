// The text of an HTML part, as a reader of mail sees it without a browser: its words, its line
// breaks and paragraphs, no markup, no script or style.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends the text of `html` (UTF-8; any encoding it declares is ignored) to `out`: whitespace
// collapsed as a browser does but in <pre>, a line end for <br> and at each block, an empty line
// between paragraphs, "- " before each list item, and nothing of <head>, <script>, <style> or
// <template>. Lines carry no blanks at their ends; the text none at its start or end. Broken
// HTML is read as a browser would; nothing is ever loaded.
void append_html_text(std::string_view html, std::string& out);

} // namespace exporter
