// Reading the command line: every usage error refused with its one line, and what is accepted
// reaching the options.
#include "export/program/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using exporter::command_line;

// Feeds argument lists to the command line parser and checks the verdict it gives back. Each test
// goes through parse, which builds an argv as main would receive it and passes known along as the
// test of a character set's name, so that only CP437 and CP850 are accepted. The tests then read
// what first: a refusal is judged by its error and hint, an accepted line by its options. Help and
// version are judged by what alone.
bool known(const std::string& name) {
    return name == "CP437" || name == "CP850";
}

// Takes the list by value because it adds the program's name in front and hands out writable
// pointers. The name must go in before any pointer is taken, since inserting moves the strings.
// The pointers die with this call, so whatever the result keeps has to be a copy.
command_line parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "pakview-export");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    // argv ends in a null pointer that argc does not count: {"-q"} gives an argc of 2 and three
    // pointers.
    argv.push_back(nullptr);
    return exporter::parse_command_line(static_cast<int>(arguments.size()), argv.data(), known);
}

TEST(ExportOptions, UsageErrorsAreRefusedWithTheirLine) {
    struct refused {
        std::vector<std::string> arguments;
        std::string error;
        bool hint;
    };
    // Apart from the first two rows, each has an INPUT, so that a missing one cannot be the error
    // reported. The --unique row likewise gives -o, which sqlite would otherwise ask for. An empty
    // value and an absent one are different errors: "-o" followed by "" is an empty path, "-o" at
    // the end needs a value.
    const refused cases[] = {
        {{}, "no INPUT given", true},
        {{"-q"}, "no INPUT given", true},
        {{"-f", "pdf", "a.qwk"}, "unknown format 'pdf' (text, jsonl, mbox, sqlite, html)", true},
        {{"--format=TEXT", "a.qwk"},
         "unknown format 'TEXT' (text, jsonl, mbox, sqlite, html)",
         true},
        {{"--charset", "KLINGON", "a.qwk"}, "unknown character set 'KLINGON'", true},
        {{"--charset=", "a.qwk"}, "unknown character set ''", true},
        {{"-j", "0", "a.qwk"},
         "the number of jobs must be a whole number of 1 or more, not '0'",
         true},
        {{"-j", "-3", "a.qwk"},
         "the number of jobs must be a whole number of 1 or more, not '-3'",
         true},
        {{"--jobs=4x", "a.qwk"},
         "the number of jobs must be a whole number of 1 or more, not '4x'",
         true},
        {{"-j", "", "a.qwk"},
         "the number of jobs must be a whole number of 1 or more, not ''",
         true},
        {{"-o", "", "a.qwk"}, "the output path is empty", true},
        {{"a.qwk", "-o"}, "option '-o' needs a value", true},
        {{"a.qwk", "--format"}, "option '--format' needs a value", true},
        {{"-x", "a.qwk"}, "unknown option '-x'", true},
        {{"--frobnicate", "a.qwk"}, "unknown option '--frobnicate'", true},
        {{"--quiet=yes", "a.qwk"}, "unknown option '--quiet=yes'", true},
        {{"-f", "sqlite", "a.qwk"}, "the sqlite format needs -o", true},
        {{"-f", "html", "a.qwk"}, "the html format needs -o", true},
        {{"--unique", "-f", "sqlite", "-o", "a.sqlite", "a.qwk"},
         "--unique is for the text, jsonl and mbox formats",
         true},
    };
    for (const refused& c : cases) {
        command_line line = parse(c.arguments);
        std::string shown;
        for (const std::string& argument : c.arguments) {
            // The brackets make an empty argument visible in a failure: "-o", "", "a.qwk" shows as
            // [-o] [] [a.qwk].
            shown += " [" + argument + "]";
        }
        EXPECT_EQ(line.what, command_line::action::refuse) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
        EXPECT_EQ(line.hint, c.hint) << shown;
    }
}

TEST(ExportOptions, OptionsMayComeAnywhereAndReachTheRun) {
    // Mixes the ways to give a value: as the next argument, after "=", and attached as in -j3. The
    // "-o" after "--" would lack a value if it were still taken as an option.
    command_line line = parse({"a.qwk", "-f", "jsonl", "--output=out.jsonl", "dir", "--charset",
                               "CP850", "--keep-codes", "-j3", "-q", "--unique", "--", "-o"});
    // Has to end the test on failure, because format is dereferenced below.
    ASSERT_EQ(line.what, command_line::action::run) << line.error;
    const exporter::export_options& options = line.options;
    EXPECT_EQ(options.format->name, "jsonl");
    EXPECT_EQ(options.output, "out.jsonl");
    EXPECT_EQ(options.reading.charset, "CP850");
    EXPECT_TRUE(options.reading.keep_codes);
    EXPECT_EQ(options.jobs, 3u);
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.unique);
    EXPECT_EQ(options.inputs, (std::vector<std::string>{"a.qwk", "dir", "-o"}));
}

TEST(ExportOptions, DefaultsAreTextToStandardOutputInCp437WithAJobForEachProcessor) {
    command_line line = parse({"a.qwk"});
    ASSERT_EQ(line.what, command_line::action::run);
    EXPECT_EQ(line.options.format->name, "text");
    EXPECT_EQ(line.options.output, "");
    EXPECT_EQ(line.options.reading.charset, "CP437");
    EXPECT_FALSE(line.options.reading.keep_codes);
    EXPECT_FALSE(line.options.quiet);
    EXPECT_FALSE(line.options.unique);
    // The cap holds for the default too, so a machine with more processors than MAX_JOBS still
    // gets MAX_JOBS.
    EXPECT_EQ(line.options.jobs, std::min(exporter::processor_count(), exporter::MAX_JOBS));
}

TEST(ExportOptions, AHugeJobCountIsCappedNotOverflowed) {
    // The last count has more digits than a 64-bit integer can hold (20 at most), yet it is a
    // valid whole number and must be capped, not refused or wrapped round to a small one.
    for (const char* count : {"257", "1000", "99999999999999999999999999"}) {
        command_line line = parse({"-j", count, "a.qwk"});
        ASSERT_EQ(line.what, command_line::action::run) << count;
        EXPECT_EQ(line.options.jobs, exporter::MAX_JOBS) << count;
    }
    EXPECT_EQ(parse({"-j", "256", "a.qwk"}).options.jobs, 256u);
    EXPECT_EQ(parse({"-j", "007", "a.qwk"}).options.jobs, 7u);
}

TEST(ExportOptions, HelpAndVersionWinOverEverythingAfterThem) {
    EXPECT_EQ(parse({"--help"}).what, command_line::action::help);
    // "-f pdf" is refused when it stands alone, so getting help here shows that nothing after -h
    // is judged.
    EXPECT_EQ(parse({"a.qwk", "-h", "-f", "pdf"}).what, command_line::action::help);
    EXPECT_EQ(parse({"-V"}).what, command_line::action::version);
    EXPECT_EQ(parse({"--version", "--bogus"}).what, command_line::action::version);
}

} // namespace
