// Unpacking one packet file for pakview-export, with pakview's archive detection and its confined
// archivers.
#pragma once

#include <string>

namespace exporter {

// Unpacks the packet file `path` into the empty directory `directory_fd`, with the confined
// archiver for its kind, which may write at most 64 MiB and 100 times the packet's size. Returns
// "" on success, else the one line that tells the user what went wrong ("unknown archive kind",
// the archiver's complaint and that the packet is damaged, a full disk, ...). Safe to call from
// several threads at once; never changes the process's current directory.
std::string unpack_packet(const std::string& path, int directory_fd);

// Ends every archiver that is running at this moment; safe to call from a signal handler.
void stop_unpacking();

} // namespace exporter
