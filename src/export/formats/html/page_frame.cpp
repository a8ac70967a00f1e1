/*
 * Supplies the fixed html around a page's content: the caller appends the start, its own body and
 * then the end to one string.
 */
#include "page_frame.h"

namespace exporter {

// `title_html` is inserted unescaped. `root` goes straight before "style.css", so it needs its
// trailing slash: "../" gives "../style.css".
void append_page_start(std::string& out, std::string_view title_html, std::string_view root) {
    out.append("<!DOCTYPE html>\n"
               "<html lang=\"en\">\n"
               "<head>\n"
               "<meta charset=\"utf-8\">\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "style-src 'self'\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta name=\"generator\" content=\"pakview-export\">\n"
               "<title>");
    out.append(title_html);
    out.append("</title>\n<link rel=\"stylesheet\" href=\"");
    out.append(root);
    out.append("style.css\">\n</head>\n<body>\n");
}

void append_page_end(std::string& out) {
    out.append("</body>\n</html>\n");
}

} // namespace exporter
