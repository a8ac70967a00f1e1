// Builds an html site in a directory the way the program does: each packet's pages by a
// html_packet_pages of its own, then the index and the stylesheet.
#pragma once

#include "export/formats/html/packet_pages.h"
#include "export/formats/html/site_files.h"
#include "export/formats/html/site_index.h"
#include "export/formats/html/stylesheet.h"
#include "files.h"
#include "packet_dates.h"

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

// Text that would be markup, a script, an attribute or a URL were it not escaped.
inline const std::vector<std::string>& hostile_values() {
    static const std::vector<std::string> values = {
        "<script>alert(1)</script>",
        "\" onmouseover=\"alert(1)",
        "' onfocus='alert(1)' x='",
        "javascript:alert(1)",
        "</pre><img src=x onerror=alert(1)>",
        "<a href=\"http://evil.example/\">click</a>",
        "<style>@import url(http://evil.example/x.css)</style>",
        "\x1b[31m<b>\x1b[0m\x01r<i>",
        "&lt;already&gt; &amp;",
        "--><!-- <![CDATA[ ]]>",
        "line\n<h1>two</h1>\r\n",
        "</article></main></body><body onload=alert(1)>",
    };
    return values;
}

// A packet with `v` in every field and text a page shows.
inline made_packet hostile_packet(const std::string& v) {
    made_packet p;
    exporter::packet_facts& f = p.facts;
    f.packet = v;
    f.bbs_name = v;
    f.location = v;
    f.sysop = v;
    f.bbs_id = v;
    f.date_line = v;
    f.user_name = v;
    f.conferences = {{1, v}, {2, v}};
    f.damaged = exporter::damage{4096, v};
    for (uint64_t i = 0; i < 3; ++i) {
        exporter::message m;
        m.offset = 128 * (i + 1);
        m.conference = i == 2 ? 77 : 1; // 77: a conference the list does not name
        m.conference_name = v;
        m.number = static_cast<int64_t>(i + 1);
        m.from = m.to = m.subject = v;
        m.date = date_of("2024-01-02T03:04:05+06:00"); // a date holds no text
        m.is_private = m.is_deleted = true;
        m.message_id = v + std::to_string(i);
        m.in_reply_to = v + "0";
        m.reference = 1;
        m.text = v + "\n" + v;
        p.messages.push_back(m);
    }
    return p;
}
