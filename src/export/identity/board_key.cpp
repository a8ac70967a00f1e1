/*
 * Derives a board's key from the first usable source among its id, its name and the packet's hash.
 */
#include "board_key.h"

namespace exporter::identity {

namespace {

std::string_view trimmed(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    // A byte other than a blank or tab exists here, so the backward search cannot fail.
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

std::string ascii_upper(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

std::string board_key(const packet_info& facts, const std::function<std::string()>& sha256) {
    // An id of blanks alone counts as missing, so the name is tried next.
    if (facts.bbs_id && !trimmed(*facts.bbs_id).empty()) {
        return ascii_upper(trimmed(*facts.bbs_id));
    }
    if (std::string_view name = trimmed(facts.bbs_name); !name.empty()) {
        return ascii_upper(name);
    }
    std::string key = "X";
    key.append(sha256(), 0, 16);
    return key;
}

} // namespace exporter::identity
