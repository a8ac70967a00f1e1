// Our own small command interpreter. No shell is ever started, so nothing in a packet name
// can change what runs: the name is one argument, whatever bytes it holds.
#include "platform.h"
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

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
    const char* programs; // for messages; each program comes in the package of its name
};

const archiver_mapping ARCHIVERS[] = {
    {"pkunzip", nullptr, {{"unzip", {"-o", "-qq", "-j"}}}, false, "unzip"},
    {"unzip", nullptr, {{"unzip", {"-o", "-qq"}}}, false, "unzip"},
    {"arj", "x", {{"arj", {"x", "-y"}}}, true, "arj"},
    // Debian's lha name can belong to a slow tool that reports success on damaged input.
    {"lharc", "x", {{"lhasa", {"xf"}}}, false, "lhasa"},
    {"lha", "x", {{"lhasa", {"xf"}}}, false, "lhasa"},
    // Debian's arc loops forever on an overwrite question once its input is at its end.
    {"arc", "x", {{"arc", {"xo"}}, {"nomarch", {"-U"}}}, false, "arc or nomarch"},
    // Debian has no zoo program.
    {"zoo", "x", {{"unar", {"-q", "-D", "-f"}}}, false, "unar"},
};

struct parsed_line {
    char text[COMMAND_TEXT_SIZE];
    char* words[MAX_WORDS];
    bool literal[MAX_WORDS]; // the word holds bytes taken as they stand
    int count;
    bool null_output;
};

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

// The environment of a child: ours, with its temporary files sent into its directory (arc
// reads ARCTEMP before TMPDIR), the one place where it may write.
struct child_environment {
    static constexpr int CAPACITY = 1024;
    char* entries[CAPACITY + 3];
    char tmpdir[PROGRAM_PATH_SIZE + 16];
    char arctemp[PROGRAM_PATH_SIZE + 16];
};

bool names_variable(const char* entry, const char* name) {
    size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

void prepare_environment(child_environment* out, int directory) {
    int count = 0;
    for (char** entry = environ; *entry != nullptr && count < child_environment::CAPACITY;
         ++entry) {
        if (!names_variable(*entry, "TMPDIR") && !names_variable(*entry, "ARCTEMP")) {
            out->entries[count++] = *entry;
        }
    }
    char link[32];
    char path[PROGRAM_PATH_SIZE];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        std::snprintf(out->tmpdir, sizeof out->tmpdir, "TMPDIR=%s", path);
        std::snprintf(out->arctemp, sizeof out->arctemp, "ARCTEMP=%s", path);
        out->entries[count++] = out->tmpdir;
        out->entries[count++] = out->arctemp;
    }
    out->entries[count] = nullptr;
}

int run_archiver(parsed_line& line, const archiver_mapping& archiver,
                 const command_context& context) {
    char program_path[PROGRAM_PATH_SIZE];
    char descriptor_name[32];
    char archive_name[COMMAND_TEXT_SIZE + 1];
    char* arguments[MAX_ARGUMENTS + 1];
    const program_choice* chosen = nullptr;
    for (const program_choice& choice : archiver.choices) {
        if (choice.program != nullptr && find_program(choice.program, program_path)) {
            chosen = &choice;
            break;
        }
    }
    if (chosen == nullptr) {
        return COMMAND_NOT_STARTED;
    }
    int first_kept_word = archiver.verb == nullptr ? 1 : 2;
    if (context.literal_file >= 0) {
        // The archiver reads the file that was opened, whatever bytes its name holds.
        std::snprintf(descriptor_name, sizeof descriptor_name, "/dev/fd/%d", context.literal_file);
        for (int w = first_kept_word; w < line.count; ++w) {
            if (line.literal[w]) {
                line.words[w] = descriptor_name;
            }
        }
    }
    // An empty extension ("NAME.") makes it take the name as it is.
    if (archiver.needs_extension && line.count > first_kept_word &&
        !has_extension(line.words[line.count - 1])) {
        std::snprintf(archive_name, sizeof archive_name, "%s.", line.words[line.count - 1]);
        line.words[line.count - 1] = archive_name;
    }
    int count = 0;
    arguments[count++] = const_cast<char*>(chosen->program);
    for (const char* option : chosen->options) {
        if (option != nullptr) {
            arguments[count++] = const_cast<char*>(option);
        }
    }
    for (int w = first_kept_word; w < line.count && count < MAX_ARGUMENTS; ++w) {
        arguments[count++] = line.words[w];
    }
    arguments[count] = nullptr;

    int directory = openat(context.directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return COMMAND_NOT_STARTED;
    }
    child_environment environment;
    prepare_environment(&environment, directory);
    if (context.watch != nullptr) {
        context.watch->program = chosen->program;
    }
    program_run run{
        program_path,     arguments,     environment.entries, directory,    context.literal_file,
        line.null_output, context.quiet, context.cpu_seconds, context.watch};
    int result = run_program(run);
    close(directory);
    return result;
}

} // namespace

int run_command_line(const char* line, const command_context& context) {
    parsed_line parsed;
    if (!split_words(line, context.literal_begin, context.literal_begin + context.literal_length,
                     &parsed) ||
        parsed.count == 0) {
        return COMMAND_NOT_STARTED;
    }
    if (!parsed.literal[0] && equal_ignoring_case(parsed.words[0], "copy")) {
        return parsed.count == 3 ? copy_file(context.directory, parsed.words[1], parsed.words[2])
                                 : 1;
    }
    const archiver_mapping* archiver = find_archiver(parsed);
    return archiver == nullptr ? COMMAND_NOT_STARTED : run_archiver(parsed, *archiver, context);
}

const char* archiver_programs(const char* line) {
    parsed_line parsed;
    if (!split_words(line, 0, 0, &parsed) || parsed.count == 0) {
        return nullptr;
    }
    const archiver_mapping* archiver = find_archiver(parsed);
    return archiver == nullptr ? nullptr : archiver->programs;
}
