// What the pages of the archive are made of, asked of its database: boards, their conferences
// and months, a month's messages in thread order, a message's parent and replies, and the pages
// that imports have made stale. The store asks the same questions to know which pages an import
// changed, so that the two cannot disagree about threads.
#pragma once

#include "connection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exporter {

// A page of a board: a conference's messages of one month ("YYYY-MM"; "" for the undated ones).
struct archive_page {
    int64_t board_id = 0;
    std::optional<int64_t> conference;
    std::string month;
    bool operator<(const archive_page& other) const;
    bool operator==(const archive_page& other) const = default;
};

// Binds the page's board, conference and month to ?1, ?2 and ?3 of `q`.
void bind_page(sqlite::statement& q, const archive_page& page);

struct board_summary {
    int64_t id = 0;
    std::string key;
    std::string bbs_name;
    std::optional<std::string> bbs_id;
    std::string location;
    std::optional<std::string> first_packed_at;
    std::optional<std::string> last_packed_at;
    int64_t messages = 0;
    std::string sysop; // of its latest packet that names one
};

struct conference_summary {
    std::optional<int64_t> number; // none for messages of a reply packet without one
    std::string name;
    int64_t messages = 0;
    std::optional<std::string> first_date; // of its earliest and latest dated message (date_utc)
    std::optional<std::string> last_date;
};

struct month_summary {
    std::string month; // "" for the undated messages
    int64_t messages = 0;
};

// A screen, bulletin or file list of a board as one packet had it.
struct board_file_version {
    int64_t packet_id = 0;
    std::optional<std::string> packed_at;
    std::string text;
};

struct board_file_summary {
    std::string kind; // "welcome", "news", "goodbye", "bulletin" or "new_files"
    std::string name; // as the latest packet names it; never a path
    // Latest first; each one a change from the next older one, dated by the packet that
    // brought the change.
    std::vector<board_file_version> versions;
};

// A part of a message's kept copy that is not its text.
struct message_attachment {
    std::optional<std::string> name;
    std::string type;
    int64_t size = 0;
};

// A message on its page, in thread order.
struct page_message {
    int64_t id = 0;
    int depth = 0;                 // 0 for a thread's first message; not capped
    std::optional<int64_t> parent; // wherever it is (another month, conference or board)
    int64_t thread = 0;            // the thread's first message (thread_start), wherever it is
    std::optional<int64_t> number;
};

class archive_queries {
  public:
    explicit archive_queries(sqlite::connection& db);
    ~archive_queries();
    archive_queries(const archive_queries&) = delete;
    archive_queries& operator=(const archive_queries&) = delete;

    // Every board, by key; their messages counted only when `counted`, else -1.
    std::vector<board_summary> boards(bool counted = true);
    // The board's conferences that hold messages or that a packet lists, by number.
    std::vector<conference_summary> conferences(int64_t board_id);
    // The months of a board's conference that hold messages, in order, the undated last.
    std::vector<month_summary> months(int64_t board_id, std::optional<int64_t> conference);

    // The parent of message `id`: the message whose Message-ID is its In-Reply-To (of the same
    // board first, then of any board, the first board by key), else the message of its board
    // and conference whose number is its reference (of several, the latest one dated before it;
    // none of them when none is). A message is never its own parent.
    std::optional<int64_t> parent(int64_t id);
    // The messages whose parent is `id`, by date.
    std::vector<int64_t> replies(int64_t id);
    // The first message of the thread of `id`: its parent's parent and so on, up to one without
    // a parent; where parents go round in a loop, the earliest message of the loop.
    int64_t thread_start(int64_t id);
    // The messages of `page` in thread order: threads by the date of their first message,
    // replies under their parent by date; each message of the page once.
    std::vector<page_message> page(const archive_page& page);
    // The page that message `id` is on.
    archive_page page_of(int64_t id);

    // The pages that imports changed since the record was last cleared.
    std::vector<archive_page> stale_pages();
    // Takes `page` off the record, once it has been written.
    void clear_stale_page(const archive_page& page);

    // While on, parents, replies and thread starts are asked of the database once and kept,
    // for a reader of an archive that does not change meanwhile; off (as made) forgets them.
    void remember_answers(bool on);

    // The screens, bulletins and file lists of the board's packets: by kind (welcome, news,
    // goodbye, bulletin, new_files), then by name, whatever its letter case.
    std::vector<board_file_summary> board_files(int64_t board_id);
    // The boards whose own pages imports changed since the record was last cleared, by id.
    std::vector<int64_t> stale_boards();
    void clear_stale_board(int64_t board_id);

    // The other parts of message `id`, in the order of its copy.
    std::vector<message_attachment> attachments(int64_t message_id);

  private:
    struct statements;
    std::unique_ptr<statements> s_;
    bool remembering_ = false;
    std::map<int64_t, std::optional<int64_t>> parents_;
    std::map<int64_t, std::vector<int64_t>> replies_;
    std::map<int64_t, int64_t> thread_starts_;

    std::optional<int64_t> ask_parent(int64_t id);
    std::optional<int64_t> find_parent(int64_t id, int64_t board_id,
                                       std::optional<int64_t> conference, int64_t reference,
                                       const std::optional<std::string>& in_reply_to,
                                       const std::optional<std::string>& date_utc);
    std::vector<int64_t> ask_replies(int64_t id);
    // Of `candidates`, the replies of `id`, by date; `ranks` places messages of a page.
    std::vector<int64_t> own_replies(int64_t id, std::vector<int64_t> candidates,
                                     const std::vector<std::pair<int64_t, size_t>>& ranks);
    static std::optional<size_t> rank_of(const std::vector<std::pair<int64_t, size_t>>& ranks,
                                         int64_t id);
};

} // namespace exporter
