// The names of the archive site's files and of its messages' anchors. Every name is made of
// lower-case ASCII letters, digits and '-' (and ".html"), whatever the archive holds, so that no
// name from a packet reaches a path or an attribute as it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// The first `digits` hex digits of the SHA-256 of `text`.
std::string short_hash(std::string_view text, size_t digits = 16);

// The board's directory: its key in lower case when that is made of letters, digits and '-' and
// does not begin with "x-", else "x-" and a hash of the key.
std::string board_directory(std::string_view board_key);
// A conference's directory: its number in decimal, "none" for messages without one.
std::string conference_directory(std::optional<int64_t> conference);
// A month's page: "YYYY-MM.html", "undated.html" for "" (the undated messages).
std::string month_page(std::string_view month);

} // namespace exporter
