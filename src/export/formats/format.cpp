/*
 * Maps a format's name to its format_kind by exact, case-sensitive comparison with each in turn;
 * an unknown or empty name gives nullopt.
 */
#include "format.h"

namespace exporter {

std::optional<format_kind> format_from_name(const std::string& name) {
    if (name == "text") {
        return format_kind::text;
    }
    if (name == "jsonl") {
        return format_kind::jsonl;
    }
    if (name == "mbox") {
        return format_kind::mbox;
    }
    if (name == "sqlite") {
        return format_kind::sqlite;
    }
    if (name == "html") {
        return format_kind::html;
    }
    return std::nullopt;
}

} // namespace exporter
