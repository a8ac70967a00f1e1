/*
 * Answers questions about an archive of messages kept in SQLite: its boards, conferences, months,
 * board files, which message answers which, and how a page of messages is laid out in threads. The
 * SQL sits in one set of statements, and methods bind, step and reset them, copying the rows out.
 * Threading rests on find_parent, which picks at most one parent; replies are then the candidates
 * whose parent is the message asked about, so climbing and descending agree. While answers are
 * remembered, parents, replies and thread starts are shared between calls through three maps,
 * which remember_answers empties. The method page fills those maps for a whole page first, then
 * walks down from the start of each thread.
 */
#include "archive_queries.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace exporter {

namespace {

using sqlite::statement;

// How messages are ordered wherever the archive lists them: by date (the undated last), then
// by number, then by the place of their copy, which no two messages share and which does not
// depend on the order the packets came in.
#define BY_DATE "date_utc IS NULL, date_utc, number, copy_sha256, copy_offset"

// The C++ twin of BY_DATE: the fields stand in the same order, and a change to one needs the same
// change in the other, or lists sorted here disagree with lists sorted by SQLite. An empty number
// sorts before any number, as NULL does in SQLite's ascending order.
struct order_key {
    // False sorts before true, which puts dated messages first, as `date_utc IS NULL` does in the
    // SQL.
    bool undated = true;
    std::string date_utc;
    std::optional<int64_t> number;
    std::string sha256;
    int64_t offset = 0;
    bool operator<(const order_key& other) const {
        return std::tie(undated, date_utc, number, sha256, offset) <
               std::tie(other.undated, other.date_utc, other.number, other.sha256, other.offset);
    }
};

// What SQLite's NOCASE takes for one name: ASCII letters in either case.
bool same_name(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Given both ends, std::equal also compares lengths, so "news" and "news1" differ instead of
    // matching on their first four letters.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

// An empty conference comes before any number, so a board's pages without a conference sort ahead
// of its others.
bool archive_page::operator<(const archive_page& other) const {
    return std::tie(board_id, conference, month) <
           std::tie(other.board_id, other.conference, other.month);
}

// Takes slots 1 to 3, so a statement used with it must number board, conference and month as ?1,
// ?2 and ?3. Its SQL must also match a missing conference by `IS` or through ifnull, since `=`
// does not hold between two NULLs.
void bind_page(sqlite::statement& q, const archive_page& page) {
    q.bind(1, page.board_id);
    q.bind(2, page.conference);
    q.bind(3, page.month);
}

// Readers fetch columns by position, so a changed select list needs the same change wherever that
// statement is stepped. The statements are shared by all calls on one archive_queries: a method
// must be done with one before it calls another method that uses the same one.
struct archive_queries::statements {
    explicit statements(const sqlite::connection& db)
        : about(db, "SELECT board_id, conference, number, reference, message_id, in_reply_to, "
                    "date_utc, month FROM messages WHERE id = ?1"),
          key(db, "SELECT date_utc, number, copy_sha256, copy_offset FROM messages WHERE id = ?1"),
          parent_same_board(db, "SELECT id FROM messages WHERE message_id = ?1 AND board_id = ?2 "
                                "AND id <> ?3 ORDER BY " BY_DATE " LIMIT 1"),
          parent_any_board(db, "SELECT m.id FROM messages m JOIN boards b ON b.id = m.board_id "
                               "WHERE m.message_id = ?1 AND m.id <> ?2 ORDER BY b.board_key, "
                               "m.date_utc IS NULL, m.date_utc, m.number, m.copy_sha256, "
                               "m.copy_offset LIMIT 1"),
          parent_by_number(db, "SELECT id, date_utc FROM messages WHERE board_id = ?1 AND "
                               "conference IS ?2 AND number = ?3 AND id <> ?4 ORDER BY " BY_DATE),
          replies_by_id(db, "SELECT id FROM messages WHERE in_reply_to = ?1"),
          replies_by_number(db, "SELECT id FROM messages WHERE board_id = ?1 AND conference IS ?2 "
                                "AND reference = ?3 AND reference <> 0"),
          boards(db, "SELECT b.id, b.board_key, b.bbs_name, b.bbs_id, b.location, "
                     "b.first_packed_at, b.last_packed_at, (SELECT count(*) FROM messages m "
                     "WHERE m.board_id = b.id), ifnull((SELECT p.sysop FROM packets p WHERE "
                     "p.board_id = b.id AND p.sysop <> '' ORDER BY p.packed_at DESC, p.sha256 "
                     "DESC LIMIT 1), '') FROM boards b ORDER BY b.board_key"),
          boards_uncounted(db, "SELECT b.id, b.board_key, b.bbs_name, b.bbs_id, b.location, "
                               "b.first_packed_at, b.last_packed_at, -1, ifnull((SELECT p.sysop "
                               "FROM packets p WHERE p.board_id = b.id AND p.sysop <> '' ORDER BY "
                               "p.packed_at DESC, p.sha256 DESC LIMIT 1), '') FROM boards b "
                               "ORDER BY b.board_key"),
          conferences(db, "SELECT c.number, c.name, count(m.id), min(m.date_utc), "
                          "max(m.date_utc) FROM conferences c LEFT JOIN messages m ON "
                          "m.board_id = c.board_id AND m.conference = c.number WHERE "
                          "c.board_id = ?1 GROUP BY c.number "
                          "UNION ALL SELECT NULL, '', count(*), min(date_utc), max(date_utc) "
                          "FROM messages WHERE board_id = ?1 AND conference IS NULL "
                          "HAVING count(*) > 0 ORDER BY 1"),
          months(db, "SELECT month, count(*) FROM messages WHERE board_id = ?1 AND conference IS "
                     "?2 GROUP BY month ORDER BY month = '', month"),
          page(db, "SELECT id, reference, in_reply_to, date_utc, number FROM messages WHERE "
                   "board_id = ?1 AND conference IS ?2 AND month = ?3 ORDER BY " BY_DATE),
          // What ask_replies would ask of each message of a page, for all of them at once.
          page_replies(db, "SELECT p.id, r.id FROM messages p JOIN messages r ON r.in_reply_to = "
                           "p.message_id WHERE p.board_id = ?1 AND p.conference IS ?2 AND "
                           "p.month = ?3 AND p.message_id IS NOT NULL UNION ALL SELECT p.id, "
                           "r.id FROM messages p JOIN messages r ON r.board_id = p.board_id AND "
                           "r.conference IS p.conference AND r.reference = p.number WHERE "
                           "p.board_id = ?1 AND p.conference IS ?2 AND p.month = ?3 AND "
                           "p.number <> 0 AND r.reference <> 0"),
          stale(db, "SELECT board_id, conference, month FROM stale_pages ORDER BY board_id, "
                    "conference, month"),
          clear(db, "DELETE FROM stale_pages WHERE board_id = ?1 AND ifnull(conference, -1) = "
                    "ifnull(?2, -1) AND month = ?3"),
          board_files(db, "SELECT f.kind, f.name, f.packet_id, p.packed_at, f.text FROM "
                          "board_files f JOIN packets p ON p.id = f.packet_id WHERE p.board_id = "
                          "?1 ORDER BY CASE f.kind WHEN 'welcome' THEN 0 WHEN 'news' THEN 1 WHEN "
                          "'goodbye' THEN 2 WHEN 'bulletin' THEN 3 ELSE 4 END, f.kind, f.name "
                          "COLLATE NOCASE, p.packed_at DESC, p.sha256 DESC"),
          stale_boards(db, "SELECT board_id FROM stale_boards ORDER BY board_id"),
          clear_board(db, "DELETE FROM stale_boards WHERE board_id = ?1"),
          attachments(db, "SELECT name, type, size FROM message_attachments WHERE message = ?1 "
                          "ORDER BY position") {}

    // Read by ask_parent, ask_replies and page_of, each taking different columns of the same row.
    statement about;
    // Selects the columns of order_key, with the undated flag taken from whether date_utc is NULL.
    statement key;
    // Several copies may carry one message_id; the order and LIMIT 1 pick the same one each time.
    // The message itself is excluded, so that it cannot become its own parent.
    statement parent_same_board;
    // Does not exclude the message's own board, which has already been tried by then. Sorting by
    // board_key first keeps the choice independent of the row ids of the boards.
    statement parent_any_board;
    // Has no LIMIT, because find_parent must know whether the number belongs to one message or to
    // several.
    statement parent_by_number;
    // Looks across all boards and may return messages whose parent turns out to be another copy;
    // own_replies sorts those out.
    statement replies_by_id;
    statement replies_by_number;
    statement boards;
    // Puts -1 where the count would be, so that both board statements can be read by the same
    // column positions. Keep their select lists in step.
    statement boards_uncounted;
    // The LEFT JOIN keeps conferences without messages, with a count of 0 because count(m.id)
    // skips NULL. The second half adds one row for messages without a conference, and HAVING drops
    // that row when there are none; its NULL number sorts first.
    statement conferences;
    // `month = ''` is 0 or 1, so the empty month goes after all the others.
    statement months;
    statement page;
    // UNION ALL may give the same pair twice, when a reply names its parent both by identifier and
    // by number; own_replies removes the repeat.
    statement page_replies;
    statement stale;
    statement clear;
    // Files of one name must arrive next to each other, newest packet first, since board_files
    // compares a row with the last file and the last version alone. NOCASE here has to match what
    // same_name takes for equal.
    statement board_files;
    statement stale_boards;
    statement clear_board;
    statement attachments;
};

namespace {

// Resets a statement at the end of its scope, whatever way the scope ends.
struct resetting {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so an early
    // return or an exception without this would spoil the next use.
    statement& s;
    ~resetting() { s.reset(); }
};

// An id that is not found gives the default key, which counts as undated and so sorts after every
// dated message.
order_key key_of(statement& key, int64_t id) {
    resetting r{key};
    key.bind(1, id);
    order_key k;
    if (key.step()) {
        k.undated = key.column_is_null(0);
        k.date_utc = key.column_text(0);
        k.number = key.column_optional_integer(1);
        k.sha256 = key.column_text(2);
        k.offset = key.column_integer(3);
    }
    return k;
}

// The caller binds the parameters first; the id must be the first column. The rows are copied out
// and the statement reset before returning, so the caller may go on to other queries.
std::vector<int64_t> ids_of(statement& query) {
    resetting r{query};
    std::vector<int64_t> ids;
    while (query.step()) {
        ids.push_back(query.column_integer(0));
    }
    return ids;
}

} // namespace

// Where `id` is in the page's order, from (id, place) pairs by id.
std::optional<size_t> archive_queries::rank_of(const std::vector<std::pair<int64_t, size_t>>& ranks,
                                               int64_t id) {
    // `ranks` must be sorted by id. Place 0 is the lowest there is, so the search cannot step over
    // the wanted pair: with (5, 2) and (9, 0), asking for 9 finds place 0, while asking for 7 also
    // lands on (9, 0), whose id differs, and gives nothing.
    auto at = std::lower_bound(ranks.begin(), ranks.end(), std::pair<int64_t, size_t>{id, 0});
    if (at == ranks.end() || at->first != id) {
        return std::nullopt;
    }
    return at->second;
}

archive_queries::archive_queries(sqlite::connection& db) : s_(std::make_unique<statements>(db)) {}

// Defined here because the unique_ptr needs the complete type `statements` to delete it.
archive_queries::~archive_queries() = default;

// Without `counted` the messages field of each board is -1, which means not counted rather than
// empty, and the count over messages is not run.
std::vector<board_summary> archive_queries::boards(bool counted) {
    statement& q = counted ? s_->boards : s_->boards_uncounted;
    resetting r{q};
    std::vector<board_summary> result;
    while (q.step()) {
        board_summary b;
        b.id = q.column_integer(0);
        b.key = q.column_text(1);
        b.bbs_name = q.column_text(2);
        b.bbs_id = q.column_optional_text(3);
        b.location = q.column_text(4);
        b.first_packed_at = q.column_optional_text(5);
        b.last_packed_at = q.column_optional_text(6);
        b.messages = q.column_integer(7);
        b.sysop = q.column_text(8);
        result.push_back(std::move(b));
    }
    return result;
}

// The entry with an empty number stands for messages outside any conference. A conference without
// messages is listed too, with no first or last date.
std::vector<conference_summary> archive_queries::conferences(int64_t board_id) {
    statement& q = s_->conferences;
    resetting r{q};
    q.bind(1, board_id);
    std::vector<conference_summary> result;
    while (q.step()) {
        conference_summary c;
        c.number = q.column_optional_integer(0);
        c.name = q.column_text(1);
        c.messages = q.column_integer(2);
        c.first_date = q.column_optional_text(3);
        c.last_date = q.column_optional_text(4);
        result.push_back(std::move(c));
    }
    return result;
}

// An empty `conference` asks for the messages that have none, not for those of all conferences.
std::vector<month_summary> archive_queries::months(int64_t board_id,
                                                   std::optional<int64_t> conference) {
    statement& q = s_->months;
    resetting r{q};
    q.bind(1, board_id);
    q.bind(2, conference);
    std::vector<month_summary> result;
    while (q.step()) {
        result.push_back({q.column_text(0), q.column_integer(1)});
    }
    return result;
}

// Empties the maps whether it turns remembering on or off. Answers are not checked against the
// database again, so after messages change, call this before relying on parents, replies or thread
// starts.
void archive_queries::remember_answers(bool on) {
    remembering_ = on;
    parents_.clear();
    replies_.clear();
    thread_starts_.clear();
}

std::optional<int64_t> archive_queries::parent(int64_t id) {
    if (!remembering_) {
        return ask_parent(id);
    }
    auto known = parents_.find(id);
    if (known != parents_.end()) {
        return known->second;
    }
    std::optional<int64_t> answer = ask_parent(id);
    // "No parent" is kept as well, as an empty optional, so it is not asked for twice.
    parents_.emplace(id, answer);
    return answer;
}

std::vector<int64_t> archive_queries::replies(int64_t id) {
    if (!remembering_) {
        return ask_replies(id);
    }
    auto known = replies_.find(id);
    if (known != replies_.end()) {
        return known->second;
    }
    std::vector<int64_t> answer = ask_replies(id);
    // An empty list is kept too, so a message without replies costs its queries once.
    replies_.emplace(id, answer);
    return answer;
}

std::optional<int64_t> archive_queries::ask_parent(int64_t id) {
    statement& about = s_->about;
    resetting r{about};
    about.bind(1, id);
    if (!about.step()) {
        return std::nullopt;
    }
    int64_t board_id = about.column_integer(0);
    std::optional<int64_t> conference = about.column_optional_integer(1);
    int64_t reference = about.column_integer(3);
    std::optional<std::string> in_reply_to = about.column_optional_text(5);
    std::optional<std::string> date_utc = about.column_optional_text(6);
    // All that is needed has been copied by now, so the statement is free before the search for
    // the parent begins.
    about.reset();
    return find_parent(id, board_id, conference, reference, in_reply_to, date_utc);
}

// Tries the identifier on the same board, then on any board, and last the number within the same
// board and conference. The first route that finds something wins, so a reference number is not
// looked at when in_reply_to leads to a message.
std::optional<int64_t> archive_queries::find_parent(int64_t id, int64_t board_id,
                                                    std::optional<int64_t> conference,
                                                    int64_t reference,
                                                    const std::optional<std::string>& in_reply_to,
                                                    const std::optional<std::string>& date_utc) {
    if (in_reply_to) {
        for (statement* q : {&s_->parent_same_board, &s_->parent_any_board}) {
            resetting r{*q};
            q->bind(1, *in_reply_to);
            if (q == &s_->parent_same_board) {
                q->bind(2, board_id);
                q->bind(3, id);
            } else {
                q->bind(2, id);
            }
            if (q->step()) {
                return q->column_integer(0);
            }
        }
    }
    // Zero stands for no reference; without this check, every such message could be tied to a
    // message numbered 0.
    if (reference == 0) {
        return std::nullopt;
    }
    statement& q = s_->parent_by_number;
    resetting r{q};
    q.bind(1, board_id);
    q.bind(2, conference);
    q.bind(3, reference);
    q.bind(4, id);
    // Follows every row, so it is the sole candidate just when one row came; with more rows it is
    // merely the last one.
    std::optional<int64_t> only;
    std::optional<int64_t> latest_before;
    int candidates = 0;
    while (q.step()) {
        ++candidates;
        only = q.column_integer(0);
        std::optional<std::string> date = q.column_optional_text(1);
        // Rows come in date order, so the last one to pass is the nearest earlier message. Dates
        // are compared as text, and the comparison is strict: an equal date does not count as
        // earlier.
        if (date && date_utc && *date < *date_utc) {
            latest_before = only;
        }
    }
    // A single holder of the number is taken whatever its date. Where several share it, the latest
    // one before the message wins: with candidates from January, March and May, a message of April
    // gets March. An undated message, or one older than all of them, gets no parent.
    return candidates == 1 ? only : latest_before;
}

// Gathers candidates by identifier and by number, more than may belong here, and leaves the choice
// to own_replies.
std::vector<int64_t> archive_queries::ask_replies(int64_t id) {
    std::vector<int64_t> candidates;
    {
        statement& about = s_->about;
        resetting r{about};
        about.bind(1, id);
        if (!about.step()) {
            return {};
        }
        int64_t board_id = about.column_integer(0);
        std::optional<int64_t> conference = about.column_optional_integer(1);
        std::optional<int64_t> number = about.column_optional_integer(2);
        std::optional<std::string> message_id = about.column_optional_text(4);
        // own_replies asks for parents, which may run this same statement again, so it must not
        // still be open by then.
        about.reset();
        if (message_id) {
            s_->replies_by_id.bind(1, *message_id);
            candidates = ids_of(s_->replies_by_id);
        }
        if (number && *number != 0) {
            s_->replies_by_number.bind(1, board_id);
            s_->replies_by_number.bind(2, conference);
            s_->replies_by_number.bind(3, *number);
            std::vector<int64_t> by_number = ids_of(s_->replies_by_number);
            candidates.insert(candidates.end(), by_number.begin(), by_number.end());
        }
    }
    // Without places to go by, any replies found are ordered by their keys.
    return own_replies(id, std::move(candidates), {});
}

// Keeps the candidates whose parent is `id` and returns them in the archive's order. Asking
// parent() again matters where several messages share an identifier or a number: a reply then
// shows under one of them, the same one that thread_start climbs to.
std::vector<int64_t>
archive_queries::own_replies(int64_t id, std::vector<int64_t> candidates,
                             const std::vector<std::pair<int64_t, size_t>>& ranks) {
    // std::unique drops just neighbouring repeats, hence the sort by id first.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](int64_t c) { return parent(c) != id; });
    // Messages of the page come in the order of the page's query, which is the order of their
    // keys: only when another one is among them are keys asked for.
    std::vector<std::pair<size_t, int64_t>> ranked;
    for (int64_t c : candidates) {
        std::optional<size_t> rank = rank_of(ranks, c);
        if (!rank) {
            // Places and keys cannot be compared with each other, so one reply from outside the
            // page discards the places of all. The sizes then differ, which leads to the sort by
            // key below.
            ranked.clear();
            break;
        }
        ranked.emplace_back(*rank, c);
    }
    std::vector<int64_t> result;
    if (ranked.size() == candidates.size()) {
        std::sort(ranked.begin(), ranked.end());
        for (const auto& r : ranked) {
            result.push_back(r.second);
        }
        return result;
    }
    std::vector<std::pair<order_key, int64_t>> found;
    for (int64_t c : candidates) {
        found.emplace_back(key_of(s_->key, c), c);
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
        result.push_back(f.second);
    }
    return result;
}

// Climbs from parent to parent until a message has none. The messages passed on the way share the
// answer, so with remembering on it is stored for all of them, and a later climb stops as soon as
// it meets one.
int64_t archive_queries::thread_start(int64_t id) {
    std::vector<int64_t> path{id};
    std::set<int64_t> seen{id};
    for (;;) {
        if (remembering_) {
            auto known = thread_starts_.find(path.back());
            if (known != thread_starts_.end()) {
                int64_t start = known->second;
                for (int64_t on : path) {
                    thread_starts_.emplace(on, start);
                }
                return start;
            }
        }
        std::optional<int64_t> up = parent(path.back());
        if (!up) {
            if (remembering_) {
                for (int64_t on : path) {
                    thread_starts_.emplace(on, path.back());
                }
            }
            return path.back();
        }
        // Parents can form a loop, in which no message is without a parent; without this check the
        // climb would not end.
        if (seen.contains(*up)) {
            // A loop: from the first time `up` was met to here.
            auto loop = std::find(path.begin(), path.end(), *up);
            // The loop's earliest message by key becomes the start, so the answer is the same
            // wherever the climb enters. For the path 1, 2, 3, 4 with 2 as the parent of 4, the
            // choice is among 2, 3 and 4; message 1 leads into the loop but is not part of it.
            int64_t earliest = *loop;
            order_key best = key_of(s_->key, earliest);
            for (auto it = loop + 1; it != path.end(); ++it) {
                order_key k = key_of(s_->key, *it);
                if (k < best) {
                    best = k;
                    earliest = *it;
                }
            }
            return earliest;
        }
        seen.insert(*up);
        path.push_back(*up);
    }
}

// Works in four steps that depend on each other: parents of the page's messages, then their
// replies, then the threads in order, then a walk down each thread. A thread may begin or pass
// through other pages; those messages are followed but not returned.
std::vector<page_message> archive_queries::page(const archive_page& page) {
    // The page's messages are asked for together, and their parents and replies kept while the
    // page is put in order, whether or not answers are remembered beyond it.
    bool remembered = remembering_;
    // Set directly, because remember_answers(true) would throw away what earlier calls have
    // gathered.
    remembering_ = true;
    struct forget {
        archive_queries& q;
        bool remembered;
        // If remembering was off on entry, this turns it off and empties the maps, also when an
        // exception leaves the method.
        ~forget() {
            if (!remembered) {
                q.remember_answers(false);
            }
        }
    } restore{*this, remembered};

    std::vector<std::pair<int64_t, size_t>> ranks; // by id
    std::vector<std::optional<int64_t>> numbers;   // by place
    {
        statement& q = s_->page;
        resetting r{q};
        bind_page(q, page);
        while (q.step()) {
            int64_t id = q.column_integer(0);
            // The size before the insertion is the place: the first row gets 0, the second 1.
            ranks.emplace_back(id, ranks.size());
            // Stored ahead of the `continue` below, so that numbers stay lined up with places even
            // for messages whose parent is known already.
            numbers.push_back(q.column_optional_integer(4));
            if (parents_.contains(id)) {
                continue;
            }
            int64_t reference = q.column_integer(1);
            std::optional<std::string> in_reply_to = q.column_optional_text(2);
            std::optional<int64_t> parent;
            // The row already holds what find_parent needs, which saves the separate query that
            // ask_parent makes for each message. With neither link there is nothing to search for,
            // and the empty parent is stored as it is.
            if (in_reply_to || reference != 0) {
                parent = find_parent(id, page.board_id, page.conference, reference, in_reply_to,
                                     q.column_optional_text(3));
            }
            parents_.emplace(id, parent);
        }
    }
    // From here on rank_of can search by id. The places inside the pairs are unchanged, so they
    // still index `numbers`.
    std::sort(ranks.begin(), ranks.end());
    {
        std::map<int64_t, std::vector<int64_t>> candidates;
        statement& q = s_->page_replies;
        {
            resetting r{q};
            bind_page(q, page);
            while (q.step()) {
                candidates[q.column_integer(0)].push_back(q.column_integer(1));
            }
        }
        for (const auto& [id, rank] : ranks) {
            if (replies_.contains(id)) {
                continue;
            }
            auto found = candidates.find(id);
            // Messages without candidates get an empty list, so that the walk below does not query
            // for them one by one.
            replies_.emplace(id, found == candidates.end()
                                     ? std::vector<int64_t>{}
                                     : own_replies(id, std::move(found->second), ranks));
        }
    }

    std::map<int64_t, std::optional<size_t>> starts; // each thread's first message, by it
    for (const auto& [id, rank] : ranks) {
        int64_t start = thread_start(id);
        if (!starts.contains(start)) {
            // Left empty when the thread starts on another page.
            starts.emplace(start, rank_of(ranks, start));
        }
    }
    std::vector<int64_t> threads;
    bool all_here = std::all_of(starts.begin(), starts.end(),
                                [](const auto& start) { return start.second.has_value(); });
    // With every start on this page, sorting by place gives the archive's order without a query. A
    // single start elsewhere has no place to compare, so then all of them are sorted by key.
    if (all_here) {
        std::vector<std::pair<size_t, int64_t>> ranked;
        for (const auto& [start, rank] : starts) {
            ranked.emplace_back(*rank, start);
        }
        std::sort(ranked.begin(), ranked.end());
        for (const auto& t : ranked) {
            threads.push_back(t.second);
        }
    } else {
        std::vector<std::pair<order_key, int64_t>> keyed;
        for (const auto& [start, rank] : starts) {
            keyed.emplace_back(key_of(s_->key, start), start);
        }
        std::sort(keyed.begin(), keyed.end());
        for (const auto& t : keyed) {
            threads.push_back(t.second);
        }
    }

    std::vector<page_message> result;
    // Shared by all the threads, so no message can appear twice on the page.
    std::set<int64_t> visited;
    for (int64_t thread : threads) {
        // Depth first, by date, each message once: a loop is cut where it comes back.
        std::vector<std::pair<int64_t, int>> stack{{thread, 0}};
        while (!stack.empty()) {
            auto [id, depth] = stack.back();
            stack.pop_back();
            if (!visited.insert(id).second) {
                continue;
            }
            // A message from another page is not listed, but its replies are still followed and it
            // still counts in the depth: a reply here to a start on another page has depth 1, not
            // 0.
            if (std::optional<size_t> rank = rank_of(ranks, id)) {
                result.push_back({id, depth, parent(id), thread, numbers[*rank]});
            }
            std::vector<int64_t> below = replies(id);
            // The stack gives back the last one pushed, so replies are pushed in reverse: for 7
            // then 8, 8 goes on first and 7 is visited first, with everything below it, before 8.
            for (auto it = below.rbegin(); it != below.rend(); ++it) {
                if (!visited.contains(*it)) {
                    stack.emplace_back(*it, depth + 1);
                }
            }
        }
    }
    return result;
}

// An id that is not found gives a default archive_page, so the caller must know that the message
// exists.
archive_page archive_queries::page_of(int64_t id) {
    statement& about = s_->about;
    resetting r{about};
    about.bind(1, id);
    archive_page p;
    if (about.step()) {
        p.board_id = about.column_integer(0);
        p.conference = about.column_optional_integer(1);
        p.month = about.column_text(7);
    }
    return p;
}

// The list is complete and the statement reset on return, so pages can be cleared while going
// through it.
std::vector<archive_page> archive_queries::stale_pages() {
    statement& q = s_->stale;
    resetting r{q};
    std::vector<archive_page> result;
    while (q.step()) {
        result.push_back({q.column_integer(0), q.column_optional_integer(1), q.column_text(2)});
    }
    return result;
}

// A page without a conference is matched because the SQL turns NULL into -1 on both sides; a plain
// `=` would leave its row in place.
void archive_queries::clear_stale_page(const archive_page& page) {
    statement& q = s_->clear;
    bind_page(q, page);
    q.run();
}

std::vector<board_file_summary> archive_queries::board_files(int64_t board_id) {
    statement& q = s_->board_files;
    resetting r{q};
    q.bind(1, board_id);
    std::vector<board_file_summary> result;
    while (q.step()) {
        std::string kind = q.column_text(0);
        std::string name = q.column_text(1);
        // Looking at the last file is enough, since the query's order puts all versions of a file
        // together. The file keeps the spelling of its first row, the newest, where names differ
        // in case.
        bool same_file =
            !result.empty() && result.back().kind == kind && same_name(result.back().name, name);
        if (!same_file) {
            result.push_back({std::move(kind), std::move(name), {}});
        }
        board_file_version v{q.column_integer(2), q.column_optional_text(3), q.column_text(4)};
        std::vector<board_file_version>& versions = result.back().versions;
        // Newest first: an older version with the same text is where that text began.
        if (!versions.empty() && versions.back().text == v.text) {
            // The older packet replaces the newer one. Newest first, texts A, A, B from March,
            // February and January become A from February and B from January. Only neighbours are
            // merged: A, B, A stays three versions, as the text did change and change back.
            versions.back() = std::move(v);
        } else {
            versions.push_back(std::move(v));
        }
    }
    return result;
}

std::vector<int64_t> archive_queries::stale_boards() {
    return ids_of(s_->stale_boards);
}

void archive_queries::clear_stale_board(int64_t board_id) {
    statement& q = s_->clear_board;
    q.bind(1, board_id);
    q.run();
}

// Listed by stored position; a message without attachments gives an empty list.
std::vector<message_attachment> archive_queries::attachments(int64_t message_id) {
    statement& q = s_->attachments;
    resetting r{q};
    q.bind(1, message_id);
    std::vector<message_attachment> result;
    while (q.step()) {
        result.push_back({q.column_optional_text(0), q.column_text(1), q.column_integer(2)});
    }
    return result;
}

} // namespace exporter
