#include "export/formats/html/bbs_text.h"
#include "hostile_names.h"
#include "html_site.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

using namespace exporter;

namespace {

const std::set<std::string> TAGS = {
    "html",    "head",  "meta",  "title", "link", "body", "header", "nav",     "h1",
    "h2",      "p",     "main",  "ul",    "li",   "span", "a",      "pre",     "article",
    "section", "table", "thead", "tbody", "tr",   "th",   "td",     "details", "summary"};

// An attribute value we could have written: page links, fragment links and fixed values.
bool allowed_attribute(const std::string& name, const std::string& value) {
    static const std::regex href(R"(index\.html|style\.css|p\d+-(c-?\d+|none)\.html|#m-\d+)");
    static const std::regex classes(R"([a-z0-9 -]+)");
    static const std::regex id(R"(m-\d+|p\d+)");
    static const std::set<std::string> fixed = {"en",
                                                "utf-8",
                                                "Content-Security-Policy",
                                                "default-src 'none'; style-src 'self'",
                                                "viewport",
                                                "width=device-width, initial-scale=1",
                                                "generator",
                                                "pakview-export",
                                                "stylesheet"};
    if (name == "href") {
        return std::regex_match(value, href);
    }
    if (name == "class") {
        return std::regex_match(value, classes);
    }
    if (name == "id") {
        return std::regex_match(value, id);
    }
    return (name == "lang" || name == "charset" || name == "http-equiv" || name == "content" ||
            name == "name" || name == "rel") &&
           fixed.count(value) > 0;
}

// Reads the page as a browser would tokenise it and fails on any tag, attribute or value that
// is not one of ours, and on text that holds a quote or a bracket unescaped.
void expect_only_our_markup(const std::string& page, const std::string& name) {
    ASSERT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << name;
    size_t at = std::string("<!DOCTYPE html>\n").size();
    static const std::regex entity(R"(&(amp|lt|gt|quot|#39);)");
    while (at < page.size()) {
        size_t open = page.find('<', at);
        std::string text = page.substr(at, open - at);
        for (char c : {'>', '"', '\''}) {
            ASSERT_EQ(text.find(c), std::string::npos) << name << ": " << text;
        }
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp + 1)) {
            ASSERT_TRUE(std::regex_search(text.substr(amp, 6), entity,
                                          std::regex_constants::match_continuous))
                << name << ": " << text.substr(amp, 10);
        }
        if (open == std::string::npos) {
            break;
        }
        size_t close = page.find('>', open);
        ASSERT_NE(close, std::string::npos) << name;
        std::string tag = page.substr(open + 1, close - open - 1);
        static const std::regex shape(R"re(/?([a-z0-9]+)((?: [a-z-]+="[^"<>]*")*))re");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(tag, parts, shape)) << name << ": <" << tag << ">";
        ASSERT_EQ(TAGS.count(parts[1].str()), 1u) << name << ": <" << tag << ">";
        std::string attributes = parts[2].str();
        static const std::regex attribute(R"re( ([a-z-]+)="([^"]*)")re");
        for (auto it = std::sregex_iterator(attributes.begin(), attributes.end(), attribute);
             it != std::sregex_iterator(); ++it) {
            EXPECT_TRUE(allowed_attribute((*it)[1].str(), (*it)[2].str()))
                << name << ": <" << tag << ">";
        }
        at = close + 1;
    }
}

// Hostile text in every field a page shows cannot add a script, an attribute, an element or a
// URL of its own; it is shown as text.
TEST(html_hostile_test, hostile_fields_and_texts_stay_text) {
    for (const std::string& v : hostile_values()) {
        temp_dir dir;
        made_packet p = hostile_packet(v);
        temp_dir spool;
        std::vector<html_packet_summary> summaries = {
            write_packet_pages(dir.path, spool.path, p, 0), failed_packet_summary(1, v, v)};
        {
            open_directory site(dir.path);
            write_html_index(site.fd, summaries);
        }
        std::vector<std::string> pages = {"index.html", "p0-c1.html", "p0-c77.html"};
        EXPECT_EQ(list_tree(dir.path), "index.html\np0-c1.html\np0-c77.html\n") << v;
        for (const std::string& name : pages) {
            std::string page = read_file(dir / name);
            SCOPED_TRACE(v + " in " + name);
            expect_only_our_markup(page, name);
            EXPECT_EQ(page.find("<script"), std::string::npos);
        }
        // Shown, not lost: the subject is on the page as text.
        std::string shown;
        append_field_html(shown, v);
        EXPECT_NE(read_file(dir / "p0-c1.html").find(shown), std::string::npos) << v;
    }
}

// Page names come from the input's place and the conference number alone, whatever the packet
// is called, so no name can reach another directory or an existing file.
TEST(html_page_names_test, hostile_packet_names_give_numbered_pages_only) {
    temp_dir root;
    fs::create_directory(root / "site");
    fs::create_directory(root / "spool");
    std::vector<made_packet> packets;
    std::string expected = "index.html\n";
    for (const hostile_name& h : hostile_names()) {
        made_packet p;
        p.facts.packet = h.name;
        p.facts.bbs_id = h.name;
        p.facts.bbs_name = h.name;
        p.facts.conferences = {{-3, h.name}, {0, h.name}};
        message m;
        m.conference = -3;
        m.conference_name = h.name;
        m.text = h.name;
        p.messages.push_back(m);
        m.conference = 0;
        p.messages.push_back(m);
        m.conference.reset();
        p.messages.push_back(m);
        packets.push_back(p);
    }
    std::vector<html_packet_summary> summaries;
    std::set<std::string> names = {"index.html"};
    for (size_t i = 0; i < packets.size(); ++i) {
        summaries.push_back(write_packet_pages(root / "site", root / "spool", packets[i], i));
        for (const char* page : {"-c-3.html", "-c0.html", "-none.html"}) {
            names.insert("p" + std::to_string(i) + page);
        }
    }
    {
        open_directory site(root / "site");
        write_html_index(site.fd, summaries);
    }
    std::string listing;
    for (const std::string& n : names) {
        listing += "site/" + n + "\n";
    }
    EXPECT_EQ(list_tree(root.path), "site\n" + listing + "spool\n");
    std::string index = read_file(root / "site" / "index.html");
    expect_only_our_markup(index, "index.html");
    EXPECT_NE(index.find("<a href=\"p3-c-3.html\">"), std::string::npos);
}

// A job that fails half way leaves none of its pages, and never writes over a file that is
// there already.
TEST(html_page_names_test, failed_job_removes_its_pages_and_spares_existing_files) {
    temp_dir root;
    fs::create_directory(root / "site");
    write_file(root / "site" / "p0-c2.html", "not ours");
    made_packet p;
    p.facts.conferences = {{1, "One"}, {2, "Two"}};
    message m;
    m.conference = 1;
    p.messages.push_back(m);
    m.conference = 2;
    p.messages.push_back(m);
    EXPECT_THROW(write_packet_pages(root / "site", root.path, p, 0), std::system_error);
    EXPECT_EQ(list_tree(root / "site"), "p0-c2.html\n");
    EXPECT_EQ(read_file(root / "site" / "p0-c2.html"), "not ours");
}

} // namespace
