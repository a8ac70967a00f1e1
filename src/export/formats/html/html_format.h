// The html format: a static site. Each job writes its packet's pages into the site that is being
// made beside DIR; in input order each packet's summary is kept for the index, which is written
// at the end, before the site is put in DIR's place.
#pragma once

#include "../format.h"

#include <memory>

namespace exporter {

std::unique_ptr<output_format> make_html_format(const format_settings& settings);

} // namespace exporter
