// An input of the run: a packet file, an unpacked packet read in place, or an argument that gave
// no packet. The program finds them; the formats are told of the one at hand.
#pragma once

#include <string>

namespace exporter {

struct input {
    enum class kind { packet_file, packet_directory, failed };
    kind what = kind::failed;
    std::string path;  // as given, or as found beneath a searched directory
    std::string name;  // the packet's name: the file's name, or the directory's
    std::string error; // for failed: what went wrong
};

} // namespace exporter
