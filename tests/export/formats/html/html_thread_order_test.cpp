/*
 * Checks how messages are arranged into threads, first on bare entries and then on finished pages.
 * A table of cases goes through places(), which turns short descriptions into thread_entry values,
 * calls thread_order and writes the result as text to compare. A separate test orders a chain of
 * 100000 replies. The last test writes a whole site and reads order, depth and reply links from
 * the html.
 */
#include "export/formats/html/thread_order.h"
#include "html_site.h"
#include "packet_dates.h"

#include <gtest/gtest.h>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

using namespace exporter;

namespace {

// One message as a case describes it. The cases fill the fields by position and leave off the
// tail, so {4} is a message at offset 4 with no id, reply, date, number or reference.
struct made_entry {
    uint64_t offset;
    std::string id = "";
    std::string reply = "";
    std::string date = "";
    int64_t number = NO_NUMBER;
    int64_t reference = 0;
};

struct order_case {
    const char* name;
    std::vector<made_entry> entries;
    // "3.0 1.0 2.1" means offsets 3 and 1 are roots and offset 2 is a reply one level below 1.
    std::string order; // "offset.depth" of each place, in page order
};

// GoogleTest finds this by the argument's type and prints the name in failure messages instead of
// the bytes of the struct.
void PrintTo(const order_case& c, std::ostream* os) {
    *os << c.name;
}

std::string places(const std::vector<made_entry>& made) {
    std::vector<thread_entry> entries;
    for (const made_entry& m : made) {
        thread_entry e;
        e.offset = m.offset;
        // An absent id or reply becomes 0 rather than the hash of an empty string, so two messages
        // without ids are not tied together.
        e.id_hash = m.id.empty() ? 0 : thread_hash(m.id);
        e.reply_hash = m.reply.empty() ? 0 : thread_hash(m.reply);
        e.date_key = date_key(m.date.empty() ? std::nullopt : std::optional(date_of(m.date)));
        e.number = m.number;
        e.reference = m.reference;
        entries.push_back(e);
    }
    std::string out;
    for (const thread_place& p : thread_order(entries)) {
        // p.entry is an index into entries, which was filled in step with made, so it finds the
        // description of the same message.
        const made_entry& m = made[p.entry];
        out += (out.empty() ? "" : " ") + std::to_string(m.offset) + "." + std::to_string(p.depth);
        // The text shows depth but not the parent, so a nested place without one is caught here.
        if (p.depth > 0) {
            EXPECT_NE(p.parent, NO_PARENT) << m.offset;
        }
    }
    return out;
}

// In the case loop_broken_at_its_lowest_offset, 7 answers 6, 6 answers 5 and 5 answers 7. Offset 5
// becomes the root, 6 goes under it, 7 under 6, and 8, which also answers 5, follows at depth 1:
// "5.0 6.1 7.2 8.1". In the zone case, 11:00+01:00 is 10:00 in UTC and so comes before 10:30Z.
std::vector<order_case> order_cases() {
    return {
        {"roots_by_date_then_offset",
         {{1, "", "", "2024-01-02T10:00"},
          {2, "", "", "2024-01-01T10:00"},
          {3, "", "", "2024-01-01T10:00"},
          {4}},
         "2.0 3.0 1.0 4.0"},
        {"zone_counts_in_the_date_order",
         {{1, "", "", "2024-01-01T10:30:00Z"}, {2, "", "", "2024-01-01T11:00:00+01:00"}},
         "2.0 1.0"},
        {"malformed_date_sorts_as_undated",
         {{1, "", "", "2024-13-01T10:00"},
          {2, "", "", "1999-01-01T00:00"},
          {3, "", "", "2024-01-01T24:00"}},
         "2.0 1.0 3.0"},
        {"reply_by_message_id_under_its_parent_even_when_earlier",
         {{1, "<a@x>", "", "2024-01-02T00:00"},
          {2, "<b@x>", "<a@x>", "2024-01-01T00:00"},
          {3, "", "", "2024-01-01T12:00"}},
         "3.0 1.0 2.1"},
        {"replies_to_one_message_by_date_and_nested_deeper",
         {{1, "<a@x>"},
          {2, "<b@x>", "<a@x>", "2024-01-03T00:00"},
          {3, "<c@x>", "<a@x>", "2024-01-02T00:00"},
          {4, "", "<c@x>"}},
         "1.0 3.1 4.2 2.1"},
        {"reference_number_when_no_message_id_answers",
         {{1, "", "", "", 100}, {2, "", "<gone@x>", "", 101, 100}, {3, "", "", "", 102, 101}},
         "1.0 2.1 3.2"},
        {"message_id_wins_over_the_reference",
         {{1, "<a@x>", "", "", 100}, {2, "", "", "", 101}, {3, "", "<a@x>", "", 102, 101}},
         "1.0 3.1 2.0"},
        {"shared_message_id_or_number_answered_by_the_lowest_offset",
         {{5, "<a@x>", "", "", 7},
          {3, "<a@x>", "", "", 7},
          {8, "", "<a@x>"},
          {9, "", "", "", 8, 7}},
         "3.0 8.1 9.1 5.0"},
        {"unknown_reference_and_self_reply_stay_roots",
         {{1, "<a@x>", "<a@x>", "", 5, 5}, {2, "", "", "", 6, 99}},
         "1.0 2.0"},
        {"loop_broken_at_its_lowest_offset",
         {{7, "<a@x>", "<c@x>"}, {5, "<b@x>", "<a@x>"}, {6, "<c@x>", "<b@x>"}, {8, "", "<b@x>"}},
         "5.0 6.1 7.2 8.1"},
        {"loop_by_references", {{2, "", "", "", 10, 11}, {1, "", "", "", 11, 10}}, "1.0 2.1"},
    };
}

class thread_order_test : public testing::TestWithParam<order_case> {};

TEST_P(thread_order_test, replies_under_their_parents_the_rest_by_date) {
    EXPECT_EQ(places(GetParam().entries), GetParam().order);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(threads, thread_order_test, testing::ValuesIn(order_cases()),
                         [](const testing::TestParamInfo<order_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(thread_order_chain_test, a_long_chain_of_replies_needs_no_deep_recursion) {
    std::vector<thread_entry> entries(100000);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].offset = i;
        entries[i].number = static_cast<int64_t>(i + 1);
        // Entry i has number i + 1 and refers to i, the number of the entry before it. Entry 0
        // refers to 0, which is no reference, and is the only root, so the last depth is 99999.
        entries[i].reference = static_cast<int64_t>(i);
    }
    std::vector<thread_place> order = thread_order(entries);
    ASSERT_EQ(order.size(), entries.size());
    EXPECT_EQ(order.back().depth, entries.size() - 1);
}

// The number also goes into the text, while the offset is what the page uses in the article's id.
message reply(uint64_t offset, int64_t conference, int64_t number, int64_t reference,
              const char* date) {
    message m;
    m.offset = offset;
    m.conference = conference;
    m.number = number;
    m.reference = reference;
    m.date = date_of(date);
    m.from = "Someone";
    m.to = "All";
    m.subject = "About it";
    m.text = "text of " + std::to_string(number);
    return m;
}

// The page follows the order, links each reply to its parent, and keeps each conference's
// threads to itself: a reference to a number of another conference is no reply there.
TEST(thread_page_test, conference_pages_nest_replies_and_keep_conferences_apart) {
    made_packet p;
    p.facts.packet = "DEMO.QWK";
    p.facts.bbs_name = "Demo Board";
    p.facts.conferences = {{1, "General"}, {2, "Trade"}};
    // Number 13 in conference 2 refers to 12, which exists only in conference 1. Number 14 is
    // dated between 10 and its reply 12, to show that a thread is not split by date.
    p.messages = {
        reply(128, 1, 10, 0, "1994-05-01T10:00"), reply(256, 2, 11, 0, "1994-05-01T09:00"),
        reply(384, 1, 12, 10, "1994-05-01T11:00"), reply(512, 2, 13, 12, "1994-05-01T12:00"),
        reply(640, 1, 14, 0, "1994-05-01T10:30")};
    temp_dir dir;
    write_site(dir.path, {p});

    std::string page = read_file(dir / "p0-c1.html");
    // Group 2 is the depth of a reply and group 3 the offset. The class of a root has no reply
    // part, so group 2 stays unmatched and is written as 0 below.
    std::regex article(R"re(<article class="message( reply d(\d))?" id="m-(\d+)">)re");
    std::string seen;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), article);
         it != std::sregex_iterator(); ++it) {
        seen += (*it)[3].str() + "." + ((*it)[2].matched ? (*it)[2].str() : "0") + " ";
    }
    // Offset 384, from 11:00, comes before 640, from 10:30, because it stays with its parent 128,
    // whose 10:00 places the thread.
    EXPECT_EQ(seen, "128.0 384.1 640.0 ");
    EXPECT_NE(
        page.find("<p class=\"reply-to\">\xE2\x86\xB3 reply to <a href=\"#m-128\">No. 10</a>"),
        std::string::npos);

    std::string trade = read_file(dir / "p0-c2.html");
    // The article has the class of a root, yet the page still names the number it answers, as
    // plain text without a link.
    EXPECT_NE(trade.find("<article class=\"message\" id=\"m-512\">\n<p class=\"reply-to\">"
                         "\xE2\x86\xB3 reply to No. 12, not on this page</p>"),
              std::string::npos);
}

} // namespace
