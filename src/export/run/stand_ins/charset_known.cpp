// Used only while the reader offers no charset_known of its own: the linker takes this from
// its library only for a symbol that nothing before it defines.
#include "../charset.h"

#include <iconv.h>

namespace exporter {

bool charset_known(const std::string& name) {
    // "" would mean the locale's character set; a '/' would add iconv's own options.
    if (name.empty() || name.find('/') != std::string::npos) {
        return false;
    }
    iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(converter);
    return true;
}

} // namespace exporter
