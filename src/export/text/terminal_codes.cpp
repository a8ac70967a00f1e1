/*
 * Finds where a terminal code ends and, for a control sequence, what its parts are. The scan only
 * moves forward and gives offsets into the caller's text, so nothing is copied. Whatever fails to
 * scan as a control sequence falls back to a short escape.
 */
#include "terminal_codes.h"

#include "utf8.h"

namespace exporter {

namespace {

constexpr unsigned MAX_CURSOR_FORWARD = 255;

// The ESC or Ctrl-A at `at` and the one character after it, if there is one before a line end.
terminal_code with_next_character(std::string_view text, size_t at, code_kind kind) {
    size_t next = at + 1;
    if (next == text.size() || text[next] == '\n') {
        return {kind, next};
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    return {kind, next + next_utf8_sequence(s + next, s + text.size()).length};
}

// Digits only: "1;2" gives 0, while an empty string or "0" gives 1.
unsigned cursor_forward(std::string_view parameters) {
    unsigned count = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9') {
            return 0;
        }
        // Past the cap the count stops growing, so no count overflows.
        if (count < MAX_CURSOR_FORWARD) {
            // The last step starts from at most 254, so count never passes 2549; "300" reaches 300
            // and is cut to 255 below.
            count = count * 10 + static_cast<unsigned>(c - '0');
        }
    }
    return count == 0 ? 1 : count > MAX_CURSOR_FORWARD ? MAX_CURSOR_FORWARD : count;
}

} // namespace

terminal_code read_terminal_code(std::string_view text, size_t at) {
    if (static_cast<unsigned char>(text[at]) == CTRL_A) {
        return with_next_character(text, at, code_kind::ctrl_a);
    }
    size_t n = text.size();
    if (at + 1 == n || text[at + 1] != '[') {
        return with_next_character(text, at, code_kind::escape);
    }
    auto in = [&](size_t i, unsigned low, unsigned high) {
        auto c = static_cast<unsigned char>(text[i]);
        return c >= low && c <= high;
    };
    size_t parameters = at + 2;
    size_t k = parameters;
    while (k < n && in(k, 0x30, 0x3F)) {
        ++k;
    }
    size_t parameters_end = k;
    while (k < n && in(k, 0x20, 0x2F)) {
        ++k;
    }
    // Only the ESC and '[' are taken here, so in ESC [ 3 1 and a line feed, the "31" and the line
    // feed stay as text.
    if (k == n || !in(k, 0x40, 0x7E)) {
        return {code_kind::escape, at + 2};
    }
    terminal_code code{code_kind::control_sequence, k + 1};
    code.parameters = parameters;
    code.parameters_end = parameters_end;
    code.intermediates = k > parameters_end;
    code.final = static_cast<unsigned char>(text[k]);
    // With intermediate bytes a final 'C' is a different sequence, so blanks stays 0.
    if (code.final == 'C' && !code.intermediates) {
        code.blanks = cursor_forward(text.substr(parameters, parameters_end - parameters));
    }
    return code;
}

} // namespace exporter
