// What every page of the html site starts and ends with: the document type, the language, the
// character set, a policy that forbids scripts and everything from elsewhere, the phone
// viewport and the site's stylesheet.
#pragma once

#include <string>
#include <string_view>

namespace exporter {

// Appends the page up to the opening <body>; `title_html` is HTML already (escaped), `root` the
// way from the page to the site's top ("", "../", "../../").
void append_page_start(std::string& out, std::string_view title_html, std::string_view root);
// Appends the closing tags of a page begun with append_page_start.
void append_page_end(std::string& out);

} // namespace exporter
