// Builds an html site in a directory the way the program does: each packet's pages by a
// html_packet_pages of its own, then the index and the stylesheet.
#pragma once

#include "export/formats/html/packet_pages.h"
#include "export/formats/html/site_files.h"
#include "export/formats/html/site_index.h"
#include "export/formats/html/stylesheet.h"
#include "files.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

struct made_packet {
    exporter::packet_facts facts;
    std::vector<exporter::message> messages;
};

// An open directory, closed at the end of the scope.
struct open_directory {
    int fd;
    explicit open_directory(const fs::path& path)
        : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path.string());
        }
    }
    ~open_directory() { close(fd); }
    open_directory(const open_directory&) = delete;
    open_directory& operator=(const open_directory&) = delete;
};

// Writes one packet's pages into `site` as a job does, with its spool in `spool_directory`.
inline exporter::html_packet_summary write_packet_pages(const fs::path& site,
                                                        const fs::path& spool_directory,
                                                        const made_packet& p, size_t index) {
    open_directory site_fd(site);
    open_directory spool_fd(spool_directory);
    exporter::html_packet_pages pages(site_fd.fd, spool_fd.fd, index);
    pages.on_packet(p.facts);
    for (const exporter::message& m : p.messages) {
        pages.on_message(p.facts, m);
    }
    return pages.finish(p.facts);
}

// Writes the whole site of `packets` into the existing directory `site`.
inline void write_site(const fs::path& site, const std::vector<made_packet>& packets) {
    temp_dir spool;
    std::vector<exporter::html_packet_summary> summaries;
    for (size_t i = 0; i < packets.size(); ++i) {
        summaries.push_back(write_packet_pages(site, spool.path, packets[i], i));
    }
    open_directory site_fd(site);
    exporter::write_html_index(site_fd.fd, summaries);
    exporter::write_html_stylesheet(site_fd.fd);
    exporter::write_html_site_mark(site_fd.fd);
}
