/*
 * Turns one packet into html pages in two passes. As messages arrive, their strings and marks go
 * to the spool, while a fixed-size record of each stays in memory with its threading data and its
 * end in the spool. finish() then sorts the conferences, groups the record indexes by conference
 * and writes a page for each conference that has messages, reading them back from the spool in
 * thread order. on_packet has to come before on_message so that listed conferences get their slots
 * first, and finish() comes last because its sort changes what a slot's position means.
 */
#include "packet_pages.h"

#include "../decimal.h"
#include "bbs_text.h"
#include "export/reader/iso_date.h"
#include "page_frame.h"
#include "site_files.h"
#include "spool.h"
#include "thread_order.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace exporter {

namespace {

// Replies deeper than this are indented no further, so a long chain stays readable.
constexpr uint32_t MAX_INDENT = 8;
// Caps what on_packet reserves on the strength of the packet's stated count: 4,194,304 records of
// 64 bytes, 256 MiB. A larger packet still works, as the vector grows past this by itself.
constexpr size_t MAX_RESERVE = size_t{1} << 22;

// All that is kept of a message until its page is written.
struct record {
    thread_entry entry;
    uint64_t spool_end = 0; // its article ends here in the spool, and begins where the last ended
    // Index into state::conferences in order of arrival; once finish() has sorted the slots, it
    // has to be translated through `moved`.
    uint32_t conference = 0;
};
static_assert(sizeof(record) == 64, "a packet of 200,000 messages keeps 12.8 MB of records");

struct conference_slot {
    // Empty for messages that carry no conference number; they all share one slot.
    std::optional<int64_t> number;
    std::string name;
    bool listed = false; // in CONTROL.DAT's list
    uint64_t messages = 0;
};

// Leaves the list item open: the caller appends the value and then the closing tag.
void append_label(std::string& out, const char* label) {
    out.append("<li><span class=\"label\">");
    out.append(label);
    out.append("</span> ");
}

// Shows "2001-05-06T07:08" as "2001-05-06 07:08". A date of ten characters or fewer, or with
// something else at index 10, is shown as it came.
void append_date(std::string& out, std::string_view date) {
    std::string shown(date);
    if (shown.size() > 10 && shown[10] == 'T') {
        shown[10] = ' ';
    }
    append_field_html(out, shown);
}

// A message as the spool holds it until its page is written: the lengths of its strings and
// its marks, then the strings. Kept as the reader gave it, so that the spool is no larger than
// the texts and each message is drawn once, straight into its page.
struct spooled_message {
    std::string_view from, to, subject, date, text;
    bool has_date = false;
    bool is_private = false;
    bool is_deleted = false;
};

// Five lengths of 8 bytes and one byte of marks make 41, so the marks are at byte 40 and the
// strings start at byte 41.
constexpr size_t SPOOL_HEADER = 5 * sizeof(uint64_t) + 1;
enum : uint8_t { HAS_DATE = 1, IS_PRIVATE = 2, IS_DELETED = 4 };

void append_spooled(std::string& out, const message& m) {
    // Declared out here because a temporary iso_date would be gone before the loops below use
    // `date`.
    std::optional<iso_date> iso;
    std::string_view date = m.date ? iso.emplace(*m.date).text() : std::string_view();
    std::string_view strings[] = {m.from, m.to, m.subject, date, m.text};
    for (std::string_view part : strings) {
        // Written as raw bytes in the machine's own order, which is enough because the same job
        // reads them back.
        uint64_t length = part.size();
        out.append(reinterpret_cast<const char*>(&length), sizeof length);
    }
    out.push_back(static_cast<char>((m.date ? HAS_DATE : 0) | (m.is_private ? IS_PRIVATE : 0) |
                                    (m.is_deleted ? IS_DELETED : 0)));
    for (std::string_view part : strings) {
        out.append(part);
    }
}

// Reads back what append_spooled wrote; false when `record` does not hold it whole.
bool read_spooled(std::string_view record, spooled_message& m) {
    if (record.size() < SPOOL_HEADER) {
        return false;
    }
    std::string_view* strings[] = {&m.from, &m.to, &m.subject, &m.date, &m.text};
    size_t at = SPOOL_HEADER;
    for (size_t i = 0; i < std::size(strings); ++i) {
        uint64_t length;
        // Copied out because a record can begin at any byte of the spool, so its lengths need not
        // be aligned for a uint64_t.
        std::memcpy(&length, record.data() + i * sizeof length, sizeof length);
        // `at` never exceeds the record's size, so the subtraction cannot wrap, whereas `at +
        // length` could with a huge length.
        if (length > record.size() - at) {
            return false;
        }
        *strings[i] = record.substr(at, length);
        at += length;
    }
    auto flags = static_cast<uint8_t>(record[SPOOL_HEADER - 1]);
    m.has_date = (flags & HAS_DATE) != 0;
    m.is_private = (flags & IS_PRIVATE) != 0;
    m.is_deleted = (flags & IS_DELETED) != 0;
    return at == record.size();
}

// The article's content but for its opening tag and reply line, which need the thread order.
void append_article_body(std::string& out, const thread_entry& e, const spooled_message& m) {
    out.append("<h2 class=\"subject\"><a href=\"#m-");
    append_decimal(out, e.offset);
    out.append("\">");
    if (m.subject.empty()) {
        out.append("<span class=\"none\">(no subject)</span>");
    } else {
        append_field_html(out, m.subject);
    }
    out.append("</a></h2>\n<ul class=\"fields\">");
    append_label(out, "From");
    append_field_html(out, m.from);
    out.append("</li>");
    append_label(out, "To");
    append_field_html(out, m.to);
    out.append("</li>");
    if (m.has_date) {
        append_label(out, "Date");
        append_date(out, m.date);
        out.append("</li>");
    }
    if (e.number != NO_NUMBER) {
        append_label(out, "No.");
        append_decimal(out, e.number);
        out.append("</li>");
    }
    if (m.is_private) {
        out.append("<li class=\"mark\">Private</li>");
    }
    if (m.is_deleted) {
        out.append("<li class=\"mark\">Deleted</li>");
    }
    out.append("</ul>\n");
    if (m.text.empty()) {
        out.append("<p class=\"empty\">(no text)</p>\n");
        return;
    }
    // The parser drops one line end right after <pre>: this one, never the text's own.
    out.append("<pre class=\"text\">\n");
    append_bbs_text_html(out, m.text);
    out.append("</pre>\n");
}

// `marked` wraps the number in a span for the heading; the page title needs it false, since a
// title element shows tags as text. Number 12 named General gives "12 General", and a slot with
// neither number nor name gives "Messages".
void append_conference_title(std::string& out, const conference_slot& c, bool marked) {
    if (c.number) {
        out.append(marked ? "<span class=\"number\">" : "");
        append_decimal(out, *c.number);
        out.append(marked ? "</span> " : " ");
    }
    if (!c.name.empty()) {
        append_field_html(out, c.name);
    } else if (!c.number) {
        out.append("Messages");
    }
}

// Falls back on the packet's own name when the board's is empty, so the title and heading do not
// end in a blank.
void append_board(std::string& out, const packet_facts& facts) {
    append_field_html(out, facts.bbs_name.empty() ? facts.packet : facts.bbs_name);
}

} // namespace

struct html_packet_pages::state {
    int site_fd;
    size_t index;
    spool texts;
    std::vector<record> records;
    std::vector<conference_slot> conferences;
    // Conference number to slot index as first assigned; finish() sorts `conferences` but leaves
    // these values alone, and relies on that to build `moved`.
    std::map<std::optional<int64_t>, uint32_t> conference_of;
    std::vector<std::string> pages; // written so far, removed should the job fail
    bool finished = false;

    state(int site, int spool_directory, size_t i)
        : site_fd(site), index(i), texts(spool_directory) {}

    // The first call for a number decides its name and `listed`; later calls only find the slot.
    // That is why a message in a listed conference leaves the list's name in place. The new index
    // is the vector's size before the push, so the map and the vector must grow together.
    uint32_t slot(const std::optional<int64_t>& number, const std::string& name, bool listed) {
        auto [it, added] =
            conference_of.try_emplace(number, static_cast<uint32_t>(conferences.size()));
        if (added) {
            conferences.push_back({number, name, listed, 0});
        }
        return it->second;
    }

    void write_page(const packet_facts& facts, uint32_t conference,
                    std::span<const uint32_t> members);
};

html_packet_pages::html_packet_pages(int site_fd, int spool_directory_fd, size_t index)
    : state_(std::make_unique<state>(site_fd, spool_directory_fd, index)) {}

html_packet_pages::~html_packet_pages() {
    // Still false if finish() threw or was never called. Failures to unlink are ignored, as a
    // destructor has no way to report them.
    if (!state_->finished) {
        for (const std::string& page : state_->pages) {
            unlinkat(state_->site_fd, page.c_str(), 0);
        }
    }
}

void html_packet_pages::on_packet(const packet_facts& facts) {
    for (const conference_name& c : facts.conferences) {
        state_->slot(c.number, c.name, true);
    }
    state_->records.reserve(std::min<uint64_t>(facts.messages, MAX_RESERVE));
}

void html_packet_pages::on_message(const packet_facts&, const message& m) {
    state& s = *state_;
    // Record indexes are 32-bit and NO_PARENT is reserved to mean none, so no record may have that
    // index. Checked before anything is spooled or counted.
    if (s.records.size() >= NO_PARENT) {
        throw std::system_error(std::make_error_code(std::errc::value_too_large),
                                "too many messages for one packet's pages");
    }
    record r;
    r.entry.offset = m.offset;
    // 0 stands for a missing id, here and in reply_hash.
    r.entry.id_hash = m.message_id ? thread_hash(*m.message_id) : 0;
    r.entry.reply_hash = m.in_reply_to ? thread_hash(*m.in_reply_to) : 0;
    r.entry.date_key = date_key(m.date);
    r.entry.number = m.number.value_or(NO_NUMBER);
    r.entry.reference = m.reference;
    r.conference = s.slot(m.conference, m.conference_name, false);
    // finish() uses this count as the length of the conference's run in `members`, so it must go
    // up exactly once for each record pushed.
    ++s.conferences[r.conference].messages;
    append_spooled(s.texts.buffer(), m);
    // Taken right after the append, so it is this message's end. Records must be pushed in the
    // order their texts are spooled, because each one's start is read from the record before it.
    r.spool_end = s.texts.appended();
    s.records.push_back(r);
}

// `conference` is the position after finish()'s sort, and `members` holds that conference's record
// indexes in file order.
void html_packet_pages::state::write_page(const packet_facts& facts, uint32_t conference,
                                          std::span<const uint32_t> members) {
    const conference_slot& c = conferences[conference];
    std::string name = conference_page_name(index, c.number);
    site_file page(site_fd, name);
    // Noted only once the file has been created: had creation failed because the name was taken,
    // the destructor must not remove the file that was already there.
    pages.push_back(name);
    std::string& out = page.buffer();

    std::string title;
    append_conference_title(title, c, false);
    title.append(" \xE2\x80\x93 ");
    append_board(title, facts);
    append_page_start(out, title);
    out.append("<header class=\"page\">\n<nav><a href=\"index.html\">All packets</a></nav>\n"
               "<h1>");
    append_conference_title(out, c, true);
    out.append("</h1>\n<p class=\"about\">");
    append_board(out, facts);
    out.append(" \xC2\xB7 ");
    append_field_html(out, facts.packet);
    out.append(" \xC2\xB7 ");
    append_decimal(out, c.messages);
    out.append(c.messages == 1 ? " message" : " messages");
    out.append("</p>\n</header>\n<main>\n");

    std::vector<thread_entry> entries;
    entries.reserve(members.size());
    // Copied so that the entries are contiguous and in the order of `members`; an index in `order`
    // is therefore an index into `members`, not into `records`.
    for (uint32_t m : members) {
        entries.push_back(records[m].entry);
    }
    std::vector<thread_place> order = thread_order(entries);
    entries = {};

    for (const thread_place& place : order) {
        // Two steps: with members {4, 9, 12}, place.entry 1 means record 9. The parent's index
        // below is translated the same way.
        uint32_t at = members[place.entry];
        const record& r = records[at];
        out.append("<article class=\"message");
        if (place.depth > 0) {
            out.append(" reply d");
            // Depth 3 gives the class "d3", and depth 11 gives "d8".
            append_decimal(out, uint64_t{std::min(place.depth, MAX_INDENT)});
        }
        out.append("\" id=\"m-");
        append_decimal(out, r.entry.offset);
        out.append("\">\n");
        // A parent found on this page gets a link. Failing that, a nonzero reference is shown as a
        // bare number, and a message with neither gets no reply line.
        if (place.parent != NO_PARENT) {
            const thread_entry& parent = records[members[place.parent]].entry;
            out.append("<p class=\"reply-to\">\xE2\x86\xB3 reply to <a href=\"#m-");
            append_decimal(out, parent.offset);
            out.append("\">");
            if (parent.number != NO_NUMBER) {
                out.append("No. ");
                append_decimal(out, parent.number);
            } else {
                out.append("the message above");
            }
            out.append("</a></p>\n");
        } else if (r.entry.reference != 0) {
            out.append("<p class=\"reply-to\">\xE2\x86\xB3 reply to No. ");
            append_decimal(out, r.entry.reference);
            out.append(", not on this page</p>\n");
        }
        // The record before it in file order, which may belong to another conference: record 9
        // begins where record 8 ends, whichever page record 8 is on.
        uint64_t begin = at == 0 ? 0 : records[at - 1].spool_end;
        spooled_message m;
        if (!read_spooled(texts.read(begin, r.spool_end), m)) {
            throw std::system_error(std::make_error_code(std::errc::io_error),
                                    "the spool file does not read back as written");
        }
        append_article_body(out, r.entry, m);
        out.append("</article>\n");
        // Called after each article so that the buffer holds at most about WRITE_SIZE plus one
        // article, however long the page is.
        page.written();
    }
    out.append("</main>\n");
    append_page_end(out);
    // Needed for the last bytes: the destructor closes the file without writing the buffer out and
    // reports nothing.
    page.close();
}

html_packet_summary html_packet_pages::finish(const packet_facts& facts) {
    state& s = *state_;
    // Conferences the list does not name come after it, by number.
    std::stable_sort(s.conferences.begin(), s.conferences.end(),
                     [](const conference_slot& a, const conference_slot& b) {
                         // Two listed conferences compare equal, so the stable sort keeps them in
                         // the packet's order. Among the others numbers ascend and the slot
                         // without a number goes last: listed 5 and 2, then unlisted 40, none and
                         // 7, become 5, 2, 7, 40, none.
                         if (a.listed != b.listed) {
                             return a.listed;
                         }
                         return !a.listed && a.number && (!b.number || *a.number < *b.number);
                     });
    std::vector<uint32_t> moved(s.conferences.size());
    for (uint32_t i = 0; i < s.conferences.size(); ++i) {
        // Maps a slot's old index to its new one; in the example above, 7 moves from 4 to 2, so
        // moved[4] is 2. Each number was entered by slot(), so the lookup inserts nothing.
        moved[s.conference_of[s.conferences[i].number]] = i;
    }

    // The messages of each conference, in file order, one run after another.
    std::vector<uint64_t> start(s.conferences.size() + 1, 0);
    for (const record& r : s.records) {
        // Counts go one place higher so that the running sum turns them into starts: counts 2, 0,
        // 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
        ++start[moved[r.conference] + 1];
    }
    for (size_t i = 1; i < start.size(); ++i) {
        start[i] += start[i - 1];
    }
    std::vector<uint32_t> members(s.records.size());
    {
        // A copy to advance, because `start` is needed unchanged for the spans below. Filling in
        // record order keeps each run in file order.
        std::vector<uint64_t> next(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < s.records.size(); ++i) {
            members[next[moved[s.records[i].conference]]++] = i;
        }
    }

    html_packet_summary summary;
    summary.index = s.index;
    summary.packet = facts.packet;
    summary.reply = facts.reply;
    summary.bbs_name = facts.bbs_name;
    summary.bbs_id = facts.bbs_id;
    summary.location = facts.location;
    summary.sysop = facts.sysop;
    summary.date = facts.packed_at ? iso_date(*facts.packed_at).text() : facts.date_line;
    summary.user_name = facts.user_name;
    summary.messages = s.records.size();
    summary.votes_skipped = facts.votes_skipped;
    summary.damaged = facts.damaged;
    for (uint32_t c = 0; c < s.conferences.size(); ++c) {
        const conference_slot& slot = s.conferences[c];
        html_conference_summary conference{slot.number, slot.name, slot.messages, ""};
        // A conference without messages gets no file, but stays in the summary with an empty page
        // name.
        if (slot.messages > 0) {
            s.write_page(facts, c,
                         std::span<const uint32_t>(members).subspan(start[c], slot.messages));
            // write_page has just pushed this page's name.
            conference.page = s.pages.back();
        }
        summary.conferences.push_back(std::move(conference));
    }
    // Set only after the last page is closed; an exception before this makes the destructor remove
    // the pages already written.
    s.finished = true;
    return summary;
}

// Sets only the place, name and error; the other fields keep their defaults.
html_packet_summary failed_packet_summary(size_t index, std::string packet, std::string error) {
    html_packet_summary summary;
    summary.index = index;
    summary.packet = std::move(packet);
    summary.error = std::move(error);
    return summary;
}

} // namespace exporter
