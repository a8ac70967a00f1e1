// Builds an html site in a directory the way the program does: the packets go into the archive
// inside it (a new one in bulk, an existing one packet by packet), then the pages the archive
// records as stale are written.
#pragma once

#include "export/formats/cleanup_files.h"
#include "export/formats/html/archive_site.h"
#include "export/formats/html/site_files.h"
#include "export/formats/sqlite/connection.h"
#include "export/formats/sqlite/sqlite_store.h"
#include "files.h"
#include "packet_dates.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

struct made_packet {
    exporter::packet_facts facts;
    std::vector<exporter::message> messages;
    std::string sha256; // "" for one made of the packet's name
};

// The temporary files of a test's site: made and renamed as the program's clean-up does, with
// nothing to clean up after.
class test_cleanup final : public exporter::cleanup_files {
  public:
    bool create_directory(std::string& pattern) override {
        return mkdtemp(pattern.data()) != nullptr;
    }
    bool remove_directory(const std::string& path) override {
        fs::remove_all(path);
        return true;
    }
    int place_directory(const std::string& path, const std::string& destination, check,
                        remover) override {
        return rename(path.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    int create_file(std::string& pattern) override { return mkostemp(pattern.data(), O_CLOEXEC); }
    int rename_file(const std::string& path, const std::string& destination) override {
        return rename(path.c_str(), destination.c_str()) == 0 ? 0 : errno;
    }
    void remove_file(const std::string& path) override { unlink(path.c_str()); }
};

inline std::string packet_sha256(const made_packet& p) {
    if (!p.sha256.empty()) {
        return p.sha256;
    }
    std::string digits = std::to_string(std::hash<std::string>()(p.facts.packet));
    return std::string(64 - std::min<size_t>(64, digits.size()), '0') + digits.substr(0, 64);
}

// Adds `packets` to the site in `site` (made when missing) and writes its stale pages.
inline exporter::site_pages_written add_to_site(const fs::path& site,
                                                const std::vector<made_packet>& packets) {
    fs::create_directories(site);
    fs::path database = site / "archive.sqlite";
    {
        exporter::store_options options;
        options.bulk = !fs::exists(database);
        if (options.bulk) {
            write_file(database, "");
        }
        exporter::sqlite_store store(database.string(), options);
        for (const made_packet& p : packets) {
            store.begin_packet(p.facts, p.facts.packet, packet_sha256(p), p.facts.board_files);
            for (const exporter::message& m : p.messages) {
                store.add_message(m);
            }
            store.commit_packet();
        }
        store.finish();
    }
    int fd = open(site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!exporter::is_html_site(fd)) {
        exporter::write_html_site_mark(fd);
    }
    close(fd);
    exporter::sqlite::connection db(database.string());
    test_cleanup cleanup;
    return exporter::write_site_pages(site.string(), db, cleanup);
}

// Every page of the site (its path beneath it, and its bytes), the archive and the mark left
// out.
inline std::map<std::string, std::string> site_pages(const fs::path& site) {
    std::map<std::string, std::string> pages;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (entry.is_regular_file() && entry.path().extension() != ".sqlite" &&
            entry.path().filename() != exporter::SITE_MARK) {
            pages[fs::relative(entry.path(), site).string()] = read_file(entry.path());
        }
    }
    return pages;
}

// The values of attribute `name` in `page`, in order.
inline std::vector<std::string> attribute_values(const std::string& page, const std::string& name) {
    std::vector<std::string> values;
    std::regex attribute(" " + name + "=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), attribute);
         it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1].str());
    }
    return values;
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
        "http://x.example/\"onclick=\"alert(1)",
        "https://x.example/<b>&amp;'",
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
    f.packed_at = date_of("2024-01-03T00:00");
    f.user_name = v;
    f.conferences = {{1, v}, {2, v}};
    f.damaged = exporter::damage{4096, v};
    f.board_files = {{v, exporter::board_file_kind::bulletin, v},
                     {v + "2", exporter::board_file_kind::welcome, v}};
    for (uint64_t i = 0; i < 4; ++i) {
        exporter::message m;
        m.offset = 128 * (i + 1);
        m.conference = i == 2 ? 77 : 1; // 77: a conference the list does not name
        m.conference_name = v;
        m.number = i == 3 ? std::nullopt : std::optional<int64_t>(i + 1);
        m.from = m.to = m.subject = v;
        m.date = date_of("2024-01-02T03:04:05+06:00"); // a date holds no text
        m.is_private = m.is_deleted = true;
        m.message_id = v + std::to_string(i);
        m.in_reply_to = v + "0";
        m.reference = 1;
        m.text = v + "\n" + v;
        m.flowed = i == 1;
        m.attachments = {{v, "image/png", 3}};
        p.messages.push_back(m);
    }
    return p;
}
