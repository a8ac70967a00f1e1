#include "export/formats/html/bbs_text.h"
#include "export/formats/html/site_names.h"
#include "hostile_names.h"
#include "html_site.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

using namespace exporter;

namespace {

const std::set<std::string> TAGS = {
    "html",  "head",  "meta", "title", "link", "body", "header",  "nav",     "h1",      "h2",
    "p",     "main",  "ul",   "li",    "span", "a",    "pre",     "article", "section", "table",
    "thead", "tbody", "tr",   "th",    "td",   "br",   "details", "summary"};

// An attribute value we could have written: the site's own addresses, links of the texts,
// fixed values.
bool allowed_attribute(const std::string& name, const std::string& value) {
    static const std::regex href(
        R"((\.\./){0,2}(([a-z0-9-]+/){0,2}[a-z0-9-]+\.html)?(#(m-[0-9-]+(-[0-9a-f]{8})?|k-[0-9a-f]{12}|v-\d+))?)"
        R"(|(\.\./){0,2}style\.css|https?://([-A-Za-z0-9._~:/?#@!$*+,;=%()]|&amp;)+)");
    static const std::regex classes(R"([a-z0-9 -]+)");
    static const std::regex id(R"(m-[0-9-]+(-[0-9a-f]{8})?|k-[0-9a-f]{12}|v-\d+)");
    static const std::set<std::string> fixed = {"en",
                                                "utf-8",
                                                "Content-Security-Policy",
                                                "default-src 'none'; style-src 'self'",
                                                "viewport",
                                                "width=device-width, initial-scale=1",
                                                "generator",
                                                "pakview-export",
                                                "stylesheet",
                                                "prev",
                                                "next",
                                                "nofollow noopener noreferrer"};
    if (name == "href") {
        return !value.empty() && std::regex_match(value, href);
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

// Every file of the site has a name of ours, whatever the packets held.
void expect_only_our_names(const fs::path& site) {
    static const std::regex page(R"(([a-z0-9-]+/){0,3}[a-z0-9-]+\.html|style\.css|archive\.sqlite|)"
                                 R"(\.pakview-export-html|[a-z0-9-]+(/[a-z0-9-]+){0,2})");
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        std::string name = fs::relative(entry.path(), site).string();
        EXPECT_TRUE(std::regex_match(name, page)) << name;
        EXPECT_FALSE(entry.is_symlink()) << name;
    }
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
        SCOPED_TRACE(v);
        temp_dir dir;
        made_packet other = hostile_packet(v);
        other.facts.packet = "other";
        other.facts.bbs_id = "OTHER";
        add_to_site(dir / "site", {hostile_packet(v), other});
        expect_only_our_names(dir / "site");
        std::map<std::string, std::string> pages = site_pages(dir / "site");
        // The index, the style, two boards, two months and two files of each.
        EXPECT_EQ(pages.size(), 12u);
        for (const auto& [name, page] : pages) {
            if (name == "style.css") {
                continue;
            }
            SCOPED_TRACE(name);
            expect_only_our_markup(page, name);
            EXPECT_EQ(page.find("<script"), std::string::npos);
        }
        // Shown, not lost: the subject is on a month's page as text.
        std::string shown;
        append_field_html(shown, v);
        bool found = false;
        for (const auto& [name, page] : pages) {
            found =
                found || (name.ends_with("2024-01.html") && page.find(shown) != std::string::npos);
        }
        EXPECT_TRUE(found);
    }
}

// Board ids, names and conference numbers from packets never make a path: the site's names
// come from the board key only when it is plain, and from numbers otherwise.
TEST(html_hostile_test, hostile_board_ids_and_names_give_names_of_ours) {
    temp_dir root;
    std::vector<made_packet> packets;
    for (const hostile_name& h : hostile_names()) {
        made_packet p;
        p.facts.packet = h.name;
        p.facts.bbs_id = h.name;
        p.facts.bbs_name = h.name;
        p.facts.conferences = {{-3, h.name}, {0, h.name}};
        message m;
        m.conference = -3;
        m.conference_name = h.name;
        m.from = h.name;
        m.subject = h.name;
        m.text = h.name;
        m.number = 1;
        m.offset = 128;
        p.messages.push_back(m);
        m.conference = 0;
        m.offset = 256;
        p.messages.push_back(m);
        m.conference.reset();
        m.number.reset();
        m.offset = 384;
        p.messages.push_back(m);
        packets.push_back(p);
    }
    add_to_site(root / "site", packets);
    expect_only_our_names(root / "site");
    for (const auto& [name, page] : site_pages(root / "site")) {
        if (name != "style.css") {
            expect_only_our_markup(page, name);
        }
    }
    EXPECT_EQ(list_tree(root.path).find(".."), std::string::npos);
}

// A key that is a plain name is the board's directory as it stands; one that could be taken
// for another's, or is not plain, gets a hashed name.
TEST(html_hostile_test, board_directories) {
    struct {
        std::string key;
        std::string directory; // "" for a hashed one
    } cases[] = {{"SAMPLE", "sample"},
                 {"DOVE-NET", "dove-net"},
                 {"X0123456789ABCDEF", "x0123456789abcdef"},
                 {"X-1", ""},
                 {"A/B", ""},
                 {"..", ""},
                 {"", ""},
                 {"\xC3\x89T\xC3\x89", ""},
                 {"A B", ""}};
    std::set<std::string> hashed;
    for (const auto& c : cases) {
        std::string directory = board_directory(c.key);
        if (c.directory.empty()) {
            EXPECT_TRUE(std::regex_match(directory, std::regex("x-[0-9a-f]{16}"))) << c.key;
            hashed.insert(directory);
        } else {
            EXPECT_EQ(directory, c.directory);
        }
    }
    EXPECT_EQ(hashed.size(), 6u);
    EXPECT_EQ(month_page("2024-01"), "2024-01.html");
    EXPECT_EQ(month_page(""), "undated.html");
    EXPECT_TRUE(std::regex_match(month_page("../../x"), std::regex("x-[0-9a-f]{16}\\.html")));
    EXPECT_EQ(conference_directory(-3), "-3");
    EXPECT_EQ(conference_directory(std::nullopt), "none");
}

} // namespace
