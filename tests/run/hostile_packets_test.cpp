// Packets built to do harm, each run end to end: a clear outcome, and nothing outside the work
// directory and the report created, changed or read into the report.
#include "archive_writers.h"
#include "files.h"
#include "hostile_names.h"
#include "packet_builder.h"
#include "run_program.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lies in a file outside the work directory; run() searches the reports for it.
const std::string SECRET = "SECRET OF THE USER, NEVER IN A REPORT";

// The last thing on the console after a successful run, which is why tests compare it with
// ends_with().
std::string total_line(const std::string& name, int total) {
    return "\n\nTotal Messages in " + name + ": " + std::to_string(total) + "\n";
}

// Lays out one directory per test: the program is started in `start` and unpacks into `work`,
// `outside` holds files that must stay untouched, and `prepared` feeds the fake unzip. `dir` comes
// first because the paths below are built from it. The process id in `escape` keeps test processes
// running side by side apart.
struct Hostile : ::testing::Test {
    temp_dir dir;
    fs::path start = dir / "start";
    fs::path work = start / "QWK$TMP";
    fs::path outside = dir / "outside";
    fs::path prepared = dir / "prepared";
    fs::path escape = "/tmp/pakview-hostile-" + std::to_string(getpid());
    std::string before;

    Hostile() {
        fs::create_directories(start);
        fs::create_directories(outside);
        fs::create_directories(prepared);
        write_file(outside / "secret", SECRET);
        write_file(outside / "victim", "stays as it is");
    }
    // `escape` is not under `dir`, so it would outlive the temporary directory if a run did create
    // it.
    ~Hostile() override { fs::remove_all(escape); }

    // Every entry under the test's directory but the work directory and the report, with
    // what identifies its contents.
    std::string snapshot() const {
        std::ostringstream out;
        // The iterator does not descend into linked directories, so the walk stays inside the
        // test's directory.
        for (auto it = fs::recursive_directory_iterator(dir.path);
             it != fs::recursive_directory_iterator(); ++it) {
            fs::path relative = it->path().lexically_relative(dir.path);
            // `prepared` is left out as well: it is only the source that the fake unzip copies
            // from.
            if (relative.string().starts_with("start/QWK$TMP") ||
                relative == "start/messages.txt" || relative.string().starts_with("prepared")) {
                continue;
            }
            struct stat status;
            // lstat describes a link itself, so a file that was swapped for a link to it would
            // show.
            lstat(it->path().c_str(), &status);
            out << relative.string() << ' ' << status.st_mode;
            if (!S_ISDIR(status.st_mode)) { // a directory's own times change with its entries
                out << ' ' << status.st_size << ' ' << status.st_mtim.tv_sec << '.'
                    << status.st_mtim.tv_nsec;
            }
            // Larger files are told apart by mode, size and time alone, which spares reading them
            // into memory.
            if (S_ISREG(status.st_mode) && status.st_size < 65536) {
                out << ' ' << read_file(it->path());
            }
            out << '\n';
        }
        return out.str();
    }

    // Runs with the snapshot taken just before, and checks the invariants after.
    run_result run(const std::vector<std::string>& arguments, const run_options& options = {}) {
        before = snapshot();
        run_result result = run_pakview(start, arguments, options);
        EXPECT_NE(result.status, -1) << "crashed, or did not end: " << result.console;
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(fs::exists(escape));
        // A finished report is in `start`; that of a run that failed midway is still in `work`.
        for (const fs::path& report : {start / "messages.txt", work / "messages.txt"}) {
            if (fs::is_regular_file(report)) {
                EXPECT_EQ(read_file(report).find(SECRET), std::string::npos);
            }
        }
        return result;
    }

    // A fake unzip that leaves what `prepared` holds, plus what `script` makes, in the work
    // directory.
    run_options planting(const std::string& script = "") {
        fs::path bin = dir / "bin";
        fs::create_directories(bin);
        write_file(bin / "unzip", "#!/bin/sh\ncp -a '" + prepared.string() + "/.' .\n" + script);
        fs::permissions(bin / "unzip", fs::perms::owner_all);
        write_file(start / "P.QWK", "PK\x03\x04");
        run_options options;
        options.path = bin.string() + ":/usr/bin:/bin";
        return options;
    }
};

// Every kind, each name, and beside the packet a decoy that the name would match were it read
// as a pattern or path syntax: the report must be the named packet's.
TEST_F(Hostile, TheNamedPacketIsThePacketUnpackedWhateverItsNameHolds) {
    test_packet named = small_packet();
    // The board name tells the two packets apart in the report, whichever file the archiver
    // opened.
    named.bbs_name = "THE NAMED BOARD";
    test_packet decoy = small_packet();
    decoy.bbs_name = "A DECOY BOARD";
    decoy.conferences.pop_back();
    using writer = std::function<bool(const fs::path&, const test_packet&)>;
    auto members_of = [](const test_packet& packet) { return packet_members(packet); };
    // Each writer packs the same members in its own format. Where `option` is not empty, it
    // becomes the second argument on the command line.
    struct {
        const char* kind;
        writer write;
        const char* option;
    } kinds[] = {
        {"zip", [&](auto& path, auto& p) { return write_zip_archive(path, members_of(p)); }, ""},
        {"zip U", [&](auto& path, auto& p) { return write_zip_archive(path, members_of(p)); }, "U"},
        {"arj", [&](auto& path, auto& p) { return write_arj_archive(path, members_of(p)); }, ""},
        {"lharc -lh0-",
         [&](auto& path, auto& p) { return write_lzh_archive(path, members_of(p), '0'); }, ""},
        {"lharc -lh1-",
         [&](auto& path, auto& p) { return write_lzh_archive(path, members_of(p), '1'); }, ""},
        {"arc", [&](auto& path, auto& p) { return write_arc_archive(path, members_of(p)); }, ""},
        {"zoo", [&](auto& path, auto& p) { return write_zoo_archive(path, members_of(p)); }, ""},
    };
    std::vector<std::string> names;
    for (const hostile_name& hostile : hostile_names()) {
        names.push_back(hostile.name);
    }
    // Split by slashes because a single file name is limited to 255 bytes on common file systems,
    // while a path may be longer.
    names.push_back("d/" + std::string(90, 'e') + "/" + std::string(90, 'e') + "/" +
                    std::string(100, 'n') + ".qwk"); // 300 characters
    names.push_back((outside / "absolute.qwk").string());
    for (const auto& kind : kinds) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(kind.kind) + ": " + name);
            fs::path packet = name.starts_with("/") ? fs::path(name) : start / name;
            // Some names contain slashes, so their directories have to exist first.
            fs::create_directories(packet.parent_path());
            ASSERT_TRUE(kind.write(packet, named));
            fs::path decoy_path;
            // Only names that could be taken for a pattern or other path syntax come with a decoy.
            for (const hostile_name& hostile : hostile_names()) {
                if (hostile.name == name && !hostile.decoy.empty()) {
                    decoy_path = start / hostile.decoy;
                    fs::create_directories(decoy_path.parent_path());
                    ASSERT_TRUE(kind.write(decoy_path, decoy));
                }
            }
            std::vector<std::string> arguments = {name};
            if (kind.option[0] != '\0') {
                arguments.push_back(kind.option);
            }
            run_result result = run(arguments);
            EXPECT_EQ(result.status, 0);
            // The name must come back on the console exactly as it was given.
            EXPECT_TRUE(result.console.ends_with(total_line(name, 3))) << result.console;
            EXPECT_NE(read_file(start / "messages.txt").find("BBS Name: THE NAMED BOARD\r\n"),
                      std::string::npos);
            EXPECT_FALSE(fs::exists(work));
            EXPECT_FALSE(fs::exists(start / "pwned"));
            // Report, packet and decoy go before the next round: an old report could pass for a
            // new one, and a leftover packet could match a later name.
            fs::remove(start / "messages.txt");
            fs::remove(packet);
            if (!decoy_path.empty()) {
                fs::remove(decoy_path);
            }
        }
    }
}

TEST_F(Hostile, MemberNamesThatClimbOutOrHide) {
    // The first ".." undoes "a" and the others climb. Going above the root stays at the root, so
    // extra steps do no harm to the path, which then leads to `escape`.
    std::string deep_escape = "a/../../../../../../../.." + escape.string();
    struct {
        const char* what;
        // An empty function means that the case packs with the one before it, so the first case
        // must bring its own.
        std::function<bool(const fs::path&)> pack;
        const char* option;
    } cases[] = {
        {"zip",
         [&](const fs::path& path) {
             // The hostile members come on top of a complete packet, so a correct run still finds
             // its three messages.
             std::vector<archive_member> members = packet_members(small_packet());
             for (const std::string& name : {std::string("../x"), escape.string(),
                                             std::string("a/b/c"), std::string(".hidden")}) {
                 members.push_back({name, "hostile"});
             }
             return write_zip_archive(path, members);
         },
         ""},
        {"zip, folders kept", nullptr, "U"},
        {"lharc",
         [&](const fs::path& path) {
             std::vector<archive_member> members = packet_members(small_packet());
             for (const std::string& name : {std::string("../x"), escape.string(),
                                             std::string("a/b/c"), std::string(".hidden")}) {
                 members.push_back({name, "hostile"});
             }
             return write_lzh_archive(path, members, '0');
         },
         ""},
        {"zoo",
         [&](const fs::path& path) {
             std::vector<archive_member> members = packet_members(small_packet());
             for (const std::string& name :
                  {std::string("../x"), std::string("a/b/c"), std::string(".hidden"),
                   std::string("..\\..\\..\\..\\..\\..\\..\\..") +
                       fs::path(escape).generic_string()}) {
                 members.push_back({name, "hostile"});
             }
             return write_zoo_archive(path, members);
         },
         ""},
        {"arj",
         [&](const fs::path& path) {
             // ".hidden" is missing from this list because arj never gets past that name;
             // AnArchiverThatSpinsOnAMemberNameIsStopped covers it.
             std::vector<archive_member> members = packet_members(small_packet());
             for (const std::string& name :
                  {std::string("../x"), deep_escape, std::string("a/b/c")}) {
                 members.push_back({name, "hostile"});
             }
             return write_arj_archive(path, members);
         },
         ""},
    };
    // Without Landlock nothing in the kernel would hold an archiver that follows such names, and
    // the checks in run() could not be relied on to pass.
    if (!kernel_confines_writes()) {
        GTEST_SKIP() << "this kernel has no Landlock to hold archivers to the work directory";
    }
    std::function<bool(const fs::path&)> last;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::remove(start / "messages.txt");
        // "zip, folders kept" has no packer and reuses the zip one, so both zip cases unpack the
        // same members, once with and once without the option.
        if (c.pack) {
            last = c.pack;
        }
        ASSERT_TRUE(last(start / "P.QWK"));
        std::vector<std::string> arguments{"P.QWK"};
        if (*c.option) {
            arguments.push_back(c.option);
        }
        run_result result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.console;
        EXPECT_TRUE(result.console.ends_with(total_line("P.QWK", 3))) << result.console;
        EXPECT_TRUE(fs::exists(start / "messages.txt"));
    }
}

// The program must end the archiver by its own time limit and report status 1. If the test's
// runner had to step in, run() would see -1 and fail.
TEST_F(Hostile, AnArchiverThatSpinsOnAMemberNameIsStopped) {
    std::vector<archive_member> members = packet_members(small_packet());
    members.push_back({".hidden", "arj never gets past this name"});
    ASSERT_TRUE(write_arj_archive(start / "P.QWK", members));
    run_result result = run({"P.QWK"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(
        result.console.ends_with("\n\tUnpacking P.QWK was stopped: the archiver ran for too long."))
        << result.console;
}

TEST_F(Hostile, MembersThatAreLinks) {
    // Links are treated as if the file were not there: fatal for CONTROL.DAT and MESSAGES.DAT, but
    // not for an index. Following one to /dev/zero would mean input without end. A link named
    // messages.txt is replaced by the report, and the snapshot in run() shows that its target did
    // not change.
    struct {
        const char* name;
        std::string target;
        int status;
        std::string ending;
    } cases[] = {
        {"CONTROL.DAT", (outside / "secret").string(), 1,
         "\n\tRequired file CONTROL.DAT not found."},
        {"MESSAGES.DAT", "/dev/zero", 1, "Unable to open required file MESSAGES.DAT."},
        // MAIN counts no messages now, and CHAT's one is MAIN's first.
        {"000.NDX", "/dev/zero", 0, total_line("P.QWK", 1)},
        {"messages.txt", (outside / "victim").string(), 0, total_line("P.QWK", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::remove(start / "messages.txt");
        std::vector<archive_member> members;
        for (archive_member& member : packet_members(small_packet())) {
            // The genuine member is dropped so that the link is the only entry of that name;
            // messages.txt has none to drop.
            if (member.name != c.name) {
                members.push_back(member);
            }
        }
        members.push_back({c.name, c.target, true});
        ASSERT_TRUE(write_zip_archive(start / "P.QWK", members));
        run_result result = run({"P.QWK", "U"});
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.console.ends_with(c.ending)) << result.console;
    }
}

TEST_F(Hostile, ControlFilesOfEveryShape) {
    std::string pairs = control_dat(small_packet());
    // Adds the pairs 2 to 6999 behind the regular file. They bring no messages, so the total stays
    // 3.
    for (int i = 2; i < 7000; ++i) {
        pairs += std::to_string(i) + "\r\nCONFERENCE " + std::to_string(i) + "\r\n";
    }
    std::string long_lines;
    for (int i = 0; i < 20; ++i) {
        long_lines += std::string(10000, static_cast<char>('A' + i)) + "\r\n";
    }
    std::string garbage;
    // The fixed seed gives the same bytes in every run. Unsigned arithmetic may wrap, and the top
    // byte is taken because the low bits of such a generator repeat quickly.
    unsigned seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(seed >> 24);
    }
    std::string no_line_ends(50000, 'x');
    // A control file that yields no usable conferences is not an error: the messages are still in
    // the packet, but none is counted, and the run ends with a total of 0.
    struct {
        const char* what;
        std::string contents;
        int status;
        std::string ending;
    } cases[] = {
        {"7,000 conference pairs", pairs, 0, total_line("P.QWK", 3)},
        {"lines of 10,000 characters", long_lines, 0, total_line("P.QWK", 0)},
        {"binary garbage", garbage, 0, total_line("P.QWK", 0)},
        {"no line ends", no_line_ends, 0, total_line("P.QWK", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::remove(start / "messages.txt");
        std::vector<archive_member> members = packet_members(small_packet());
        for (archive_member& member : members) {
            if (member.name == "CONTROL.DAT") {
                member.data = c.contents;
            }
        }
        ASSERT_TRUE(write_zip_archive(start / "P.QWK", members));
        run_result result = run({"P.QWK"});
        EXPECT_EQ(result.status, c.status);
        // The console text can be very long here, so a failure shows only its start.
        EXPECT_TRUE(result.console.ends_with(c.ending)) << result.console.substr(0, 2000);
    }
}

TEST_F(Hostile, BlockCountsThatRunPastTheFile) {
    for (const char* count : {"0", "-1", "999999"}) {
        SCOPED_TRACE(count);
        // A failed run leaves its work directory behind, and each round needs a new one.
        fs::remove_all(work);
        test_packet packet = small_packet();
        packet.conferences[0].messages[0].block_count = count;
        ASSERT_TRUE(write_zip_archive(start / "P.QWK", packet_members(packet)));
        run_result result = run({"P.QWK"});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.console.ends_with("\rWorking on Conference 0 [MAIN]     "));
        // The partial report stays in the work directory and does not reach `start`, where only a
        // completed one belongs. That is why no round has to remove it there.
        EXPECT_TRUE(fs::exists(work / "messages.txt"));
        EXPECT_FALSE(fs::exists(start / "messages.txt"));
    }
}

TEST_F(Hostile, HugeFilesEndInSeconds) {
    write_packet_files(prepared, small_packet());
    // A 2 GB message file of zeros, holes all through: every header asks for 65,535 empty
    // blocks, and each of the three messages reads only its own 8 MB of it.
    fs::resize_file(prepared / "MESSAGES.DAT", 0);
    // Growing the emptied file writes no data: the new range is a hole that reads as zeros. The LL
    // matters, as 2 << 30 does not fit a 32-bit int.
    fs::resize_file(prepared / "MESSAGES.DAT", 2LL << 30);
    run_result sparse = run({"P.QWK"}, planting());
    EXPECT_EQ(sparse.status, 0);
    EXPECT_TRUE(sparse.console.ends_with(total_line("P.QWK", 3)));

    // 100 MB of index records: 20,971,520 of them, a count that wraps to 0.
    fs::remove_all(work);
    fs::remove(start / "messages.txt");
    // Puts the ordinary message file back in place of the 2 GB one.
    write_packet_files(prepared, small_packet());
    // The script runs after the copy and so replaces the genuine 000.NDX. At 5 bytes a record,
    // 104,857,600 bytes are 20,971,520 records, exactly 320 times 65,536, which leaves 0 in 16
    // bits. MAIN then has no messages, and only CHAT's one is counted.
    run_result index = run({"P.QWK"}, planting("head -c 104857600 /dev/zero | tr '\\000' r "
                                               "> 000.NDX\n"));
    EXPECT_EQ(index.status, 0);
    EXPECT_TRUE(index.console.ends_with(total_line("P.QWK", 1)));
}

} // namespace
