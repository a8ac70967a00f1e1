/*
 * Builds html sites in temporary directories and checks them from outside: each of 3000 messages
 * must land once and whole on its conference's page, a directory must count as a site only by a
 * genuine mark, and removing a site must spare what a site does not write. The first test goes
 * through write_site, then reads the pages back and counts numbered marks in them. The other two
 * lay out entries by hand and call the functions that recognise, list and remove a site's files.
 */
#include "html_site.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace exporter;

namespace {

// The numbers N of the marks `<start N>` on the page, in page order.
std::vector<size_t> marks(const std::string& page, const std::string& mark) {
    std::vector<size_t> found;
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        // stoul stops at the first character that is not a digit, so "1500&gt;" gives 1500. The
        // limit of 12 keeps each step from copying the rest of a page that holds megabytes.
        found.push_back(std::stoul(page.substr(at + mark.size(), 12)));
    }
    return found;
}

// The spool gives back each message whole, whether the conferences come one after another or
// interleaved, and whether a message is far larger than the spool's read-ahead.
TEST(html_packet_pages_test, every_message_reaches_its_page_once_and_whole) {
    for (bool interleaved : {false, true}) {
        made_packet p;
        p.facts.conferences = {{1, "One"}, {2, "Two"}, {3, "Three"}};
        const size_t count = 3000;
        for (size_t i = 0; i < count; ++i) {
            message m;
            m.offset = 128 * (i + 1);
            // In runs, integer division gives 1000 messages to each conference: 999 goes to 1,
            // 1000 to 2 and 2999 to 3. Interleaved, two neighbours are never in the same
            // conference.
            m.conference = interleaved ? int64_t(1 + i % 3) : int64_t(1 + i * 3 / count);
            m.number = int64_t(i);
            // Message 5 refers to 4, message 9 to 8 and so on. In runs such a pair shares a
            // conference; interleaved it never does.
            m.reference = i % 4 == 1 ? int64_t(i - 1) : 0;
            m.from = "From " + std::to_string(i);
            m.text = "<start " + std::to_string(i) + ">";
            if (i == 1500) {
                m.text += std::string(3 << 20, 'x');
            }
            m.text += "<end " + std::to_string(i) + ">";
            p.messages.push_back(m);
        }
        temp_dir dir;
        write_site(dir.path, {p});
        std::string pages[] = {read_file(dir / "p0-c1.html"), read_file(dir / "p0-c2.html"),
                               read_file(dir / "p0-c3.html")};
        std::vector<int> starts(count, 0);
        std::vector<int> ends(count, 0);
        for (size_t c = 0; c < 3; ++c) {
            // The page holds the text escaped, so the `<` of a mark is looked for as `&lt;`.
            for (size_t i : marks(pages[c], "&lt;start ")) {
                // at() throws for a number that no message has, before that number can index
                // starts.
                ASSERT_EQ(*p.messages.at(i).conference, int64_t(c + 1)) << i;
                ++starts[i];
            }
            for (size_t i : marks(pages[c], "&lt;end ")) {
                ++ends[i];
            }
        }
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(starts[i], 1) << i << (interleaved ? " interleaved" : "");
            ASSERT_EQ(ends[i], 1) << i;
        }
        // Message 1500 is in conference 2 in runs and in conference 1 interleaved, so its page is
        // picked by its own conference.
        const std::string& large = pages[*p.messages[1500].conference - 1];
        size_t start = large.find("&lt;start 1500&gt;");
        // The end mark must begin 18 + 3145728 bytes after the start mark begins. A lost or
        // repeated piece of the filling changes that distance, even where both marks are present.
        EXPECT_EQ(large.find("&lt;end 1500&gt;") - start,
                  std::string("&lt;start 1500&gt;").size() + (size_t{3} << 20));
        EXPECT_NE(large.find("From 1500</li>"), std::string::npos);
    }
}

} // namespace

namespace {

// A later run may replace a site of ours, so only our own mark may make a directory one.
TEST(html_site_mark_test, only_our_mark_makes_a_directory_a_site) {
    temp_dir dir;
    for (const char* name : {"ours", "empty", "other", "link", "directory"}) {
        fs::create_directory(dir / name);
    }
    {
        open_directory ours(dir / "ours");
        write_html_site_mark(ours.fd);
    }
    write_file(dir / "other" / std::string(SITE_MARK), "something else\n");
    // The link leads to a genuine mark, so its content alone cannot tell this directory from
    // "ours".
    fs::create_symlink(dir / "ours" / std::string(SITE_MARK),
                       dir / "link" / std::string(SITE_MARK));
    fs::create_directory(dir / "directory" / std::string(SITE_MARK));
    for (const char* name : {"ours", "empty", "other", "link", "directory"}) {
        open_directory d(dir / name);
        EXPECT_EQ(is_html_site(d.fd), std::string(name) == "ours") << name;
    }
}

// A site is replaced by removing what a site writes, and that alone: a file of the user's, a
// directory or a link under a page's name, a page name with something more, all stay.
TEST(html_site_mark_test, removing_a_site_removes_only_what_a_site_writes) {
    temp_dir dir;
    fs::path site = dir / "site";
    fs::create_directory(site);
    const std::vector<std::string> own = {"index.html", "style.css",    ".pakview-export-html",
                                          "p0-c1.html", "p12-c-7.html", "p3-none.html",
                                          "p0-c0.html"};
    // Apart from notes.txt, each name comes close to a page's name and misses it in one way: a
    // longer ending, a missing number, a letter for a digit, capitals or no dash.
    const std::vector<std::string> foreign = {"notes.txt",  "p0-c1.html.bak", "p-c1.html",
                                              "p1-c.html",  "p1-cx.html",     "p1-none2.html",
                                              "P1-C2.HTML", "p1c2.html"};
    for (const std::string& name : own) {
        write_file(site / name, "page");
    }
    {
        open_directory d(site);
        std::string found;
        // The return value tells whether the directory could be read; an empty name tells that
        // nothing foreign is in it.
        ASSERT_TRUE(find_foreign_entry(d.fd, found));
        EXPECT_EQ(found, "");
    }
    for (const std::string& name : foreign) {
        write_file(site / name, "the user's");
        open_directory d(site);
        std::string found;
        ASSERT_TRUE(find_foreign_entry(d.fd, found));
        EXPECT_EQ(found, name);
        // Only one foreign entry may be present at a time. Directory order is not fixed, so with
        // two of them either name could be reported.
        fs::remove(site / name);
    }
    fs::create_directory(site / "p5-c5.html");
    fs::create_symlink(dir / "elsewhere", site / "p6-c6.html");
    for (const std::string& name : foreign) {
        write_file(site / name, "the user's");
    }
    // The result is false because entries remain, yet the site's own files must be gone by then,
    // as the listing below shows.
    EXPECT_FALSE(remove_site(site.string()));
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(site)) {
        listed.push_back(entry.path().filename().string());
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = foreign;
    expected.push_back("p5-c5.html");
    expected.push_back("p6-c6.html");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    fs::path whole = dir / "whole";
    fs::create_directory(whole);
    for (const std::string& name : own) {
        write_file(whole / name, "page");
    }
    // With nothing foreign inside, the directory itself goes too.
    EXPECT_TRUE(remove_site(whole.string()));
    EXPECT_FALSE(fs::exists(whole));
}

} // namespace
