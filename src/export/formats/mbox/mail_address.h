// The pieces of mail addresses and message identifiers that the mbox writer makes or takes over:
// only what RFC 5322 reads as one address or one identifier, so that nothing in them can end a
// header, add one, or split the mbox From line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace exporter {

// Appends `name` as a dot-atom: each run of characters outside RFC 5322 atext becomes one '.',
// dots at either end dropped, cut to `limit` characters; "unknown" when nothing is left. A '?'
// right after '=' counts as outside, so that nothing reads the result as an encoded word.
void append_dot_atom(std::string& out, std::string_view name, size_t limit);

// Whether `text` is local@domain, each part a dot-atom of ASCII atext, and holds no "=?", as mail
// clients and the mbox From line can take it unchanged.
bool is_plain_address(std::string_view text);

// Whether `text` is one message identifier <left@right> of visible ASCII without "=?", of at most
// MAX_MESSAGE_ID characters: long enough for any real one, well under RFC 5322's 998.
bool is_message_id(std::string_view text);
inline constexpr size_t MAX_MESSAGE_ID = 250;

// The next message identifier in a list such as References, from `at`; empty when there is none.
// `at` is moved past what was read.
std::string_view next_message_id(std::string_view list, size_t& at);

} // namespace exporter
