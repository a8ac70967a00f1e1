// Our own small command interpreter, for the one command pakview gives it: no shell is ever
// started, so a line can only ever copy a file.
#include "platform.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr size_t COMMAND_TEXT_SIZE = 8192;
constexpr int MAX_WORDS = 16;

struct parsed_line {
    char text[COMMAND_TEXT_SIZE];
    char* words[MAX_WORDS];
    int count;
};

bool equal_ignoring_case(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Splits `line` into words in `out`, leaving out ">nul". Returns false when it does not fit.
bool split_words(const char* line, parsed_line* out) {
    size_t length = std::strlen(line);
    if (length >= COMMAND_TEXT_SIZE) {
        return false;
    }
    out->count = 0;
    bool in_word = false;
    for (size_t i = 0; i <= length; ++i) {
        char c = line[i];
        if (c == '\0' || c == ' ' || c == '\t') {
            out->text[i] = '\0';
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (out->count == MAX_WORDS) {
                return false;
            }
            out->words[out->count++] = &out->text[i];
            in_word = true;
        }
        out->text[i] = c == '\\' ? '/' : c;
    }
    int kept = 0;
    for (int w = 0; w < out->count; ++w) {
        if (!equal_ignoring_case(out->words[w], ">nul")) {
            out->words[kept++] = out->words[w];
        }
    }
    out->count = kept;
    return true;
}

} // namespace

int run_command_line(const char* line, const command_context& context) {
    parsed_line parsed;
    if (!split_words(line, &parsed) || parsed.count == 0 ||
        !equal_ignoring_case(parsed.words[0], "copy")) {
        return COMMAND_NOT_STARTED;
    }
    return parsed.count == 3 ? copy_file(context.directory, parsed.words[1], parsed.words[2]) : 1;
}
