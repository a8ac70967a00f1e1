// The whole program, run as a user runs it: console bytes, exit status, what stays on disk.
#include "files.h"
#include "hostile_names.h"
#include "packet_builder.h"
#include "run/run.h"
#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the program against a scratch directory tree and compares its console bytes, exit status
// and leftover files with exact expectations. The fixture supplies a start directory, where the
// program runs, and the path of the QWK$TMP work directory the program makes inside it. A typical
// test packs a packet with the zip tool, calls run_pakview, then checks the result and the tree.
// Runs that fail once extraction is under way leave QWK$TMP behind, and an existing QWK$TMP stops
// the next run, so loops over failing cases remove it after each pass. One test calls
// delete_directory_files directly, and one uses start_pakview to signal a run that is still going.
const std::string USAGE = "\n\tusage: pakview filename.qwk"
                          "\n\t -or-  pakview filename.qwk P|U\n\n"
                          "\n\twhere: filename.qwk is your qwk file"
                          "\n\t       P = use PKUNZIP.EXE"
                          "\n\t       U = use UNZIP.EXE\n"
                          "\n\tNOTE: ONLY one of P or U may be used and if used, the"
                          "\n\t      filename.qwk MUST be in .ZIP format. P or U is"
                          "\n\t      not needed if the file is in another archive format.\n\n";
const std::string PROGRESS = "Decompressing QWK file...One moment, please...\r";

// gtest builds a new Run for each test, so no test sees another's files. The members initialise in
// the order declared: dir must come before start, and start before work. The constructor creates
// start but not work, because the program has to create that itself.
struct Run : ::testing::Test {
    temp_dir dir;
    fs::path start = dir / "start";
    fs::path work = start / "QWK$TMP";

    Run() { fs::create_directories(start); }

    // Packs `packet`'s files into the ZIP `name` in the start directory; `folder` puts the
    // members under a folder inside the archive.
    void zip_packet(const std::string& name, const test_packet& packet,
                    const std::string& folder = "") {
        fs::path files = dir / "files";
        // The staging folder is emptied first, so a second call cannot carry members of an earlier
        // packet into the new archive.
        fs::remove_all(files);
        fs::create_directories(files / folder);
        write_packet_files(files / folder, packet);
        // zip runs inside the staging folder and packs ".", so member names are relative to it and
        // hold no scratch path. ASSERT_EQ returns from the enclosing function without a value, so
        // this helper has to be void.
        ASSERT_EQ(run_tool(files, {"zip", "-q", "-r", "-X", (start / name).string(), "."}), 0);
    }
};

TEST_F(Run, AWrongArgumentCountShowsTheUsage) {
    // The program takes one or two arguments, so none and three are the nearest counts on either
    // side. The empty listing shows that the count is checked before the work directory is made.
    for (const auto& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"A.QWK", "U", "extra"}}) {
        run_result result = run_pakview(start, arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.console, banner() + USAGE);
        EXPECT_EQ(list_tree(start), "");
    }
}

TEST_F(Run, ConvertsAZipPacketAndCleansUp) {
    zip_packet("PACKET.QWK", small_packet());
    run_result result = run_pakview(start, {"PACKET.QWK"});
    EXPECT_EQ(result.status, 0);
    // The counter is overwritten in place: three backspaces return to its first digit. At the end,
    // a carriage return and 30 spaces blank the line, enough to cover the 24 characters of
    // "Indexing conference: 001". Each "Working on" line then starts with its own carriage return.
    EXPECT_EQ(result.console, console_through_extraction() +
                                  "Indexing conference: 000\b\b\b"
                                  "001\b\b\b\r" +
                                  std::string(30, ' ') +
                                  "\rWorking on Conference 0 [MAIN]     "
                                  "\rWorking on Conference 1 [CHAT]     "
                                  "\n\nTotal Messages in PACKET.QWK: 3\n");
    EXPECT_EQ(list_tree(start), "PACKET.QWK\nmessages.txt\n");
    std::string report = read_file(start / "messages.txt");
    // find returns the first match, so this pins the length of the report's opening: exactly 72
    // bytes come before the line break that leads into the BBS name.
    EXPECT_EQ(report.find("\r\n        BBS Name: SAMPLE BOARD\r\n"), 72u);
    EXPECT_NE(report.find("Conference: CHAT\r\n"), std::string::npos);
}

TEST_F(Run, TheOptionChoosesTheUnzipperOnlyForZip) {
    // Without U the member folders are flattened, as the DOS unzipper did; with U they stay.
    zip_packet("PACKET.QWK", small_packet(), "inside");
    // The empty string stands for no second argument at all. "x" shows that an unknown word is
    // accepted and behaves like no option.
    for (const char* option : {"", "P", "pk", "x"}) {
        // The report of the previous pass has to go, or the exists check below would pass on the
        // old file. On the first pass there is nothing to remove, which fs::remove reports by
        // returning false, not by throwing.
        fs::remove(start / "messages.txt");
        std::vector<std::string> arguments{"PACKET.QWK"};
        if (*option) {
            arguments.push_back(option);
        }
        EXPECT_EQ(run_pakview(start, arguments).status, 0) << option;
        EXPECT_TRUE(fs::exists(start / "messages.txt")) << option;
    }
    // The whole word in lower case must act just like the single capital. With folders kept,
    // CONTROL.DAT lands in inside/ and is not found at the top of the work directory, so the
    // failure proves which mode was used.
    for (const char* option : {"U", "unzip"}) {
        run_result result = run_pakview(start, {"PACKET.QWK", option});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_EQ(result.console,
                  console_through_extraction() + "\n\tRequired file CONTROL.DAT not found.");
        EXPECT_TRUE(fs::exists(work / "inside" / "CONTROL.DAT")) << option;
        fs::remove_all(work);
    }
}

TEST_F(Run, AnExistingWorkDirectoryStopsTheRunAndIsLeftAlone) {
    zip_packet("PACKET.QWK", small_packet());
    // A work directory with a file in it stands for an earlier run that failed. The listing at the
    // end must still hold that file, so the program may neither reuse nor clear the directory.
    fs::create_directories(work);
    write_file(work / "left.txt", "from an earlier run");
    run_result result = run_pakview(start, {"PACKET.QWK"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.console,
              banner() + PROGRESS + "\n\tError: Can't create temporary subdirectory QWK$TMP.");
    EXPECT_EQ(list_tree(start), "PACKET.QWK\nQWK$TMP\nQWK$TMP/left.txt\n");
}

TEST_F(Run, APacketThatCannotBeReadOrIsOfNoKnownKindLeavesAnEmptyWorkDirectory) {
    write_file(start / "EMPTY.QWK", "");
    write_file(start / "TEXT.QWK", "not an archive at all");
    struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"MISSING.QWK", "\n\tFile MISSING.QWK not found."},
        {"EMPTY.QWK", "\n\tFile EMPTY.QWK not found."},
        {"TEXT.QWK", "\n\tArchive method of TEXT.QWK is unknown."},
    };
    for (const auto& c : cases) {
        run_result result = run_pakview(start, {c.name});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.console, banner() + PROGRESS + c.message);
        // is_empty throws when the path does not exist, so this also proves that the directory was
        // made before the packet was examined. The plain remove below works because the directory
        // is empty.
        EXPECT_TRUE(fs::is_empty(work)) << c.name;
        fs::remove(work);
    }
}

TEST_F(Run, AFailureAfterExtractionKeepsEverythingForTheNextLook) {
    // MESSAGES.DAT ends 60 bytes into the header of the last message, CHAT's only one.
    fs::path files = dir / "files";
    fs::create_directories(files);
    write_packet_files(files, small_packet());
    std::string messages = read_file(files / "MESSAGES.DAT");
    // The last message takes 256 bytes, a 128-byte header and one 128-byte text block. Taking off
    // 256 and adding 60 leaves a header that breaks off partway. The file has to be changed
    // between writing and zipping, so zip_packet cannot be used here.
    write_file(files / "MESSAGES.DAT", messages.substr(0, messages.size() - 256 + 60));
    ASSERT_EQ(run_tool(files, {"zip", "-q", "-r", "-X", (start / "PACKET.QWK").string(), "."}), 0);

    run_result result = run_pakview(start, {"PACKET.QWK"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.console.find("\n\tCan't read message header in MESSAGES.DAT file."
                                  "\n\t\tConference: 1 [CHAT]\n\t\t Message #: 0"),
              std::string::npos);
    // The report is still in the work directory and not beside the packet, as it is copied out
    // only after a complete conversion. What was written for MAIN before the failure must be
    // readable in it.
    EXPECT_EQ(list_tree(start), "PACKET.QWK\nQWK$TMP\nQWK$TMP/000.NDX\nQWK$TMP/001.NDX\n"
                                "QWK$TMP/CONTROL.DAT\nQWK$TMP/MESSAGES.DAT\n"
                                "QWK$TMP/messages.txt\n");
    EXPECT_NE(read_file(work / "messages.txt").find("Conference: MAIN"), std::string::npos);
    // A second run stops at the directory that is still there, so it cannot overwrite what the
    // first one left.
    EXPECT_EQ(run_pakview(start, {"PACKET.QWK"}).console,
              banner() + PROGRESS + "\n\tError: Can't create temporary subdirectory QWK$TMP.");
}

TEST_F(Run, AReportThatCannotBeCopiedOutIsKept) {
    zip_packet("PACKET.QWK", small_packet());
    // A directory that is not empty cannot be opened for writing or replaced by a file, even by
    // root, whereas permission bits would not hold root back.
    fs::create_directories(start / "messages.txt" / "in the way");
    run_result result = run_pakview(start, {"PACKET.QWK"});
    EXPECT_EQ(result.status, 1);
    // The total is printed before the error, so the conversion itself finished and only the copy
    // failed.
    EXPECT_TRUE(result.console.ends_with(
        "\n\nTotal Messages in PACKET.QWK: 3\n"
        "\n\tUnable to copy MESSAGES.TXT to the start directory; it is kept in QWK$TMP."));
    EXPECT_NE(read_file(work / "messages.txt").find("Conference: CHAT"), std::string::npos);
}

TEST_F(Run, AReportThatCannotBeWrittenWholeIsNotPassedOff) {
    // Text whose line marks grow into CR LF makes the report larger than any packet file.
    test_packet packet = small_packet();
    std::string text;
    // This makes 500 bytes of text per message. In the report each E3 byte becomes two, so the
    // same text takes 600.
    for (int i = 0; i < 100; ++i) {
        text += "line\xE3";
    }
    for (test_conference& conference : packet.conferences) {
        for (test_message& message : conference.messages) {
            message.text = text;
        }
    }
    zip_packet("PACKET.QWK", packet);
    // The size is 128 bytes of file header plus three messages of 128 + 512, the 500 text bytes
    // being padded to four blocks. The 2300-byte limit therefore lets this file be unpacked, while
    // the report, with 1800 bytes of text plus its headings, runs into it. Changing the packet or
    // the text means working out both numbers again.
    ASSERT_EQ(fs::file_size(dir / "files" / "MESSAGES.DAT"), 2048u);
    run_options limited;
    limited.file_size_limit = 2300;
    run_result result = run_pakview(start, {"PACKET.QWK"}, limited);
    EXPECT_EQ(result.status, 1);
    // This is the system's text for EFBIG. The failed write has to come back as an error, where
    // the default action of SIGXFSZ would end the process without a message.
    EXPECT_TRUE(result.console.ends_with("\n\tUnable to write MESSAGES.TXT: File too large."))
        << result.console;
    EXPECT_FALSE(fs::exists(start / "messages.txt"));
    EXPECT_TRUE(fs::exists(work / "messages.txt"));
}

TEST_F(Run, AnAbsolutePacketNameIsUsedAsItStands) {
    fs::create_directories(dir / "mail");
    // The name climbs out of the start directory, so the packet ends up in mail/. The listing
    // below then holds the report alone: it goes to the directory the program was started in, not
    // to the packet's.
    zip_packet("../mail/PACKET.QWK", small_packet());
    std::string name = (dir / "mail" / "PACKET.QWK").string();
    run_result result = run_pakview(start, {name});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.console.ends_with("\n\nTotal Messages in " + name + ": 3\n"));
    EXPECT_EQ(list_tree(start), "messages.txt\n");
}

TEST_F(Run, CleanUpDeletesPlainFilesAndLeavesSubDirectories) {
    test_packet packet = small_packet();
    fs::path files = dir / "files";
    fs::create_directories(files / "sub");
    write_packet_files(files, packet);
    write_file(files / ".hidden", "dot file");
    write_file(files / "sub" / "kept", "in a sub-directory");
    write_file(dir / "target", "a file a link points to");
    fs::create_symlink(dir / "target", files / "link");
    // -y stores the symbolic link as a link; without it zip would pack the contents of the target.
    // The run below needs U, since flattening would leave no sub-directory to test.
    ASSERT_EQ(run_tool(files, {"zip", "-q", "-r", "-y", "-X", (start / "P.QWK").string(), "."}), 0);
    run_result result = run_pakview(start, {"P.QWK", "U"});
    EXPECT_EQ(result.status, 0);
    // The dot file and the link are gone, while sub and its content keep the work directory in
    // place. That still counts as success, and the link's target is unchanged.
    EXPECT_EQ(list_tree(start), "P.QWK\nQWK$TMP\nQWK$TMP/sub\nQWK$TMP/sub/kept\nmessages.txt\n");
    EXPECT_EQ(read_file(dir / "target"), "a file a link points to");
}

// The archiver is handed the file that detection opened, through a path that holds none of the
// name's bytes, so nothing in the name is read as a pattern, an option or shell syntax.
TEST_F(Run, TheArchiverReadsTheNamedPacketThroughItsDescriptor) {
    fs::path bin = dir / "bin";
    fs::create_directories(bin);
    write_file(bin / "unzip", "#!/bin/sh\nprintf '[%s]' \"$@\" > argv\nread -r got < \"$4\"\n"
                              "printf '%s' \"$got\" > got\n");
    fs::permissions(bin / "unzip", fs::perms::owner_all);
    for (const hostile_name& hostile : hostile_names()) {
        const std::string& name = hostile.name;
        // The ZIP signature gets the file past detection, and the name after it makes each file's
        // content different, so "got" shows that the right file was opened.
        write_file(start / name, "PK\x03\x04 " + name);
        run_options fake;
        fake.path = bin.string();
        run_result result = run_pakview(start, {name}, fake);
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.console,
                  console_through_extraction() + "\n\tRequired file CONTROL.DAT not found.");
        // The comparison stops before the descriptor number, which may differ between runs.
        EXPECT_TRUE(read_file(work / "argv").starts_with("[-o][-qq][-j][/dev/fd/")) << name;
        EXPECT_EQ(read_file(work / "got"), "PK\x03\x04 " + name) << name;
        fs::remove_all(work);
        fs::remove(start / name);
    }
    EXPECT_EQ(list_tree(start), "");
    // Had a part of a name been taken as a command or a path, a stray file could show up here.
    EXPECT_EQ(list_tree(dir.path), "bin\nbin/unzip\nstart\n");
}

TEST_F(Run, DeleteDirectoryFilesLeavesWhatIsNotAPlainFile) {
    fs::create_directories(dir / "d" / "sub");
    write_file(dir / "d" / "a", "");
    write_file(dir / "d" / ".b", "");
    write_file(dir / "kept", "");
    fs::create_symlink(dir / "kept", dir / "d" / "link");
    // A link whose target does not exist makes any check that follows links fail, so it tests that
    // the entry itself is looked at.
    fs::create_symlink(dir / "nowhere", dir / "d" / "dangling");
    delete_directory_files((dir / "d").c_str());
    // Both links are gone along with the plain files, the dangling one included. Just the
    // sub-directory stays, and the file behind the first link still exists.
    EXPECT_EQ(list_tree(dir / "d"), "sub\n");
    EXPECT_TRUE(fs::exists(dir / "kept"));
}

TEST_F(Run, TheSamplePacketGivesItsCheckedInReport) {
    // EXAMPLES_DIR must be a macro that expands to a quoted string, as the compiler joins it to
    // the literal after it. The report is compared byte for byte, so a deliberate change of layout
    // needs a new SAMPLE.TXT.
    fs::copy_file(EXAMPLES_DIR "/SAMPLE.QWK", start / "SAMPLE.QWK");
    run_result result = run_pakview(start, {"SAMPLE.QWK"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.console.ends_with("\n\nTotal Messages in SAMPLE.QWK: 29\n"));
    EXPECT_EQ(read_file(start / "messages.txt"), read_file(EXAMPLES_DIR "/SAMPLE.TXT"));
    EXPECT_EQ(list_tree(start), "SAMPLE.QWK\nmessages.txt\n");
}

// A packet that takes unzip about a second: a quarter gigabyte that packs into a quarter megabyte.
TEST_F(Run, NoArchiverOutlivesAnInterruptedRun) {
    fs::path files = dir / "files";
    fs::create_directories(files);
    constexpr uintmax_t BIG = 256u << 20;
    {
        std::FILE* big = std::fopen((files / "BIG").c_str(), "w");
        ASSERT_NE(big, nullptr);
        // ftruncate extends the empty file to 268,435,456 zero bytes without writing them, which
        // is quick and packs very small.
        ASSERT_EQ(ftruncate(fileno(big), BIG), 0);
        std::fclose(big);
    }
    ASSERT_EQ(run_tool(files, {"zip", "-q", "-1", (start / "P.QWK").string(), "BIG"}), 0);
    // Orphans come to this process, so that what becomes of the archiver can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        started_run run = start_pakview(start, {"P.QWK"});
        ASSERT_GT(run.pid, 0);
        fs::path unpacked = work / "BIG";
        // Waits up to about four seconds, in steps of a millisecond, until the archiver has begun
        // to write, so that the signal arrives in the middle of unpacking. exists is tested first
        // because file_size throws on a missing file.
        for (int i = 0; i < 4000 && !(fs::exists(unpacked) && fs::file_size(unpacked) > 0); ++i) {
            usleep(1000);
        }
        ASSERT_TRUE(fs::exists(unpacked));
        ASSERT_EQ(kill(run.pid, signal_number), 0);
        int status = 0;
        // The program is waited for by its own pid first; the loop below takes any child and would
        // otherwise swallow its status. It must die of the signal itself and not turn it into an
        // exit code.
        ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
        // Whatever else is left of the run is the archiver, which must have been killed.
        pid_t orphan;
        // The loop ends when no child is left and waitpid returns -1. An archiver that had run on
        // to its end would show a normal exit here and fail the check.
        while ((orphan = waitpid(-1, &status, 0)) > 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        // A file short of its full size confirms that unpacking was cut off and had not simply
        // finished before the signal.
        EXPECT_LT(fs::file_size(unpacked), BIG);
        close(run.console);
        fs::remove_all(work);
    }
    // Later tests in this process should not inherit orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The kernel is the one place that can hold an archiver to the work directory: where it can,
// an archiver it does not hold must not run; where it cannot, the archiver runs as from a shell.
TEST_F(Run, AnArchiverRunsConfinedOrNotAtAllWhereTheKernelConfines) {
    if (!kernel_confines_writes()) {
        GTEST_SKIP() << "this kernel has no Landlock";
    }
    zip_packet("P.QWK", small_packet());
    const std::string refused = banner() + PROGRESS +
                                "\n\tCan't unpack P.QWK: the archiver could not be confined to "
                                "QWK$TMP.";
    struct {
        const char* what;
        long call;
        int error;
    } refusals[] = {
        {"a rule refused", SYS_landlock_add_rule, ENOMEM},
        {"the ruleset refused", SYS_landlock_create_ruleset, ENOMEM},
        {"the confinement refused", SYS_landlock_restrict_self, EPERM},
    };
    for (const auto& refusal : refusals) {
        run_options options;
        options.failing_system_call = refusal.call;
        options.failure = refusal.error;
        run_result result = run_pakview(start, {"P.QWK"}, options);
        EXPECT_EQ(result.status, 1) << refusal.what;
        EXPECT_EQ(result.console, refused) << refusal.what;
        // Nothing is listed below QWK$TMP, so no member was unpacked.
        EXPECT_EQ(list_tree(start), "P.QWK\nQWK$TMP\n") << refusal.what;
        fs::remove(work);
    }
    run_options without_landlock;
    without_landlock.failing_system_call = SYS_landlock_create_ruleset;
    // The same call fails as in the second refusal, and just the error differs. ENOSYS says the
    // kernel has no such call, so the run goes ahead unconfined, while ENOMEM stops it.
    without_landlock.failure = ENOSYS;
    run_result result = run_pakview(start, {"P.QWK"}, without_landlock);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.console.ends_with("\n\nTotal Messages in P.QWK: 3\n")) << result.console;
}

} // namespace
