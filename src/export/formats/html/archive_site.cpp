/*
 * Draws the pages of a static HTML site from an SQLite archive, redoing the months and boards
 * marked stale, then the index and the stylesheet. write_site_pages first sees to the table of
 * counts per month; a site_writer then works in one transaction through the month pages and their
 * counts, the board pages that read those counts, and the index that reads the boards' totals.
 * Output goes through page_file, which builds a file under a temporary name and renames it. The
 * stale marks are cleared last, so a run cut short leaves them for the next one.
 */
#include "archive_site.h"

#include "../decimal.h"
#include "../error_text.h"
#include "../sqlite/archive_queries.h"
#include "bbs_text.h"
#include "page_frame.h"
#include "site_files.h"
#include "site_names.h"
#include "stylesheet.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace exporter {

namespace {

using sqlite::statement;

// Replies deeper than this are indented no further, so a long chain stays readable.
constexpr int MAX_INDENT = 8;

// UTF-8 bytes with their spacing built in, appended as they are. The space after the last escape
// also ends it, since a hex escape runs on through any hex digit that follows.
constexpr std::string_view ARROW = "\xE2\x86\xB3 ";
constexpr std::string_view DOT = " \xC2\xB7 ";
constexpr std::string_view DASH = " \xE2\x80\x93 ";

// Resets a statement when the scope ends, also on an early return or an exception. SQLite refuses
// new bindings on a statement that was stepped and not reset, so the shared statements of
// site_writer are used under one of these.
struct resetting {
    statement& s;
    ~resetting() { s.reset(); }
};

// Takes the error number as an argument because closing or removing a file on the way here may
// change errno. The exception's what() joins `what` with the system's words for the number.
[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// What a page shows of a message, and what its anchor is made of.
struct shown_message {
    int64_t id = 0;
    // The month page the message stands on. Its conference is empty for a message outside any
    // conference, and its month is "" for an undated one.
    archive_page page;
    std::string conference_name;
    std::optional<int64_t> number;
    std::string from, to, subject;
    std::optional<std::string> date;
    bool is_private = false;
    bool is_deleted = false;
    // 0 when the message names no other by number; append_article() then turns to has_in_reply_to.
    int64_t reference = 0;
    bool has_in_reply_to = false;
    std::string text;
    // Minute and sender together tell apart messages that share a number on one page: anchor()
    // hashes the two.
    std::string minute;
    std::string sender;
    std::string content_key;
    // The columns copy_sha256 and copy_offset joined by a colon; anchor() hashes this when
    // content_key is empty.
    std::string copy;
    bool flowed = false;
};

// Cuts a date to its minutes and puts a space for the T: 1994-03-05T14:30:00+01:00 becomes
// 1994-03-05 14:30. A date of ten characters or fewer has nothing at index 10 and is shown as it
// is.
void append_date(std::string& out, std::string_view date) {
    std::string shown(date.substr(0, 16));
    if (shown.size() > 10 && shown[10] == 'T') {
        shown[10] = ' ';
    }
    append_field_html(out, shown);
}

void append_label(std::string& out, const char* label) {
    out.append("<li><span class=\"label\">");
    out.append(label);
    out.append("</span> ");
}

// An empty value gives no list item at all, so callers can pass value_or("") for a fact the board
// lacks.
void append_fact(std::string& out, const char* label, std::string_view value) {
    if (value.empty()) {
        return;
    }
    append_label(out, label);
    append_field_html(out, value);
    out.append("</li>");
}

// Only 1 takes the singular: 0 gives "0 messages" and 1 gives "1 message".
void append_count(std::string& out, int64_t n, const char* one, const char* many) {
    append_decimal(out, n);
    out.push_back(' ');
    out.append(n == 1 ? one : many);
}

// write_board() also passes a bare year, so `month` need not be a full YYYY-MM.
void append_month_name(std::string& out, std::string_view month) {
    if (month.empty()) {
        out.append("Undated");
    } else {
        append_field_html(out, month);
    }
}

// `marked` wraps the number in a span for the stylesheet; it is left off for the page title, where
// markup would show as plain text. Number 5 and the name General give "5 General"; with neither,
// the title is "Messages". write_board() passes no number for its table, which has a column for
// it.
void append_conference_title(std::string& out, std::optional<int64_t> number, std::string_view name,
                             bool marked) {
    if (number) {
        out.append(marked ? "<span class=\"number\">" : "");
        append_decimal(out, *number);
        out.append(marked ? "</span> " : " ");
    }
    if (!name.empty()) {
        append_field_html(out, name);
    } else if (!number) {
        out.append("Messages");
    }
}

// A board that gave no name goes by its key, so a heading or link is not left blank for want of a
// name.
void append_board_name(std::string& out, const board_summary& b) {
    append_field_html(out, b.bbs_name.empty() ? b.key : b.bbs_name);
}

// A file of the site written under a temporary name in its directory, then renamed over the
// page it replaces. What is appended to its buffer goes to the file whenever spill() finds
// enough of it, so that a page of a month of very many messages is never held whole.
class page_file {
  public:
    // Nothing is created on disk yet: the first write_buffer(), reached from spill() or put(),
    // makes the temporary file, and the directory must exist by then.
    page_file(cleanup_files& cleanup, std::string directory, std::string name)
        : cleanup_(cleanup), directory_(std::move(directory)), name_(std::move(name)) {}
    ~page_file() {
        // fd_ is open only from the first write until put(). A failed write has already closed and
        // removed the file and set fd_ to -1, so that is not done twice.
        if (fd_ >= 0) { // not put: an error on the way
            close(fd_);
            cleanup_.remove_file(temporary_);
        }
    }
    page_file(const page_file&) = delete;
    page_file& operator=(const page_file&) = delete;

    // The reference stays good across spill(), which empties the string but keeps the object, so
    // callers hold on to it for the whole page.
    std::string& buffer() { return buffer_; }

    // Writes out what the buffer holds once it is large.
    void spill() {
        if (buffer_.size() >= SPILL_BYTES) {
            write_buffer();
        }
    }

    // Writes the rest, closes, then renames, in that order, so that the page gets its name only
    // once it is whole. This must be the last call: a page_file destroyed before it leaves the
    // earlier page standing.
    void put() {
        write_buffer();
        // On Linux the descriptor is gone even when close() is interrupted, so EINTR counts as
        // success and there is no second try. Setting fd_ to -1 at once keeps the destructor from
        // closing the number again.
        int error = close(fd_) != 0 && errno != EINTR ? errno : 0;
        fd_ = -1;
        if (error == 0) {
            error = cleanup_.rename_file(temporary_, directory_ + "/" + name_);
        }
        // Reached when either the close or the rename failed. The destructor does nothing once fd_
        // is -1, so the temporary file has to be removed here.
        if (error != 0) {
            cleanup_.remove_file(temporary_);
            fail(error, "cannot write " + directory_ + "/" + name_);
        }
    }

  private:
    // The buffer can pass this by what is appended between two calls of spill(), which in a month
    // page is a thread's row or one article. A page drawn without calling spill() is held whole
    // until put().
    static constexpr size_t SPILL_BYTES = 256 * 1024;

    cleanup_files& cleanup_;
    std::string directory_;
    std::string name_;
    std::string buffer_;
    std::string temporary_;
    int fd_ = -1;

    void write_buffer() {
        if (fd_ < 0) {
            // create_file puts the real name into temporary_, which the rename and the removal
            // need later. The file lies in the page's own directory because a rename replaces in
            // one step only within one file system. The form, such as .index.html. and six
            // characters, is the one is_temporary_page() looks for, so the two must change
            // together.
            temporary_ = directory_ + "/." + name_ + ".XXXXXX";
            fd_ = cleanup_.create_file(temporary_);
            if (fd_ < 0) {
                fail(errno, "cannot create " + temporary_);
            }
            // mkostemp creates the file with mode 0600, which would keep a web server's user from
            // reading the page. This gives it the usual mode less the umask: 0640 under a umask of
            // 027.
            fchmod(fd_, 0644 & ~current_umask());
        }
        const char* at = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0) {
            // write() may take fewer bytes than it was given, so the loop goes on from where it
            // stopped; a call interrupted before any byte went is simply made again.
            ssize_t done = ::write(fd_, at, left);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0) {
                // errno is kept first, since close() and the removal may change it. With fd_ at -1
                // the destructor knows that the file has been dealt with.
                int error = errno;
                close(fd_);
                fd_ = -1;
                cleanup_.remove_file(temporary_);
                fail(error, "cannot write " + directory_ + "/" + name_);
            }
            at += done;
            left -= static_cast<size_t>(done);
        }
        buffer_.clear();
    }

    static mode_t current_umask() {
        // The umask can be read only by setting it, so the old value is put back at once.
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }
};

// The name page_file gives a page while it is written: "." NAME "." and six of mkstemp's.
bool is_temporary_page(std::string_view name) {
    // Two dots, six random characters and a page name of at least one make nine the shortest
    // length. For .index.html.a1B2c3, 18 characters long, the second dot is at index 11, `page` is
    // the 10 characters from index 1, index.html, and `suffix` is a1B2c3.
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') {
        return false;
    }
    std::string_view page = name.substr(1, name.size() - 8);
    std::string_view suffix = name.substr(name.size() - 6);
    // `upper` admits capitals in the random suffix only; a name with a capital in its page part is
    // not taken for a page of the site and stays.
    auto plain = [](std::string_view text, bool upper) {
        for (char c : text) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  (upper && c >= 'A' && c <= 'Z'))) {
                return false;
            }
        }
        return true;
    };
    // plain() lets a dot through, as page names need one, so the suffix is checked for dots
    // separately.
    return (page.ends_with(".html") || page == "style.css") && plain(page, false) &&
           suffix.find('.') == std::string_view::npos && plain(suffix, true);
}

// Removes the pages a killed run left half-written in `path` under their temporary names.
void sweep(const std::string& path) {
    // A directory that cannot be opened is passed over without an error, because the new pages do
    // not depend on the sweep.
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return;
    }
    int fd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
        struct stat status;
        // The name is tested first, which spares the other entries a call to fstatat(). With
        // AT_SYMLINK_NOFOLLOW the entry itself is examined, so a link or a directory that happens
        // to have such a name stays.
        if (is_temporary_page(entry->d_name) &&
            fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            unlinkat(fd, entry->d_name, 0);
        }
    }
    closedir(directory);
}

// A directory of the site, made when it is missing; what stands under its name must be a
// directory of its own, never a link.
void make_directory(const std::string& path) {
    // mkdir() makes one level only, so callers prepare a board's directory before those inside it.
    // A directory made just now holds nothing to sweep.
    if (mkdir(path.c_str(), 0777) == 0) {
        return;
    }
    int error = errno;
    struct stat status;
    if (error == EEXIST && lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        sweep(path);
        return;
    }
    // An EEXIST that gets this far means that something other than a directory has the name, and
    // ENOTDIR tells the user so.
    fail(error == EEXIST ? ENOTDIR : error, "cannot make the directory " + path);
}

class site_writer {
  public:
    // Prepares the statements once for the whole run. Where a conference is compared, IS takes the
    // place of = so that NULL matches the messages outside any conference. fetch_ and page_shown_
    // list the same columns in the same order, page_shown_ with the id in front, because
    // shown_row() reads both by position: a column added to one has to go into the other and into
    // shown_row().
    site_writer(const std::string& site, sqlite::connection& db, cleanup_files& cleanup)
        : site_(site), db_(db), cleanup_(cleanup), q_(db),
          fetch_(
              db,
              "SELECT board_id, conference, conference_name, number, from_name, to_name, "
              "subject, date, private, deleted, reference, in_reply_to IS NOT NULL, "
              "CASE WHEN ?2 THEN text ELSE '' END, month, ifnull(minute, ''), ifnull(sender, ''), "
              "ifnull(content_key, ''), copy_sha256 || ':' || copy_offset, flowed FROM messages "
              "WHERE id = ?1"),
          page_shown_(
              db,
              "SELECT id, board_id, conference, conference_name, number, from_name, to_name, "
              "subject, date, private, deleted, reference, in_reply_to IS NOT NULL, '', month, "
              "ifnull(minute, ''), ifnull(sender, ''), ifnull(content_key, ''), copy_sha256 || "
              "':' || copy_offset, flowed FROM messages WHERE board_id = ?1 AND conference IS ?2 "
              "AND month = ?3"),
          page_attachments_(db, "SELECT DISTINCT a.message FROM messages m JOIN "
                                "message_attachments a ON a.message = m.id WHERE m.board_id = ?1 "
                                "AND m.conference IS ?2 AND m.month = ?3"),
          // By number first: a month holds many messages, a number few.
          same_number_(db, "SELECT count(*) FROM messages WHERE board_id = ?1 AND conference IS "
                           "?2 AND number = ?4 AND +month = ?3"),
          conference_count_(db, "SELECT count(*) FROM conferences WHERE board_id = ?1"),
          same_month_(db, "SELECT EXISTS (SELECT 1 FROM messages WHERE board_id = ?1 AND "
                          "conference IS ?2 AND month = '')"),
          date_of_(db, "SELECT date FROM messages WHERE id = ?1"),
          board_conference_list_(db, "SELECT number, name FROM conferences WHERE board_id = ?1 "
                                     "UNION ALL SELECT NULL, '' ORDER BY 1"),
          earliest_date_(db, "SELECT min(date_utc) FROM messages WHERE board_id = ?1 AND "
                             "conference IS ?2 AND month IN (?3, ?4)"),
          latest_date_(db, "SELECT max(date_utc) FROM messages WHERE board_id = ?1 AND "
                           "conference IS ?2 AND month IN (?3, ?4)"),
          conference_name_(db, "SELECT name FROM conferences WHERE board_id = ?1 AND number = ?2"),
          month_before_(db, "SELECT max(month) FROM messages WHERE board_id = ?1 AND conference "
                            "IS ?2 AND month < ?3 AND month <> ''"),
          month_after_(db, "SELECT min(month) FROM messages WHERE board_id = ?1 AND conference IS "
                           "?2 AND month > ?3"),
          forget_month_(db, "DELETE FROM site_months WHERE board_id = ?1 AND conference IS ?2 AND "
                            "month = ?3"),
          count_month_(db, "INSERT INTO site_months (board_id, conference, month, messages) "
                           "VALUES (?1, ?2, ?3, ?4)"),
          counted_months_(db, "SELECT conference, month, messages FROM site_months WHERE "
                              "board_id = ?1 ORDER BY conference, month = '', month"),
          counted_board_(db, "SELECT ifnull(sum(messages), 0) FROM site_months WHERE board_id = "
                             "?1") {
        // Counted when their pages are drawn, or for the index where they are not.
        for (board_summary& b : q_.boards(false)) {
            // Copied out before the board is moved into the map, since the order in which the
            // arguments of a call are evaluated is not fixed.
            int64_t id = b.id;
            boards_.emplace(id, std::move(b));
        }
    }

    site_pages_written write() {
        site_pages_written written;
        sweep(site_);
        // One read transaction for every page: the archive holds still, and SQLite neither
        // locks nor checks the file for each question.
        db_.execute("BEGIN");
        q_.remember_answers(true);
        std::vector<archive_page> stale = q_.stale_pages();
        // A set, so that a board with many stale months, or with a mark of its own besides, is
        // drawn once. Ids that boards_ does not have are left out here, but their marks are
        // cleared below with the rest.
        std::set<int64_t> boards;
        for (const archive_page& page : stale) {
            if (boards_.contains(page.board_id)) {
                boards.insert(page.board_id);
            }
        }
        std::vector<int64_t> stale_boards = q_.stale_boards();
        for (int64_t id : stale_boards) {
            if (boards_.contains(id)) {
                boards.insert(id);
            }
        }
        for (const archive_page& page : stale) {
            // A month whose board is gone is not drawn, and one that has become empty returns 0.
            // Neither adds to written.months, yet both go on to count_month(), which drops their
            // old count.
            int64_t messages = boards_.contains(page.board_id) ? write_month(page) : 0;
            written.months += messages > 0;
            count_month(page, messages);
        }
        // After all the months, because board_conferences() reads the counts that count_month()
        // has just stored, and before the index, which uses the totals set here. The order also
        // means that a page is in place before another page of this run's later steps links down
        // to it.
        for (int64_t id : boards) {
            write_board(boards_.at(id));
            ++written.boards;
        }
        // The index and the stylesheet are written on every run, also when nothing was stale.
        write_index();
        page_file style(cleanup_, site_, std::string(STYLESHEET));
        style.buffer().append(html_stylesheet());
        style.put();

        // What was written reaches the disk before the record that says it is to be written
        // goes.
        int fd = open(site_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            // Flushes the whole file system that holds the site, one call in place of an fsync()
            // for each page and directory.
            syncfs(fd);
            close(fd);
        }
        try {
            for (const archive_page& page : stale) {
                q_.clear_stale_page(page);
            }
            for (int64_t id : stale_boards) {
                q_.clear_stale_board(id);
            }
            db_.execute("COMMIT");
        } catch (...) {
            // SQLite ends the transaction by itself after some errors; a ROLLBACK would then fail
            // and hide the error being passed on.
            if (db_.in_transaction()) {
                db_.execute("ROLLBACK");
            }
            throw;
        }
        return written;
    }

  private:
    std::string site_;
    sqlite::connection& db_;
    cleanup_files& cleanup_;
    archive_queries q_;
    statement fetch_;
    statement page_shown_;
    statement page_attachments_;
    // The unary plus before month in this query keeps SQLite from using an index for that term,
    // which leaves the search to the number.
    statement same_number_;
    statement conference_count_;
    // Asks whether the conference has undated messages, those whose month is ''; it takes no month
    // of its own.
    statement same_month_;
    statement date_of_;
    statement board_conference_list_;
    // This and latest_date_ look through two months at a time. board_conferences() binds the same
    // month twice when a conference has only one.
    statement earliest_date_;
    statement latest_date_;
    statement conference_name_;
    // Leaves out '' explicitly, since the empty month sorts before every other. month_after_ needs
    // no such test: '' is not greater than anything.
    statement month_before_;
    statement month_after_;
    statement forget_month_;
    statement count_month_;
    // Sorting by month = '' ahead of the month itself puts the undated last within a conference.
    // write_board() relies on that when it takes the first entry for a conference's main link.
    statement counted_months_;
    statement counted_board_;

    // The month before `page`'s or after it that holds messages of its conference; the undated
    // come after every month.
    std::optional<std::string> neighbour(const archive_page& page, bool after) {
        // The undated page ends the row, so nothing follows it, and before it comes the latest
        // dated month. That one is found by asking for what lies before 9999-99~, a value greater
        // than any YYYY-MM because it goes on after the longest match.
        if (page.month.empty()) {
            if (after) {
                return std::nullopt;
            }
            archive_page last = page;
            last.month = "9999-99~"; // after every month
            return neighbour(last, false);
        }
        statement& q = after ? month_after_ : month_before_;
        resetting r{q};
        bind_page(q, page);
        // min() and max() give a row even when nothing matches, with NULL in it, so getting a row
        // is not enough.
        if (q.step() && !q.column_is_null(0)) {
            return q.column_text(0);
        }
        if (after) {
            // The undated page, where there is one.
            resetting u{same_month_};
            same_month_.bind(1, page.board_id);
            same_month_.bind(2, page.conference);
            if (same_month_.step() && same_month_.column_integer(0) != 0) {
                // An empty string names the undated page, whereas nullopt means that there is no
                // neighbour; callers have to keep the two apart.
                return std::string();
            }
        }
        return std::nullopt;
    }
    // Keyed by id. A negative `messages` means not counted yet: write_board() sets it for the
    // boards it draws, write_index() for the others.
    std::map<int64_t, board_summary> boards_;
    std::set<std::string> prepared_; // directories made or swept in this run

    void prepare(const std::string& path) {
        // The insertion succeeds only the first time a path is seen, so a conference with hundreds
        // of stale months has its directory listed and swept once.
        if (prepared_.insert(path).second) {
            make_directory(path);
        }
    }

    // The message `id`, its text only when asked for.
    std::optional<shown_message> fetch(int64_t id, bool with_text = true) {
        resetting r{fetch_};
        fetch_.bind(1, id);
        fetch_.bind(2, int64_t{with_text});
        if (!fetch_.step()) {
            return std::nullopt;
        }
        // The values are copied out before `r` resets the statement, so the result does not depend
        // on it.
        return shown_row(fetch_, id, 0);
    }

    // A message as fetch_ or page_shown_ give it, its columns from `at` on.
    static shown_message shown_row(const statement& q, int64_t id, int at) {
        // `at` is 0 for fetch_ and 1 for page_shown_, whose column 0 is the id. page_shown_ gives
        // '' in place of the text, so an empty m.text from there does not mean that the message
        // has none.
        shown_message m;
        m.id = id;
        m.page.board_id = q.column_integer(at + 0);
        m.page.conference = q.column_optional_integer(at + 1);
        m.conference_name = q.column_text(at + 2);
        m.number = q.column_optional_integer(at + 3);
        m.from = q.column_text(at + 4);
        m.to = q.column_text(at + 5);
        m.subject = q.column_text(at + 6);
        m.date = q.column_optional_text(at + 7);
        m.is_private = q.column_integer(at + 8) != 0;
        m.is_deleted = q.column_integer(at + 9) != 0;
        m.reference = q.column_integer(at + 10);
        m.has_in_reply_to = q.column_integer(at + 11) != 0;
        m.text = q.column_text(at + 12);
        m.page.month = q.column_text(at + 13);
        m.minute = q.column_text(at + 14);
        m.sender = q.column_text(at + 15);
        m.content_key = q.column_text(at + 16);
        m.copy = q.column_text(at + 17);
        m.flowed = q.column_integer(at + 18) != 0;
        return m;
    }

    // The message's id in its page: m-NUMBER, or m-NUMBER-HASH where its page holds another
    // message of that number (a board that was reset), or k-HASH for one without a number.
    // `shared`, when given, says whether the page holds another message of its number.
    std::string anchor(const shown_message& m, std::optional<bool> shared = std::nullopt) {
        std::string a;
        // Number 0 is treated like a missing one. The hash is made from the content key or, where
        // that is empty, from the copy's hash and offset.
        if (!m.number || *m.number == 0) {
            a = "k-";
            a.append(short_hash(m.content_key.empty() ? m.copy : m.content_key, 12));
            return a;
        }
        a = "m-";
        append_decimal(a, *m.number);
        // A link from another page asks the archive; write_month() counts within the page it is
        // drawing and passes the answer. The two have to agree, or a link would name an id that
        // its page does not have.
        if (!shared) {
            resetting r{same_number_};
            same_number_.bind(1, m.page.board_id);
            same_number_.bind(2, m.page.conference);
            same_number_.bind(3, m.page.month);
            same_number_.bind(4, *m.number);
            shared = same_number_.step() && same_number_.column_integer(0) > 1;
        }
        // With two messages 1204 on a page, both become m-1204- and a hash of their own, so
        // neither id depends on which message came first.
        if (*shared) {
            a.push_back('-');
            a.append(short_hash(m.minute + "\n" + m.sender, 8));
        }
        return a;
    }

    // The path is relative to the site's root; link() adds the steps up to it.
    std::string page_path(const archive_page& page) {
        auto board = boards_.find(page.board_id);
        std::string key = board == boards_.end() ? "" : board->second.key;
        return board_directory(key) + "/" + conference_directory(page.conference) + "/" +
               month_page(page.month);
    }

    // What a link to a message, or a thread's line, needs of it: kept for every message of a
    // page while it is drawn, so no more than that.
    struct link_message {
        archive_page page;
        std::optional<int64_t> number;
        std::string from;
        std::string subject;
        std::optional<std::string> date;

        // Keeps less than anchor() needs: minute, sender and content key stay behind in `m`. The
        // anchor therefore has to be made before the message is handed over.
        explicit link_message(shown_message&& m)
            : page(std::move(m.page)), number(m.number), from(std::move(m.from)),
              subject(std::move(m.subject)), date(std::move(m.date)) {}
    };
    struct link_target {
        link_message m;
        std::string anchor;
    };
    // The messages that the page being drawn shows or links to, emptied when the next month
    // begins. The nodes of a std::map do not move, so pointers from target() hold while others are
    // added.
    std::map<int64_t, link_target> targets_;

    // Null when fetch() finds no message `id`. A message of another page is read once, without its
    // text, and then kept for the rest of this page.
    const link_target* target(int64_t id) {
        auto known = targets_.find(id);
        if (known != targets_.end()) {
            return &known->second;
        }
        std::optional<shown_message> m = fetch(id, false);
        if (!m) {
            return nullptr;
        }
        std::string a = anchor(*m);
        return &targets_.emplace(id, link_target{link_message(std::move(*m)), std::move(a)})
                    .first->second;
    }

    // The link from a month page `from` to message `m`, whose id is `a`.
    std::string link(const archive_page& from, const link_message& m, const std::string& a) {
        // Takes the shortest form that gets there: the anchor alone within the page, the month's
        // file name within the conference, and otherwise a path through the site's root. A month
        // page lies two directories down, board and conference, hence the two steps up.
        if (m.page == from) {
            return "#" + a;
        }
        if (m.page.board_id == from.board_id && m.page.conference == from.conference) {
            return month_page(m.page.month) + "#" + a;
        }
        return "../../" + page_path(m.page) + "#" + a;
    }

    // A message numbered 0 is called "a message", in line with anchor(), which gives it no number
    // either.
    void append_message_name(std::string& out, const link_message& m) {
        if (m.number && *m.number != 0) {
            out.append("No. ");
            append_decimal(out, *m.number);
        } else {
            out.append("a message");
        }
        out.append(" by ");
        append_field_html(out, m.from);
    }

    struct thread_facts {
        int64_t messages = 0;
        std::optional<std::string> last_date;
    };

    // Every message of the thread that starts at `start`, wherever they are.
    thread_facts walk_thread(int64_t start) {
        // Uses a stack of its own in place of recursion, so that a very long chain of replies
        // cannot exhaust the call stack. `seen` counts a message once and ends the walk should the
        // replies ever form a ring.
        thread_facts facts;
        std::set<int64_t> seen;
        std::vector<int64_t> stack{start};
        while (!stack.empty()) {
            int64_t id = stack.back();
            stack.pop_back();
            if (!seen.insert(id).second) {
                continue;
            }
            ++facts.messages;
            // The dates of messages already in targets_ come from memory. Any other costs one
            // small query and is not added to the map, so that a thread spread over many months
            // does not fill it.
            if (auto known = targets_.find(id); known != targets_.end()) {
                const std::optional<std::string>& date = known->second.m.date;
                if (date && (!facts.last_date || *date > *facts.last_date)) {
                    facts.last_date = *date;
                }
            } else {
                resetting r{date_of_};
                date_of_.bind(1, id);
                if (date_of_.step() && !date_of_.column_is_null(0)) {
                    std::string date = date_of_.column_text(0);
                    if (!facts.last_date || date > *facts.last_date) {
                        facts.last_date = std::move(date);
                    }
                }
            }
            for (int64_t below : q_.replies(id)) {
                stack.push_back(below);
            }
        }
        return facts;
    }

    // A missing neighbour gives no link. `next` may hold an empty string, the undated page, which
    // append_month_name() shows as Undated.
    void append_month_links(std::string& out, const std::optional<std::string>& previous,
                            const std::optional<std::string>& next) {
        out.append("<nav class=\"months\">");
        if (previous) {
            out.append("<a href=\"");
            out.append(month_page(*previous));
            out.append("\" rel=\"prev\">\xE2\x86\x90 ");
            append_month_name(out, *previous);
            out.append("</a>");
        }
        out.append("<a href=\"../index.html\">All months</a>");
        if (next) {
            out.append("<a href=\"");
            out.append(month_page(*next));
            out.append("\" rel=\"next\">");
            append_month_name(out, *next);
            out.append(" \xE2\x86\x92</a>");
        }
        out.append("</nav>\n");
    }

    // Written in the transaction that clears the stale record, so the two never disagree.
    void count_month(const archive_page& page, int64_t messages) {
        {
            // Nothing in the table stops two rows for one month, and the totals are sums over its
            // rows, so the old row has to go first. A month that grew from 40 messages to 42 would
            // otherwise count as 82. With 0 messages the month ends up without a row.
            resetting r{forget_month_};
            bind_page(forget_month_, page);
            forget_month_.step();
        }
        if (messages > 0) {
            resetting r{count_month_};
            bind_page(count_month_, page);
            count_month_.bind(4, messages);
            count_month_.step();
        }
    }

    // The month's messages; 0 when it holds none now (its messages went to a richer copy's
    // month): its page goes, as a site made in one run would not have it.
    int64_t write_month(const archive_page& page) {
        // at() throws for a board that is not in boards_, so write() calls this only for boards it
        // knows.
        const board_summary& board = boards_.at(page.board_id);
        // What is remembered of threads is kept for one page, so memory stays flat.
        q_.remember_answers(true);
        targets_.clear();
        std::vector<page_message> order = q_.page(page);
        std::string board_dir = site_ + "/" + board_directory(board.key);
        std::string directory = board_dir + "/" + conference_directory(page.conference);
        if (order.empty()) {
            std::string path = directory + "/" + month_page(page.month);
            struct stat status;
            // lstat() does not follow a link, so only a regular file is removed under the page's
            // name. A page that was never drawn fails the test, and that is no error.
            if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                unlink(path.c_str());
            }
            return 0;
        }
        prepare(board_dir);
        prepare(directory);
        page_file file(cleanup_, directory, month_page(page.month));
        std::string& out = file.buffer();

        // The page's own messages: what their links, anchors and the threads need is kept; the
        // rest is read again when each is drawn, so that a month of very many messages is never
        // held.
        std::string conference_name;
        {
            std::vector<int64_t> ordered;
            for (const page_message& place : order) {
                ordered.push_back(place.id);
            }
            // Sorted for the binary search below; `order` itself has to keep the sequence in which
            // the page shows its messages.
            std::sort(ordered.begin(), ordered.end());
            resetting r{page_shown_};
            bind_page(page_shown_, page);
            // Counts how many messages of the page bear each number, so that anchor() needs no
            // query for each of them.
            std::map<int64_t, int> numbers;
            for (const page_message& place : order) {
                if (place.number && *place.number != 0) {
                    ++numbers[*place.number];
                }
            }
            while (page_shown_.step()) {
                int64_t id = page_shown_.column_integer(0);
                if (!std::binary_search(ordered.begin(), ordered.end(), id)) {
                    continue;
                }
                shown_message m = shown_row(page_shown_, id, 1);
                if (id == order.front().id) {
                    conference_name = m.conference_name;
                }
                // The anchor is made before `m` is moved from. Number 0 is not among the counts,
                // but anchor() does not look at the flag for it.
                std::string a = anchor(m, m.number && numbers[*m.number] > 1);
                targets_.emplace(id, link_target{link_message(std::move(m)), std::move(a)});
            }
            // The loops below rely on this: the articles look their anchors up with at(), and each
            // message of the page must have its entry.
            if (targets_.size() != ordered.size()) {
                throw std::runtime_error("a message left the archive while its page was written");
            }
        }
        std::vector<int64_t> with_attachments;
        {
            resetting r{page_attachments_};
            bind_page(page_attachments_, page);
            while (page_attachments_.step()) {
                with_attachments.push_back(page_attachments_.column_integer(0));
            }
        }
        // One query for the whole page finds the messages that have attachments. Sorted, the list
        // answers for each article by binary search, and the details are read only for those in
        // it.
        std::sort(with_attachments.begin(), with_attachments.end());

        if (page.conference) {
            resetting r{conference_name_};
            conference_name_.bind(1, page.board_id);
            conference_name_.bind(2, *page.conference);
            // A name in the conferences table wins over the one that the page's first message
            // carries; an empty one there changes nothing.
            if (conference_name_.step() && !conference_name_.column_text(0).empty()) {
                conference_name = conference_name_.column_text(0);
            }
        }

        std::string title;
        append_conference_title(title, page.conference, conference_name, false);
        title.append(DASH);
        append_month_name(title, page.month);
        title.append(DASH);
        append_board_name(title, board);
        append_page_start(out, title, "../../");
        out.append("<header class=\"page\">\n<nav><a href=\"../../index.html\">All boards</a> "
                   "\xE2\x80\xBA <a href=\"../index.html\">");
        append_board_name(out, board);
        out.append("</a></nav>\n<h1>");
        append_conference_title(out, page.conference, conference_name, true);
        out.append("</h1>\n<p class=\"about\">");
        append_month_name(out, page.month);
        out.append(DOT);
        append_count(out, static_cast<int64_t>(order.size()), "message", "messages");
        out.append("</p>\n");
        // Asked once and used twice, for the links above the messages and those below them.
        std::optional<std::string> previous = neighbour(page, false);
        std::optional<std::string> next = neighbour(page, true);
        append_month_links(out, previous, next);
        out.append("</header>\n<main>\n");

        // The threads of the month, in the order of the page.
        out.append("<section class=\"threads\">\n<h2>Threads</h2>\n<table class=\"threads\">\n"
                   "<thead><tr><th>Subject</th><th>Started by</th><th class=\"count\">Replies"
                   "</th><th>Last</th></tr></thead>\n<tbody>\n");
        for (size_t i = 0; i < order.size(); ++i) {
            const link_target* here = target(order[i].id);
            // A thread gets one row, at its first message on this page. The test compares
            // neighbours only, so it needs `order` to keep the messages of a thread together.
            if (i > 0 && order[i].thread == order[i - 1].thread) {
                continue;
            }
            // The thread may have begun on another page. A thread started in March and answered in
            // April has a row in April's table with the subject and sender of the March message,
            // but its link leads to the first April message on this page. When the start cannot be
            // read, that message supplies the subject and sender too.
            const link_target* start = target(order[i].thread);
            thread_facts facts = walk_thread(order[i].thread);
            out.append("<tr><td><a href=\"#");
            out.append(here->anchor);
            out.append("\">");
            const link_message& head = start ? start->m : here->m;
            if (head.subject.empty()) {
                out.append("<span class=\"none\">(no subject)</span>");
            } else {
                append_field_html(out, head.subject);
            }
            out.append("</a></td><td>");
            append_field_html(out, head.from);
            out.append("</td><td class=\"count\">");
            // walk_thread() counts the message that starts the thread as well, so a thread of 4
            // messages shows 3 replies, those on other pages included.
            append_decimal(out, facts.messages - 1);
            out.append("</td><td class=\"date\">");
            if (facts.last_date) {
                append_date(out, *facts.last_date);
            }
            out.append("</td></tr>\n");
            file.spill();
        }
        out.append("</tbody>\n</table>\n</section>\n");

        for (size_t i = 0; i < order.size(); ++i) {
            std::optional<shown_message> m = fetch(order[i].id);
            if (!m) {
                // The exception destroys `file`, which removes whatever had been spilled, and
                // write() does not get as far as clearing the stale marks.
                throw std::runtime_error("a message left the archive while its page was written");
            }
            bool attached =
                std::binary_search(with_attachments.begin(), with_attachments.end(), m->id);
            append_article(out, page, order[i], *m, targets_.at(m->id).anchor, attached);
            file.spill();
        }
        append_month_links(out, previous, next);
        out.append("</main>\n");
        append_page_end(out);
        file.put();
        return static_cast<int64_t>(order.size());
    }

    // `id` must be what anchor() gives for `m`, since links on other pages are made from the same
    // function. `attached` comes from the page's own list of messages with attachments.
    void append_article(std::string& out, const archive_page& page, const page_message& place,
                        const shown_message& m, const std::string& id, bool attached) {
        out.append("<article class=\"message");
        // A message at depth 0 gets no extra class. A reply at depth 3 gets "reply d3", and one at
        // depth 11 gets "reply d8", the deepest that MAX_INDENT allows.
        if (place.depth > 0) {
            out.append(" reply d");
            append_decimal(out, int64_t{std::min(place.depth, MAX_INDENT)});
        }
        out.append("\" id=\"");
        out.append(id);
        out.append("\">\n");
        // Tried in turn: a parent that can be read gets a link, also when it stands on another
        // page; failing that, a number the message refers to is named without a link; failing
        // that, a message that only carries an In-Reply-To gets a general line. A message with
        // none of these shows nothing.
        const link_target* parent = place.parent ? target(*place.parent) : nullptr;
        if (parent) {
            out.append("<p class=\"reply-to\">");
            out.append(ARROW);
            out.append("reply to <a href=\"");
            out.append(link(page, parent->m, parent->anchor));
            out.append("\">");
            append_message_name(out, parent->m);
            out.append("</a></p>\n");
        } else if (m.reference != 0) {
            out.append("<p class=\"reply-to\">");
            out.append(ARROW);
            out.append("reply to No. ");
            append_decimal(out, m.reference);
            out.append(", not in the archive</p>\n");
        } else if (m.has_in_reply_to) {
            out.append("<p class=\"reply-to\">");
            out.append(ARROW);
            out.append("reply to a message not in the archive</p>\n");
        }
        out.append("<h2 class=\"subject\"><a href=\"#");
        out.append(id);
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
        if (m.date) {
            append_label(out, "Date");
            append_date(out, *m.date);
            out.append("</li>");
        }
        if (m.number) {
            append_label(out, "No.");
            append_decimal(out, *m.number);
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
        } else {
            // The parser drops one line end right after <pre>: this one, never the text's own.
            out.append(is_terminal_art(m.text) ? "<pre class=\"text art\">\n"
                                               : "<pre class=\"text\">\n");
            append_message_text_html(out, m.text, m.flowed);
            out.append("</pre>\n");
        }
        std::vector<message_attachment> parts;
        if (attached) {
            // Asked only for messages known to have attachments, which saves a query for each of
            // the others.
            parts = q_.attachments(m.id);
        }
        if (!parts.empty()) {
            out.append("<ul class=\"attachments\">");
            for (const message_attachment& a : parts) {
                out.append("<li><span class=\"label\">Attachment</span> ");
                if (a.name) {
                    append_field_html(out, *a.name);
                } else {
                    out.append("<span class=\"none\">(no name)</span>");
                }
                out.append(" (");
                append_field_html(out, a.type);
                out.append(", ");
                append_count(out, a.size, "byte", "bytes");
                out.append(")</li>");
            }
            out.append("</ul>\n");
        }
        std::vector<int64_t> replies = q_.replies(m.id);
        if (!replies.empty()) {
            out.append("<p class=\"replies\"><span class=\"label\">Replies</span> ");
            // Tells whether a link has been printed, not whether the loop has moved on: a reply
            // that is skipped at the front leaves no stray comma.
            bool later = false;
            for (int64_t r : replies) {
                const link_target* reply = target(r);
                if (reply == nullptr) {
                    continue;
                }
                out.append(later ? ", " : "");
                later = true;
                out.append("<a href=\"");
                out.append(link(page, reply->m, reply->anchor));
                out.append("\">");
                append_message_name(out, reply->m);
                out.append("</a>");
            }
            out.append("</p>\n");
        }
        out.append("</article>\n");
    }

    // The months of the board being drawn, by conference, with an empty key for messages outside
    // any. board_conferences() fills it and write_board() reads it after, so it serves one board
    // at a time.
    std::map<std::optional<int64_t>, std::vector<month_summary>> months_of_;

    // The board's conferences with their counts and first and last dates, as
    // archive_queries::conferences gives them, from each one's months: the dates of the first
    // and last two months hold the earliest and the latest in UTC (a zone moves a date by less
    // than a day), so no more of a large board is read than its index of months.
    std::vector<conference_summary> board_conferences(board_summary& board) {
        int64_t board_id = board.id;
        months_of_.clear();
        {
            resetting r{counted_months_};
            counted_months_.bind(1, board_id);
            while (counted_months_.step()) {
                months_of_[counted_months_.column_optional_integer(0)].push_back(
                    {counted_months_.column_text(1), counted_months_.column_integer(2)});
            }
        }
        // Replaces whatever total the board had with the sum of its months; write_index() later
        // uses this figure without asking again.
        board.messages = 0;
        for (const auto& [number, months] : months_of_) {
            for (const month_summary& m : months) {
                board.messages += m.messages;
            }
        }
        std::vector<conference_summary> result;
        {
            // The query adds a nameless entry without a number, for messages outside any
            // conference. NULL sorts first in SQLite, so that entry leads the list.
            resetting r{board_conference_list_};
            board_conference_list_.bind(1, board_id);
            while (board_conference_list_.step()) {
                conference_summary c;
                c.number = board_conference_list_.column_optional_integer(0);
                c.name = board_conference_list_.column_text(1);
                result.push_back(std::move(c));
            }
        }
        for (conference_summary& c : result) {
            // A conference without messages gets an empty list here, so the total stays as it is
            // and no dates are looked up.
            const std::vector<month_summary>& months = months_of_[c.number];
            std::vector<std::string> dated;
            for (const month_summary& m : months) {
                c.messages += m.messages;
                if (!m.month.empty()) {
                    dated.push_back(m.month);
                }
            }
            if (!dated.empty()) {
                // For the months 1994-01, 1994-02 and 1994-05, n is 3: the earliest date is sought
                // in 1994-01 and 1994-02, the latest in 1994-05 and 1994-02. With a single month
                // both parameters name that month. Undated messages are not in `dated` and take no
                // part.
                size_t n = dated.size();
                for (bool last : {false, true}) {
                    statement& q = last ? latest_date_ : earliest_date_;
                    resetting r{q};
                    q.bind(1, board_id);
                    q.bind(2, c.number);
                    q.bind(3, last ? dated[n - 1] : dated[0]);
                    q.bind(4, last ? dated[n > 1 ? n - 2 : 0] : dated[n > 1 ? 1 : 0]);
                    if (q.step()) {
                        (last ? c.last_date : c.first_date) = q.column_optional_text(0);
                    }
                }
            }
        }
        // Drops the entry without a number when it has no messages. Numbered conferences stay even
        // when empty, because write_board() lists them separately.
        std::erase_if(result,
                      [](const conference_summary& c) { return !c.number && c.messages == 0; });
        return result;
    }

    void write_board(board_summary& board) {
        // Has to come first: it sets board.messages and fills months_of_, and the rest of the page
        // is drawn from both.
        std::vector<conference_summary> conferences = board_conferences(board);
        std::string directory = site_ + "/" + board_directory(board.key);
        prepare(directory);
        page_file file(cleanup_, directory, std::string(INDEX_PAGE));
        std::string& out = file.buffer();
        std::string title;
        append_board_name(title, board);
        append_page_start(out, title, "../");
        out.append("<header class=\"page\">\n<nav><a href=\"../index.html\">All boards</a></nav>\n"
                   "<h1>");
        append_board_name(out, board);
        out.append("</h1>\n<ul class=\"fields\">");
        append_fact(out, "BBS id", board.bbs_id.value_or(""));
        append_fact(out, "Location", board.location);
        append_fact(out, "Sysop", board.sysop);
        append_label(out, "Messages");
        append_decimal(out, board.messages);
        out.append("</li>");
        if (board.first_packed_at) {
            append_label(out, "Packets");
            append_date(out, *board.first_packed_at);
            // When the first and the last packet bear the same time, one date is shown and not a
            // range.
            if (board.last_packed_at && *board.last_packed_at != *board.first_packed_at) {
                out.append(" to ");
                append_date(out, *board.last_packed_at);
            }
            out.append("</li>");
        }
        out.append("</ul>\n</header>\n<main>\n");

        out.append("<section class=\"board\">\n<h2>Conferences</h2>\n");
        // The total is the sum of the months, so a total of 0 means that the loop below prints no
        // row, and it is right that no table is opened.
        if (board.messages > 0) {
            out.append("<table class=\"conferences\">\n<thead><tr><th class=\"number\">No.</th>"
                       "<th>Conference</th><th class=\"count\">Messages</th><th>First</th><th>"
                       "Last</th></tr></thead>\n<tbody>\n");
        } else {
            out.append("<p class=\"empty\">No messages yet.</p>\n");
        }
        size_t empty = 0;
        for (const conference_summary& c : conferences) {
            // Empty conferences are only counted in this pass; a second one lists them, folded
            // away, after the table.
            if (c.messages == 0) {
                ++empty;
                continue;
            }
            const std::vector<month_summary>& months = months_of_[c.number];
            std::string conference = conference_directory(c.number) + "/";
            out.append("<tr><td class=\"number\">");
            if (c.number) {
                append_decimal(out, *c.number);
            }
            out.append("</td><td><a href=\"");
            out.append(conference);
            // The name links to the conference's earliest month. Since the undated come last in
            // the list, their page is taken only when there is no dated one.
            out.append(month_page(months.empty() ? "" : months.front().month));
            out.append("\">");
            append_conference_title(out, std::nullopt, c.name.empty() ? "(no name)" : c.name,
                                    false);
            out.append("</a><p class=\"months\">");
            // The year of the links printed last. Months 1994-11, 1994-12, 1995-01 and the undated
            // come out as "1994 11 12", then "1995 01", then "Undated messages", each on a line of
            // its own.
            std::string year;
            for (const month_summary& month : months) {
                std::string this_year = month.month.substr(0, 4);
                // The undated are tested for by themselves because their year is "", the value
                // `year` starts with; a conference with nothing but undated messages would
                // otherwise get no label.
                if (month.month.empty() || this_year != year) {
                    if (!year.empty() || month.month.empty()) {
                        out.append("<br>");
                    }
                    year = this_year;
                    out.append("<span class=\"year\">");
                    append_month_name(out, month.month.empty() ? "" : this_year);
                    out.append("</span> ");
                }
                out.append("<a href=\"");
                out.append(conference);
                out.append(month_page(month.month));
                out.append("\">");
                if (month.month.empty()) {
                    out.append("messages");
                } else {
                    append_field_html(out, month.month.substr(5));
                }
                out.append("</a> ");
            }
            out.append("</p></td><td class=\"count\">");
            append_decimal(out, c.messages);
            out.append("</td><td class=\"date\">");
            if (c.first_date) {
                append_date(out, *c.first_date);
            }
            out.append("</td><td class=\"date\">");
            if (c.last_date) {
                append_date(out, *c.last_date);
            }
            out.append("</td></tr>\n");
        }
        if (board.messages > 0) {
            out.append("</tbody>\n</table>\n");
        }
        if (empty > 0) {
            out.append("<details class=\"empty\"><summary>");
            append_count(out, static_cast<int64_t>(empty), "conference", "conferences");
            out.append(" without messages</summary>\n<ul>");
            for (const conference_summary& c : conferences) {
                if (c.messages == 0) {
                    out.append("<li>");
                    append_conference_title(out, c.number, c.name, true);
                    out.append("</li>");
                }
            }
            out.append("</ul>\n</details>\n");
        }
        out.append("</section>\n");
        // The pages of the board's files are finished here, while this page is still under its
        // temporary name, so its links lead to pages that are already in place.
        write_board_files(out, board, directory);
        out.append("</main>\n");
        append_page_end(out);
        file.put();
    }

    // The board's screens, bulletins and lists of new files: a page each, linked from the
    // board's page.
    void write_board_files(std::string& out, const board_summary& board,
                           const std::string& board_dir) {
        std::vector<board_file_summary> files = q_.board_files(board.id);
        // A board without files gets neither the section nor an empty directory.
        if (files.empty()) {
            return;
        }
        std::string directory = board_dir + "/files";
        prepare(directory);
        out.append("<section class=\"board\">\n<h2>Screens, bulletins and files</h2>\n<ul>");
        for (const board_file_summary& f : files) {
            // The kind becomes part of a file name, so anything other than lower-case letters and
            // hyphens turns it into "file"; new_files is spelled with a hyphen first and passes.
            // The same alphabet keeps this part of the name within what is_temporary_page()
            // accepts.
            std::string kind = f.kind == "new_files" ? "new-files" : f.kind;
            if (kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos) {
                kind = "file";
            }
            // The file's own name enters only as a hash, since it may hold characters that do not
            // belong in a path or a link. The name stays the same from run to run, so the page is
            // replaced and links to it go on working.
            std::string name = kind + "-" + short_hash(f.name, 12) + ".html";
            out.append("<li><a href=\"files/");
            out.append(name);
            out.append("\">");
            append_field_html(out, f.name);
            out.append("</a>");
            // The newest version stands first in the list; its packet's date is the one shown
            // beside the link.
            if (!f.versions.empty() && f.versions.front().packed_at) {
                out.append(" <span class=\"date\">");
                append_date(out, *f.versions.front().packed_at);
                out.append("</span>");
            }
            out.append("</li>");
            write_board_file(board, f, directory, name);
        }
        out.append("</ul>\n</section>\n");
    }

    void write_board_file(const board_summary& board, const board_file_summary& f,
                          const std::string& directory, const std::string& name) {
        // Has a buffer of its own, apart from the board page's, which is still being filled by the
        // caller.
        page_file file(cleanup_, directory, name);
        std::string& out = file.buffer();
        std::string title;
        append_field_html(title, f.name);
        title.append(DASH);
        append_board_name(title, board);
        append_page_start(out, title, "../../");
        out.append("<header class=\"page\">\n<nav><a href=\"../../index.html\">All boards</a> "
                   "\xE2\x80\xBA <a href=\"../index.html\">");
        append_board_name(out, board);
        out.append("</a></nav>\n<h1>");
        append_field_html(out, f.name);
        out.append("</h1>\n");
        if (f.versions.size() > 1) {
            out.append("<nav class=\"versions\">Earlier versions:");
            // Begins at 1 because the newest version needs no link. Of three versions the newest
            // has the id v-3 and the links go to v-2 and v-1; the sections below compute their ids
            // by the same subtraction.
            for (size_t i = 1; i < f.versions.size(); ++i) {
                out.append(" <a href=\"#v-");
                append_decimal(out, static_cast<int64_t>(f.versions.size() - i));
                out.append("\">");
                append_date(out, f.versions[i].packed_at.value_or("undated"));
                out.append("</a>");
            }
            out.append("</nav>\n");
        }
        out.append("</header>\n<main>\n");
        // Numbered from the oldest, so that a version's address stays when newer ones come.
        for (size_t i = 0; i < f.versions.size(); ++i) {
            const board_file_version& v = f.versions[i];
            out.append("<section class=\"version\" id=\"v-");
            append_decimal(out, static_cast<int64_t>(f.versions.size() - i));
            out.append("\">\n<p class=\"about\">");
            out.append(i == 0 ? "Latest" : "Earlier");
            if (v.packed_at) {
                out.append(", from the packet of ");
                append_date(out, *v.packed_at);
            }
            out.append("</p>\n<pre class=\"text art\">\n");
            append_bbs_text_html(out, v.text);
            out.append("</pre>\n</section>\n");
        }
        out.append("</main>\n");
        append_page_end(out);
        file.put();
    }

    void write_index() {
        // The index goes through every board and not only those drawn in this run, so its totals
        // cover the whole archive.
        page_file file(cleanup_, site_, std::string(INDEX_PAGE));
        std::string& out = file.buffer();
        append_page_start(out, "BBS mail archive", "");
        int64_t messages = 0;
        for (auto& [id, b] : boards_) {
            // Boards that were not drawn in this run still have no total; theirs is summed from
            // the stored months, which is much less to read than the messages.
            if (b.messages < 0) {
                resetting r{counted_board_};
                counted_board_.bind(1, id);
                b.messages = counted_board_.step() ? counted_board_.column_integer(0) : 0;
            }
            messages += b.messages;
        }
        out.append("<header class=\"page\">\n<h1>BBS mail archive</h1>\n<p class=\"about\">");
        append_count(out, static_cast<int64_t>(boards_.size()), "board", "boards");
        out.append(DOT);
        append_count(out, messages, "message", "messages");
        out.append("</p>\n</header>\n<main>\n");
        // By key, as the archive lists them.
        std::vector<const board_summary*> listed;
        for (const auto& [id, b] : boards_) {
            listed.push_back(&b);
        }
        std::sort(listed.begin(), listed.end(),
                  [](const board_summary* a, const board_summary* b) { return a->key < b->key; });
        for (const board_summary* b : listed) {
            out.append("<section class=\"board\">\n<h2><a href=\"");
            out.append(board_directory(b->key));
            out.append("/index.html\">");
            append_board_name(out, *b);
            out.append("</a></h2>\n<ul class=\"fields\">");
            append_fact(out, "BBS id", b->bbs_id.value_or(""));
            append_fact(out, "Location", b->location);
            append_label(out, "Messages");
            append_decimal(out, b->messages);
            out.append("</li>");
            if (b->first_packed_at) {
                append_label(out, "First");
                append_date(out, *b->first_packed_at);
                out.append("</li>");
            }
            if (b->last_packed_at) {
                append_label(out, "Last");
                append_date(out, *b->last_packed_at);
                out.append("</li>");
            }
            append_label(out, "Conferences");
            {
                // Counts the conferences the board lists, including those without messages, so it
                // can be more than the rows of the board page's table.
                resetting r{conference_count_};
                conference_count_.bind(1, b->id);
                append_decimal(out, conference_count_.step() ? conference_count_.column_integer(0)
                                                             : int64_t{0});
            }
            out.append("</li></ul>\n</section>\n");
        }
        if (listed.empty()) {
            out.append("<p class=\"empty\">No board yet.</p>\n");
        }
        out.append("</main>\n");
        append_page_end(out);
        file.put();
    }
};

} // namespace

// The table of counts has to exist before the site_writer is made, because its constructor
// prepares statements that name site_months.
site_pages_written write_site_pages(const std::string& site_path, sqlite::connection& db,
                                    cleanup_files& cleanup, bool new_archive) {
    // Done once for an archive. Later runs recount only stale months, so an archive that already
    // holds messages needs all its months counted here, or the totals would leave out the others.
    // The table and its rows go in together: a table left empty by a failure would be taken for
    // complete by the next run.
    if (db.query_integer("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                         "'site_months'") == 0) {
        db.execute("BEGIN");
        try {
            db.execute("CREATE TABLE site_months (board_id INTEGER NOT NULL, conference INTEGER, "
                       "month TEXT NOT NULL, messages INTEGER NOT NULL);"
                       "CREATE INDEX site_months_page ON site_months (board_id, conference, "
                       "month)");
            // Every page of a new archive is stale, and counted as it is written.
            if (!new_archive) {
                db.execute("INSERT INTO site_months SELECT board_id, conference, month, count(*) "
                           "FROM messages GROUP BY board_id, conference, month");
            }
            db.execute("COMMIT");
        } catch (...) {
            // The error itself may already have ended the transaction, so this is asked before
            // rolling back.
            if (db.in_transaction()) {
                db.execute("ROLLBACK");
            }
            throw;
        }
    }
    return site_writer(site_path, db, cleanup).write();
}

} // namespace exporter
