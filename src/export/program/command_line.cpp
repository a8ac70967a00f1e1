/*
 * Turns the arguments into a command_line that says whether to run, show help, show the version or
 * refuse, and builds the texts that name the options and formats. The parser loops over
 * getopt_long, fills the options as they come and leaves the checks that join several of them
 * until the loop is over. Format names come from format_table() both in the error lines and in the
 * help. The scan runs on getopt's global variables (optind, optarg, optopt, opterr), which the
 * helper that names a refused option reads as well, so it must be called before another scan
 * starts.
 */
#include "command_line.h"

#include <algorithm>
#include <getopt.h>
#include <sched.h>
#include <span>
#include <string>
#include <thread>

namespace exporter {

namespace {

// Options without a short letter. Their values start above any character, so that they cannot
// clash with a letter in the parser's switch.
enum long_only { CHARSET = 256, KEEP_CODES, UNIQUE };

// Each flag pointer is null, so getopt_long returns the last field; giving the short letter there
// sends both spellings to the same case. The all-zero entry ends the table for getopt_long.
const option LONG_OPTIONS[] = {{"format", required_argument, nullptr, 'f'},
                               {"output", required_argument, nullptr, 'o'},
                               {"charset", required_argument, nullptr, CHARSET},
                               {"keep-codes", no_argument, nullptr, KEEP_CODES},
                               {"unique", no_argument, nullptr, UNIQUE},
                               {"jobs", required_argument, nullptr, 'j'},
                               {"quiet", no_argument, nullptr, 'q'},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

command_line refuse(std::string error, bool hint = true) {
    command_line result;
    result.what = command_line::action::refuse;
    result.error = std::move(error);
    result.hint = hint;
    return result;
}

// A positive count of digits only, capped at MAX_JOBS; 0 for anything else.
size_t job_count(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    // Clamping after each digit keeps a long number from overflowing, while the remaining
    // characters are still checked. "300" goes 3, 30, 300, is set to 257 and returns 256; "300x"
    // returns 0, and so does "000".
    size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<size_t>(c - '0');
        if (value > MAX_JOBS) {
            value = MAX_JOBS + 1; // stays above the cap, whatever digits follow
        }
    }
    return value > MAX_JOBS ? MAX_JOBS : value;
}

// Tells a known option from a stray letter in optopt; the closing entry is skipped, as its 0
// stands for no option.
bool is_option_value(int value) {
    for (const option& o : LONG_OPTIONS) {
        if (o.name != nullptr && o.val == value) {
            return true;
        }
    }
    return false;
}

// The option that getopt_long just refused, as the user wrote it. A long option has moved
// optind past itself; a short one is known by optopt alone.
std::string offending_option(char** argv, int next, bool missing_value) {
    std::string element = argv[next - 1];
    // With a value missing, -o and --output both leave 'o' in optopt, so the spelling decides:
    // "-qo" is reported as "-o". Otherwise optopt is 0 for an unknown long option and the option's
    // own value for a long one given an unwanted value, as in "--quiet=yes"; an unknown short
    // letter is not in the table.
    bool long_option =
        missing_value ? element.starts_with("--") : optopt == 0 || is_option_value(optopt);
    return long_option ? element : std::string("-") + static_cast<char>(optopt);
}

// "text, jsonl, mbox, sqlite, html", or with `last` before the last: "..., sqlite or html";
// `unique_only`: of the formats that take --unique.
std::string format_names(const char* last, bool unique_only = false) {
    std::vector<std::string_view> named;
    for (const format_entry& f : format_table()) {
        if (!unique_only || f.takes_unique) {
            named.push_back(f.name);
        }
    }
    std::string names;
    for (size_t i = 0; i < named.size(); ++i) {
        if (i > 0) {
            // The condition takes in the whole || before the ?, so `last` is used only ahead of
            // the final name: a, b, c with " or " gives "a, b or c".
            names += i + 1 < named.size() || last == nullptr ? ", " : last;
        }
        names += named[i];
    }
    return names;
}

} // namespace

// The affinity mask comes first, as it respects a limit set on this process.
// hardware_concurrency() is the fallback and may return 0 when it cannot tell.
size_t processor_count() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<size_t>(count);
        }
    }
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

// The first help, version or error ends the scan, so "-h --bogus" shows the help but "--bogus -h"
// is refused. A repeated option takes its last value.
command_line parse_command_line(int argc, char** argv,
                                const std::function<bool(const std::string&)>& charset_known) {
    command_line result;
    export_options& options = result.options;
    options.jobs = std::min(processor_count(), MAX_JOBS);
    bool output_given = false;
    // Keeps getopt_long from printing its own messages; the refusals here replace them.
    opterr = 0;
    optind = 0; // a fresh scan, also when called again
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?', which gives it
        // a message of its own.
        int c = getopt_long(argc, argv, ":f:o:j:qhV", LONG_OPTIONS, nullptr);
        if (c == -1) {
            break;
        }
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        std::string value = optarg != nullptr ? optarg : "";
        switch (c) {
        case 'f': {
            const format_entry* format = find_format(value);
            if (format == nullptr) {
                return refuse("unknown format '" + value + "' (" + format_names(nullptr) + ")");
            }
            options.format = format;
            break;
        }
        case 'o':
            // An empty path means standard output in export_options, so it cannot also be accepted
            // as a given path.
            if (value.empty()) {
                return refuse("the output path is empty");
            }
            options.output = value;
            output_given = true;
            break;
        case CHARSET:
            if (!charset_known(value)) {
                return refuse("unknown character set '" + value + "'");
            }
            options.reading.charset = value;
            break;
        case KEEP_CODES:
            options.reading.keep_codes = true;
            break;
        case UNIQUE:
            options.unique = true;
            break;
        case 'j':
            options.jobs = job_count(value);
            if (options.jobs == 0) {
                return refuse("the number of jobs must be a whole number of 1 or more, not '" +
                              value + "'");
            }
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            result.what = command_line::action::help;
            return result;
        case 'V':
            result.what = command_line::action::version;
            return result;
        case ':':
            return refuse("option '" + offending_option(argv, optind, true) + "' needs a value");
        default:
            return refuse("unknown option '" + offending_option(argv, optind, false) + "'");
        }
    }
    // getopt_long by default moves the operands behind the options, so inputs written between
    // options are collected here too, in their order.
    for (int i = optind; i < argc; ++i) {
        options.inputs.emplace_back(argv[i]);
    }
    if (options.inputs.empty()) {
        return refuse("no INPUT given");
    }
    // Checked only now, because -o and --unique may stand before or after the -f they depend on.
    if (options.format->needs_output && !output_given) {
        return refuse("the " + std::string(options.format->name) + " format needs -o");
    }
    if (options.unique && !options.format->takes_unique) {
        return refuse("--unique is for the " + format_names(" and ", true) + " formats");
    }
    return result;
}

std::string help_text() {
    std::string formats = format_names(" or ");
    // The first name in the list is the table's front entry, which is also the initial format in
    // export_options, so the note goes right after its length.
    formats.insert(format_table().front().name.size(), " (the default)");
    return "Usage: pakview-export [OPTIONS] INPUT...\n"
           "Exports every message of QWK mail packets, in UTF-8.\n"
           "\n"
           "INPUT is a packet file, a directory that holds an unpacked packet, or a directory\n"
           "searched for packet files (names ending in .qwk or .rep).\n"
           "\n"
           "  -f, --format FORMAT  " +
           formats +
           "\n"
           "  -o, --output PATH    write to PATH instead of standard output\n"
           "      --charset NAME   the character set of packets that do not say (CP437)\n"
           "      --keep-codes     keep ANSI and Ctrl-A colour codes in the text\n"
           "      --unique         write each message once, however many packets hold it\n"
           "  -j, --jobs N         read N packets at a time (default: the processors)\n"
           "  -q, --quiet          show no progress\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n"
           "\n"
           "Exit status: 0 every input was exported, 1 some failed, 2 a usage error.\n"
           "See pakview-export(1).\n";
}

} // namespace exporter
