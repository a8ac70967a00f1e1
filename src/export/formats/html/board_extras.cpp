#include "board_extras.h"

#include <memory>

namespace exporter {

// The archive does not keep these yet: each call gives what an archive without them holds.
struct board_extras::statements {};

board_extras::board_extras(sqlite::connection& db) : db_(db), s_(std::make_unique<statements>()) {}

board_extras::~board_extras() = default;

std::string board_extras::sysop(int64_t) {
    return "";
}

std::vector<board_file_page> board_extras::files(int64_t) {
    return {};
}

std::vector<int64_t> board_extras::stale_boards() {
    return {};
}

void board_extras::clear_stale_board(int64_t) {}

std::vector<attachment> board_extras::attachments(int64_t) {
    return {};
}

bool board_extras::flowed(int64_t) {
    return false;
}

} // namespace exporter
