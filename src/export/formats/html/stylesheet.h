// style.css of the html site: the 16 DOS colours, a monospace font stack that has the
// box-drawing characters, and a layout that reflows on a phone.
#pragma once

#include <string_view>

namespace exporter {

// The stylesheet's text.
std::string_view html_stylesheet();

// Writes style.css into `site_fd`; throws std::system_error.
void write_html_stylesheet(int site_fd);

} // namespace exporter
