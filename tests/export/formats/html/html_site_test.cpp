// The site as a view of its archive: what runs add, where messages are, how they link.
#include "html_site.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace exporter;

namespace {

message post(int64_t conference, int64_t number, const char* date, const std::string& text) {
    message m;
    m.offset = static_cast<uint64_t>(128 * number);
    m.conference = conference;
    m.conference_name = conference == 1 ? "General" : "Art";
    m.number = number;
    m.from = "Dana Caller";
    m.to = "All";
    m.subject = "Subject " + std::to_string(number);
    if (*date != '\0') {
        m.date = date_of(date);
    }
    m.text = text;
    return m;
}

made_packet board_packet(const std::string& id, const char* packed_at) {
    made_packet p;
    p.facts.packet = id + std::string(packed_at).substr(0, 10) + ".QWK";
    p.facts.bbs_name = "The " + id + " Board";
    p.facts.bbs_id = id;
    p.facts.location = "Springfield";
    p.facts.packed_at = date_of(packed_at);
    p.facts.conferences = {{1, "General"}, {2, "Art"}};
    return p;
}

// A week's packet of ALPHA.
made_packet packet_a() {
    made_packet a = board_packet("ALPHA", "2024-02-02T00:00");
    message first = post(1, 10, "2024-01-05T10:00", "The first message.");
    first.message_id = "<a1@alpha>";
    a.messages.push_back(first);
    message reply = post(1, 11, "2024-01-06T10:00", "A reply by number.");
    reply.reference = 10;
    a.messages.push_back(reply);
    a.messages.push_back(post(1, 12, "2024-02-01T10:00", "February."));
    a.messages.push_back(post(2, 5, "", "Undated art."));
    return a;
}

// The next week's: a reply to a message of A in a month of its own, the same reply again, a
// new month, and a reply to a message the archive never had.
made_packet packet_b() {
    made_packet b = board_packet("ALPHA", "2024-03-02T00:00");
    message answer = post(1, 13, "2024-02-03T10:00", "An answer to the first.");
    answer.in_reply_to = "<a1@alpha>";
    b.messages.push_back(answer);
    message march = post(1, 14, "2024-03-01T10:00", "March.");
    march.reference = 12;
    b.messages.push_back(march);
    message again = post(1, 11, "2024-01-06T10:00", "A reply by number.");
    again.reference = 10;
    b.messages.push_back(again);
    message lost = post(1, 15, "2024-03-02T10:00", "To a message long gone.");
    lost.reference = 999;
    b.messages.push_back(lost);
    return b;
}

// Another board, whose message answers one of ALPHA by its Message-ID.
made_packet packet_c() {
    made_packet c = board_packet("BETA", "2024-03-03T00:00");
    message across = post(1, 3, "2024-03-03T10:00", "Seen on another board.");
    across.in_reply_to = "<a1@alpha>";
    c.messages.push_back(across);
    return c;
}

std::set<std::string> ids_of(const std::string& page) {
    std::vector<std::string> ids = attribute_values(page, "id");
    return {ids.begin(), ids.end()};
}

// The article of `id` on `page`.
std::string article(const std::string& page, const std::string& id) {
    size_t begin = page.find("id=\"" + id + "\"");
    if (begin == std::string::npos) {
        return "";
    }
    return page.substr(begin, page.find("</article>", begin) - begin);
}

// Every link of the site leads to a page of it, and every fragment to an id on that page;
// returns how many were followed.
size_t expect_every_link_resolves(const fs::path& site) {
    std::map<std::string, std::string> pages = site_pages(site);
    size_t followed = 0;
    for (const auto& [name, page] : pages) {
        if (!name.ends_with(".html")) {
            continue;
        }
        fs::path directory = fs::path(name).parent_path();
        for (const std::string& href : attribute_values(page, "href")) {
            if (href.starts_with("http://") || href.starts_with("https://")) {
                continue;
            }
            size_t hash = href.find('#');
            std::string file = href.substr(0, hash);
            std::string target =
                file.empty() ? name : (directory / file).lexically_normal().string();
            EXPECT_TRUE(pages.contains(target)) << name << ": " << href;
            if (hash != std::string::npos && pages.contains(target)) {
                EXPECT_TRUE(ids_of(pages[target]).contains(href.substr(hash + 1)))
                    << name << ": " << href;
            }
            ++followed;
        }
    }
    return followed;
}

// Two runs, A then B and C, give the site that one run over all three gives, page for page;
// what the first run wrote keeps its addresses.
TEST(html_site_test, runs_one_after_another_make_the_site_of_one_run) {
    temp_dir dir;
    add_to_site(dir / "weekly", {packet_a()});
    std::map<std::string, std::string> first = site_pages(dir / "weekly");
    add_to_site(dir / "weekly", {packet_b(), packet_c()});
    std::map<std::string, std::string> weekly = site_pages(dir / "weekly");
    add_to_site(dir / "once", {packet_a(), packet_b(), packet_c()});
    std::map<std::string, std::string> once = site_pages(dir / "once");
    EXPECT_EQ(weekly, once);
    std::set<std::string> names;
    for (const auto& [name, page] : once) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"index.html", "style.css", "alpha/index.html",
                                            "alpha/1/2024-01.html", "alpha/1/2024-02.html",
                                            "alpha/1/2024-03.html", "alpha/2/undated.html",
                                            "beta/index.html", "beta/1/2024-03.html"}));
    for (const auto& [name, page] : first) {
        for (const std::string& id : ids_of(page)) {
            EXPECT_TRUE(ids_of(weekly[name]).contains(id)) << name << "#" << id;
        }
    }
    EXPECT_GT(expect_every_link_resolves(dir / "weekly"), 40u);
}

// A packet stored again with fewer messages empties a month: its page goes, and the board's
// page and the index count what is left, as one run of what is left would.
TEST(html_site_test, a_month_emptied_by_a_packet_stored_again_leaves_the_counts) {
    made_packet beta = board_packet("BETA", "2024-03-03T00:00");
    beta.messages.push_back(post(1, 3, "2024-03-03T10:00", "Another board."));
    made_packet shrunk = packet_a();
    std::erase_if(shrunk.messages, [](const message& m) { return m.date && m.number != 12; });
    temp_dir dir;
    add_to_site(dir / "weekly", {packet_a(), beta});
    add_to_site(dir / "weekly", {shrunk});
    add_to_site(dir / "once", {shrunk, beta});
    std::map<std::string, std::string> weekly = site_pages(dir / "weekly");
    EXPECT_EQ(weekly, site_pages(dir / "once"));
    EXPECT_FALSE(weekly.contains("alpha/1/2024-01.html"));
    EXPECT_NE(weekly["index.html"].find("2 boards \xC2\xB7 3 messages"), std::string::npos)
        << weekly["index.html"];
    expect_every_link_resolves(dir / "weekly");
}

// A reply links to its parent wherever it is, and the parent to its replies; a parent the
// archive never had is named by its number, with no link.
TEST(html_site_test, replies_and_parents_link_both_ways) {
    temp_dir dir;
    add_to_site(dir / "site", {packet_a()});
    add_to_site(dir / "site", {packet_b(), packet_c()});
    std::map<std::string, std::string> pages = site_pages(dir / "site");
    const std::string& january = pages["alpha/1/2024-01.html"];
    const std::string& february = pages["alpha/1/2024-02.html"];
    const std::string& march = pages["alpha/1/2024-03.html"];

    std::string answer = article(february, "m-13");
    EXPECT_NE(answer.find("reply to <a href=\"2024-01.html#m-10\">No. 10 by Dana Caller</a>"),
              std::string::npos)
        << answer;
    std::string first = article(january, "m-10");
    EXPECT_NE(first.find("href=\"#m-11\""), std::string::npos) << first;
    EXPECT_NE(first.find("href=\"2024-02.html#m-13\""), std::string::npos) << first;
    EXPECT_NE(first.find("href=\"../../beta/1/2024-03.html#m-3\""), std::string::npos) << first;
    EXPECT_NE(article(pages["beta/1/2024-03.html"], "m-3")
                  .find("href=\"../../alpha/1/2024-01.html#m-10\""),
              std::string::npos);

    std::string lost = article(march, "m-15");
    EXPECT_NE(lost.find("reply to No. 999, not in the archive"), std::string::npos) << lost;
    EXPECT_EQ(march.find("m-999"), std::string::npos);

    // The month lists its threads, and leads to the months either side.
    EXPECT_NE(february.find("<a href=\"2024-01.html\" rel=\"prev\">"), std::string::npos);
    EXPECT_NE(february.find("<a href=\"2024-03.html\" rel=\"next\">"), std::string::npos);
    EXPECT_EQ(january.find("rel=\"prev\""), std::string::npos);
    EXPECT_NE(february.find("<tr><td><a href=\"#m-13\">Subject 10</a></td><td>Dana Caller</td>"
                            "<td class=\"count\">3</td>"),
              std::string::npos)
        << february;
    EXPECT_NE(january.find("<article class=\"message reply d1\" id=\"m-11\">"), std::string::npos);
}

// A run rewrites the pages whose content it changed, and the index pages, no more (a board's
// page is rewritten with every packet of it).
TEST(html_site_test, a_run_writes_only_the_pages_it_changed) {
    temp_dir dir;
    site_pages_written fresh = add_to_site(dir / "site", {packet_a(), packet_b()});
    EXPECT_EQ(fresh.months, 4u);
    EXPECT_EQ(fresh.boards, 1u);
    made_packet art = board_packet("ALPHA", "2024-04-01T00:00");
    art.messages.push_back(post(2, 6, "", "More undated art."));
    site_pages_written added = add_to_site(dir / "site", {art});
    EXPECT_EQ(added.months, 1u);
    EXPECT_EQ(added.boards, 1u);
    site_pages_written again = add_to_site(dir / "site", {art});
    EXPECT_EQ(again.months, 0u);
    EXPECT_EQ(again.boards, 1u);
}

// Two messages of one number on one page (a board that was reset) and a message without one
// get ids of their own, which the links use.
TEST(html_site_test, messages_that_share_a_number_or_have_none_get_ids_of_their_own) {
    temp_dir dir;
    made_packet p = board_packet("ALPHA", "2024-02-02T00:00");
    p.messages.push_back(post(1, 20, "2024-01-05T10:00", "Before the reset."));
    message after = post(1, 20, "2024-01-25T10:00", "After the reset.");
    after.offset = 5000;
    p.messages.push_back(after);
    message unnumbered = post(1, 21, "2024-01-26T10:00", "No number.");
    unnumbered.number.reset();
    unnumbered.reference = 20;
    p.messages.push_back(unnumbered);
    add_to_site(dir / "site", {p});
    std::string page = site_pages(dir / "site")["alpha/1/2024-01.html"];
    std::vector<std::string> ids = attribute_values(page, "id");
    ASSERT_EQ(ids.size(), 3u) << page;
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 3u);
    size_t shared = 0;
    size_t own = 0;
    for (const std::string& id : ids) {
        shared += std::regex_match(id, std::regex("m-20-[0-9a-f]{8}")) ? 1 : 0;
        own += std::regex_match(id, std::regex("k-[0-9a-f]{12}")) ? 1 : 0;
    }
    EXPECT_EQ(shared, 2u);
    EXPECT_EQ(own, 1u);
    expect_every_link_resolves(dir / "site");
}

// What a board sends besides its messages is on its pages: the sysop, the screens, bulletins
// and new files (the latest of each with its date, the earlier ones linked), a message's
// attachments (listed, never linked), flowed text joined; a packet without messages still
// gives its board and conferences.
TEST(html_site_test, the_board_pages_show_what_the_board_sends) {
    temp_dir dir;
    made_packet older = board_packet("ALPHA", "2024-01-02T00:00");
    older.facts.sysop = "Mira Kestrel";
    older.facts.board_files = {{"BLT-1", board_file_kind::bulletin, "\x1b[1;33mOld news\x1b[0m"},
                               {"../../etc/passwd", board_file_kind::welcome, "Welcome <b>"}};
    message flowed = post(1, 30, "2024-01-05T10:00", "one two \nthree\n> quoted \n> on");
    flowed.flowed = true;
    flowed.attachments = {{"photo<1>.png", "image/png", 12345}, {std::nullopt, "text/html", 1}};
    older.messages.push_back(flowed);
    made_packet newer = board_packet("ALPHA", "2024-02-02T00:00");
    newer.facts.board_files = {{"BLT-1", board_file_kind::bulletin, "Fresh news"}};
    newer.facts.conferences.push_back({9, "Quiet"});
    newer.facts.messages_missing = true;
    add_to_site(dir / "site", {older});
    add_to_site(dir / "site", {newer});
    std::map<std::string, std::string> pages = site_pages(dir / "site");

    const std::string& board = pages["alpha/index.html"];
    EXPECT_NE(board.find("<span class=\"label\">Sysop</span> Mira Kestrel</li>"), std::string::npos)
        << board;
    EXPECT_NE(board.find("<li><span class=\"number\">9</span> Quiet</li>"), std::string::npos);
    std::vector<std::string> files;
    for (const auto& [name, page] : pages) {
        if (name.starts_with("alpha/files/")) {
            files.push_back(name);
        }
    }
    ASSERT_EQ(files.size(), 2u);
    std::string bulletin;
    for (const std::string& name : files) {
        EXPECT_TRUE(std::regex_match(name, std::regex("alpha/files/(bulletin|welcome)-[0-9a-f]{12}"
                                                      "\\.html")))
            << name;
        EXPECT_NE(board.find("href=\"" + name.substr(6) + "\""), std::string::npos) << name;
        if (name.find("bulletin") != std::string::npos) {
            bulletin = pages[name];
        }
    }
    EXPECT_LT(bulletin.find("Fresh news"), bulletin.find("Old news"));
    EXPECT_NE(bulletin.find("<a href=\"#v-1\">2024-01-02 00:00</a>"), std::string::npos)
        << bulletin;
    EXPECT_NE(bulletin.find("<span class=\"c11\">Old news</span>"), std::string::npos);
    EXPECT_NE(pages[files[1]].find("Welcome &lt;b&gt;"), std::string::npos);

    std::string message = article(pages["alpha/1/2024-01.html"], "m-30");
    EXPECT_NE(message.find("one two three\n&gt; quoted on</pre>"), std::string::npos) << message;
    EXPECT_NE(message.find("<li><span class=\"label\">Attachment</span> photo&lt;1&gt;.png "
                           "(image/png, 12345 bytes)</li>"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("<span class=\"none\">(no name)</span> (text/html, 1 byte)"),
              std::string::npos);
    expect_every_link_resolves(dir / "site");
}

} // namespace
