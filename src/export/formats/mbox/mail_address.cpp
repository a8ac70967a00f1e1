/*
 * Makes or checks the parts of addresses and message identifiers. append_dot_atom turns whatever
 * name it gets into something usable, while is_plain_address and is_message_id change nothing and
 * only accept or refuse. next_message_id walks a list and puts each bracketed piece through
 * is_message_id, so broken entries are passed over.
 */
#include "mail_address.h"

#include <algorithm>
#include <array>

namespace exporter {

namespace {

constexpr std::array<bool, 256> make_atext() {
    std::array<bool, 256> table{};
    for (size_t c = 'a'; c <= 'z'; ++c) {
        table[c] = true;
        table[c - 'a' + 'A'] = true;
    }
    for (size_t c = '0'; c <= '9'; ++c) {
        table[c] = true;
    }
    for (char c : std::string_view("!#$%&'*+-/=?^_`{|}~")) {
        table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

// Built at compile time with an entry for every byte value; those from 0x80 up stay false, so
// UTF-8 letters count as outside.
constexpr std::array<bool, 256> ATEXT = make_atext();

bool is_atext(char c) {
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast.
    return ATEXT[static_cast<unsigned char>(c)];
}

bool is_dot_atom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Reading text[i + 1] stays in range, because a '.' at the end was refused above.
        if (text[i] == '.' ? text[i + 1] == '.' : !is_atext(text[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// With a limit of 6, "Ann Lee" gives "Ann", then a dot and min(3, 6 - 3 - 1) = 2 letters:
// "Ann.Le".
void append_dot_atom(std::string& out, std::string_view name, size_t limit) {
    size_t start = out.size();
    size_t at = 0;
    while (at < name.size()) {
        // A run of atext, then the character after it, which is outside.
        size_t run = at;
        // "=?" would start an encoded word for readers that look for them everywhere.
        while (at < name.size() && is_atext(name[at]) &&
               !(name[at] == '?' && at > run && name[at - 1] == '=')) {
            ++at;
        }
        if (at > run) {
            size_t used = out.size() - start;
            size_t dot = used > 0 ? 1 : 0;
            // A dot is added only when at least one character fits after it, so the cut never
            // leaves a dot at the end.
            if (used + dot >= limit) {
                break;
            }
            size_t length = std::min(at - run, limit - used - dot);
            if (dot > 0) {
                out.push_back('.');
            }
            out.append(name.data() + run, length);
        }
        // Skips the character that ended the run. Several in a row make empty runs, which add no
        // further dots.
        ++at;
    }
    if (out.size() == start) {
        out.append("unknown");
    }
}

bool is_plain_address(std::string_view text) {
    // The first '@' splits the text; a second one lands in the domain and fails there, as it is
    // not atext.
    size_t at = text.find('@');
    return at != std::string_view::npos && at <= 64 && text.size() <= 254 &&
           is_dot_atom(text.substr(0, at)) && is_dot_atom(text.substr(at + 1)) &&
           text.find("=?") == std::string_view::npos;
}

bool is_message_id(std::string_view text) {
    // The shortest that can pass is <a@b>, five characters.
    if (text.size() < 5 || text.size() > MAX_MESSAGE_ID || text.front() != '<' ||
        text.back() != '>') {
        return false;
    }
    std::string_view inside = text.substr(1, text.size() - 2);
    if (inside.find("=?") != std::string_view::npos) {
        return false;
    }
    for (char c : inside) {
        // Bytes from 0x80 up fail either way: negative where char is signed, above '~' where it is
        // not.
        if (c <= ' ' || c > '~' || c == '<' || c == '>') {
            return false;
        }
    }
    size_t at = inside.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < inside.size();
}

std::string_view next_message_id(std::string_view list, size_t& at) {
    while (at < list.size()) {
        size_t open = list.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        size_t close = list.find_first_of("<>", open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        if (list[close] == '<') {
            at = close; // a '<' that no '>' closes before the next one
            continue;
        }
        // Moved on before the check, so that a refused identifier is not read again. In "<a <b@c>"
        // the search restarts at the second '<' and returns "<b@c>".
        at = close + 1;
        std::string_view id = list.substr(open, close + 1 - open);
        if (is_message_id(id)) {
            return id;
        }
    }
    at = list.size();
    return {};
}

} // namespace exporter
