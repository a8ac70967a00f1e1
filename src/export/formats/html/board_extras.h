// What the site shows of a board besides its messages (its sysop, its screens, bulletins and
// lists of new files) and of a message besides its text (its attachments, its flowed mark),
// asked of the archive in one place, apart from the pages that show them.
#pragma once

#include "../../reader/packet_model.h"
#include "../sqlite/connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace exporter {

struct board_file_page_version {
    std::optional<std::string> packed_at; // of the packet it came in
    std::string text;                     // UTF-8, LF line ends, the codes kept
};

struct board_file_page {
    std::string kind; // "welcome", "news", "goodbye", "bulletin", "new_files"
    std::string name; // as the packet names it: shown, never a path
    std::vector<board_file_page_version> versions; // the latest first, each one a change
};

class board_extras {
  public:
    explicit board_extras(sqlite::connection& db);
    ~board_extras();
    board_extras(const board_extras&) = delete;
    board_extras& operator=(const board_extras&) = delete;

    // The sysop as the board's latest packet that names one gives it; "" for none.
    std::string sysop(int64_t board_id);
    // The board's files, by kind, then name.
    std::vector<board_file_page> files(int64_t board_id);
    // The boards whose own pages an import changed, and taking one off that record.
    std::vector<int64_t> stale_boards();
    void clear_stale_board(int64_t board_id);

    // The parts of message `id` that are not its text, and whether its text is flowed.
    std::vector<attachment> attachments(int64_t id);
    bool flowed(int64_t id);

  private:
    struct statements;
    sqlite::connection& db_;
    std::unique_ptr<statements> s_;
};

} // namespace exporter
