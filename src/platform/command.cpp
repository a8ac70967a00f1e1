// Our own small command interpreter. No shell is ever started, so nothing in a packet name
// can change what runs: the name is one argument, whatever bytes it holds.
#include "platform.h"
#include "process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t COMMAND_TEXT_SIZE = 8192;
constexpr int MAX_WORDS = 16;
constexpr int MAX_ARGUMENTS = MAX_WORDS + 8;
constexpr size_t PROGRAM_PATH_SIZE = 4096;
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

struct program_choice {
    const char* program;
    const char* options[4];
};

// Each DOS archiver, with the words of its command that name it, and the Debian programs
// that do its job, in order of preference. The options make each one unpack every member
// into the current directory without ever asking.
struct archiver_mapping {
    const char* name;
    const char* verb; // the word after the name that the mapping replaces, or null
    program_choice choices[2];
    bool needs_extension; // takes a name without an extension as NAME.ARJ
};

const archiver_mapping ARCHIVERS[] = {
    {"pkunzip", nullptr, {{"unzip", {"-o", "-qq", "-j"}}}, false},
    {"unzip", nullptr, {{"unzip", {"-o", "-qq"}}}, false},
    {"arj", "x", {{"arj", {"x", "-y"}}}, true},
    // Debian's lha name can belong to a slow tool that reports success on damaged input.
    {"lharc", "x", {{"lhasa", {"xf"}}}, false},
    {"lha", "x", {{"lhasa", {"xf"}}}, false},
    // Debian's arc loops forever on an overwrite question once its input is at its end.
    {"arc", "x", {{"arc", {"xo"}}, {"nomarch", {"-U"}}}, false},
    // Debian has no zoo program.
    {"zoo", "x", {{"unar", {"-q", "-D", "-f"}}}, false},
};

struct parsed_line {
    char text[COMMAND_TEXT_SIZE];
    char* words[MAX_WORDS];
    bool literal[MAX_WORDS]; // the word holds bytes taken as they stand
    int count;
    bool null_output;
};

parsed_line parsed;

bool equal_ignoring_case(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Splits `line` into words in `out`. Returns false when it does not fit.
bool split_words(const char* line, size_t literal_begin, size_t literal_end, parsed_line* out) {
    size_t length = std::strlen(line);
    if (length >= COMMAND_TEXT_SIZE) {
        return false;
    }
    out->count = 0;
    out->null_output = false;
    bool in_word = false;
    for (size_t i = 0; i <= length; ++i) {
        bool is_literal = i >= literal_begin && i < literal_end;
        char c = line[i];
        bool separates = c == '\0' || (!is_literal && (c == ' ' || c == '\t'));
        if (separates) {
            out->text[i] = '\0';
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (out->count == MAX_WORDS) {
                return false;
            }
            out->words[out->count] = &out->text[i];
            out->literal[out->count] = false;
            ++out->count;
            in_word = true;
        }
        out->literal[out->count - 1] = out->literal[out->count - 1] || is_literal;
        out->text[i] = (!is_literal && c == '\\') ? '/' : c;
    }
    // Redirections are interpreted only where they stand outside the literal bytes.
    int kept = 0;
    for (int w = 0; w < out->count; ++w) {
        if (!out->literal[w] && equal_ignoring_case(out->words[w], ">nul")) {
            out->null_output = true;
            continue;
        }
        out->words[kept] = out->words[w];
        out->literal[kept] = out->literal[w];
        ++kept;
    }
    out->count = kept;
    return true;
}

bool is_executable_file(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// Looks `program` up in the directories of PATH. Relative directories are passed over: the
// current directory is the work directory, which holds what the packet brought.
bool find_program(const char* program, char* path) {
    if (std::strchr(program, '/') != nullptr) {
        return false;
    }
    const char* search = std::getenv("PATH");
    if (search == nullptr) {
        search = DEFAULT_PATH;
    }
    while (*search != '\0') {
        const char* end = std::strchr(search, ':');
        size_t length = end == nullptr ? std::strlen(search) : static_cast<size_t>(end - search);
        if (length > 0 && search[0] == '/' &&
            length + 1 + std::strlen(program) < PROGRAM_PATH_SIZE) {
            std::memcpy(path, search, length);
            path[length] = '/';
            std::strcpy(path + length + 1, program);
            if (is_executable_file(path)) {
                return true;
            }
        }
        if (end == nullptr) {
            break;
        }
        search = end + 1;
    }
    return false;
}

const archiver_mapping* find_archiver(const parsed_line& line) {
    for (const archiver_mapping& mapping : ARCHIVERS) {
        if (line.literal[0] || !equal_ignoring_case(line.words[0], mapping.name)) {
            continue;
        }
        if (mapping.verb == nullptr || (line.count > 1 && !line.literal[1] &&
                                        equal_ignoring_case(line.words[1], mapping.verb))) {
            return &mapping;
        }
    }
    return nullptr;
}

bool has_extension(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return std::strchr(slash == nullptr ? name : slash + 1, '.') != nullptr;
}

int run_parsed_line(parsed_line& line, long cpu_seconds) {
    static char program_path[PROGRAM_PATH_SIZE];
    static char archive_name[COMMAND_TEXT_SIZE + 1];
    char* arguments[MAX_ARGUMENTS + 1];
    int count = 0;
    int first_kept_word = 1;
    const archiver_mapping* archiver = find_archiver(line);
    if (archiver != nullptr) {
        const program_choice* chosen = nullptr;
        for (const program_choice& choice : archiver->choices) {
            if (choice.program != nullptr && find_program(choice.program, program_path)) {
                chosen = &choice;
                break;
            }
        }
        if (chosen == nullptr) {
            return -1;
        }
        arguments[count++] = const_cast<char*>(chosen->program);
        for (const char* option : chosen->options) {
            if (option != nullptr) {
                arguments[count++] = const_cast<char*>(option);
            }
        }
        first_kept_word = archiver->verb == nullptr ? 1 : 2;
        // An empty extension ("NAME.") makes it take the name as it is.
        if (archiver->needs_extension && line.count > first_kept_word &&
            !has_extension(line.words[line.count - 1])) {
            std::snprintf(archive_name, sizeof archive_name, "%s.", line.words[line.count - 1]);
            line.words[line.count - 1] = archive_name;
        }
    } else {
        if (line.literal[0] || !find_program(line.words[0], program_path)) {
            return -1;
        }
        arguments[count++] = line.words[0];
    }
    for (int w = first_kept_word; w < line.count && count < MAX_ARGUMENTS; ++w) {
        arguments[count++] = line.words[w];
    }
    arguments[count] = nullptr;
    return run_program(program_path, arguments, line.null_output, cpu_seconds);
}

} // namespace

int run_command_line(const char* line, size_t literal_begin, size_t literal_length,
                     long cpu_seconds) {
    if (!split_words(line, literal_begin, literal_begin + literal_length, &parsed) ||
        parsed.count == 0) {
        return -1;
    }
    if (!parsed.literal[0] && equal_ignoring_case(parsed.words[0], "copy")) {
        return parsed.count == 3 ? copy_file(parsed.words[1], parsed.words[2]) : 1;
    }
    return run_parsed_line(parsed, cpu_seconds);
}
