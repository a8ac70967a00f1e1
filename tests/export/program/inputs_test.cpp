// Expanding INPUT: packet files, unpacked packets read in place, directories searched in
// byte-wise order past decoys, links and loops, and every way an input fails.
#include "child_process.h"
#include "export/program/inputs.h"
#include "files.h"
#include "test_rights.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using exporter::input;

// One line for each input: kind, path, name or error.
std::string shown(const std::vector<input>& inputs) {
    // The whole list becomes one string, so a single comparison checks the kind, the order and the
    // number of inputs: a missing, extra or misplaced one changes the text.
    std::string out;
    for (const input& i : inputs) {
        switch (i.what) {
        case input::kind::packet_file:
            out += "file " + i.path + " = " + i.name + "\n";
            break;
        case input::kind::packet_directory:
            out += "dir " + i.path + " = " + i.name + "\n";
            break;
        case input::kind::failed:
            out += "failed " + i.path + ": " + i.error + "\n";
            break;
        }
    }
    return out;
}

const std::string NO_PACKET = "no packet in this directory (no CONTROL.DAT and MESSAGES.DAT, "
                              "no .qwk or .rep file beneath it)";

// `missing` is the name of the file that is absent, not of the one that was found.
std::string half_packet(const std::string& missing) {
    return "an unpacked packet needs CONTROL.DAT and MESSAGES.DAT: this directory has no " +
           missing + " (and no .qwk or .rep file beneath it)";
}

struct Inputs : ::testing::Test {
    temp_dir dir;
    // A level below the temporary directory, so that tests can put things beside the searched
    // tree. It is initialised from dir and must stay declared after it.
    fs::path root = dir / "root";

    Inputs() { fs::create_directories(root); }

    // One byte is enough for a packet file here, because expanding goes by names and file types
    // and leaves the contents to later steps.
    void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        write_file(path, "x");
    }
};

TEST_F(Inputs, ADirectoryIsSearchedInByteOrderPastDecoysLinksAndLoops) {
    // Listed out of order on purpose. The endings come in mixed case, dir.qwk is a directory to be
    // entered although it is named like a packet, and .qwk is nothing but an ending.
    for (const char* name : {"b.qwk", "A.QWK", "a.rep", "sub/z.Qwk", "sub-x/y.qwk", "dir.qwk/c.qwk",
                             "deep/er/still/d.REP", ".qwk"}) {
        touch(root / name);
    }
    // Decoys: not packet names, not regular files, links, and an unpacked packet, which only
    // counts as an INPUT of its own.
    for (const char* name : {"notes.txt", "x.qwk.bak", "qwk", "unpacked/CONTROL.DAT",
                             "unpacked/MESSAGES.DAT", "empty/.keep"}) {
        touch(root / name);
    }
    // Has a packet's name but is not a regular file; opening a FIFO to read can block until
    // something writes to it.
    ASSERT_EQ(mkfifo((root / "fifo.qwk").c_str(), 0600), 0);
    // Following these links would list b.qwk a second time, go round root without end, and reach
    // far.qwk outside the tree. The third is made before its target, which a symbolic link allows;
    // the target exists by the time of the search.
    fs::create_symlink(root / "b.qwk", root / "link.qwk");
    fs::create_symlink(root, root / "sub" / "loop");
    fs::create_symlink(dir / "outside", root / "elsewhere");
    fs::create_directories(dir / "outside");
    touch(dir / "outside" / "far.qwk");

    std::string path = root.string();
    // The order is that of the bytes of the whole path: "." sorts before "A", and "A" before "a".
    // "sub-x/y.qwk" precedes "sub/z.Qwk" because "-" (0x2D) is less than "/" (0x2F), whereas
    // sorting each directory by bare names would put sub first. The slash at the end of the
    // argument is not doubled in the results.
    EXPECT_EQ(shown(exporter::expand_inputs({path + "/"})),
              "file " + path + "/.qwk = .qwk\n" + "file " + path + "/A.QWK = A.QWK\n" + "file " +
                  path + "/a.rep = a.rep\n" + "file " + path + "/b.qwk = b.qwk\n" + "file " + path +
                  "/deep/er/still/d.REP = d.REP\n" + "file " + path + "/dir.qwk/c.qwk = c.qwk\n" +
                  "file " + path + "/sub-x/y.qwk = y.qwk\n" + "file " + path +
                  "/sub/z.Qwk = z.Qwk\n");
}

TEST_F(Inputs, AnUnpackedPacketIsReadInPlaceUnderTheDirectorysName) {
    touch(root / "packet" / "control.dat");
    touch(root / "packet" / "Messages.Dat");
    // Must not appear in the result: a directory that is itself a packet is not searched for
    // others.
    touch(root / "packet" / "nested" / "other.qwk");
    touch(root / "reply" / "MYBBS.msg");
    // CONTROL.DAT without MESSAGES.DAT: a packet in part, unless a search finds packets beneath.
    touch(root / "half" / "CONTROL.DAT");
    touch(root / "half-over-packets" / "CONTROL.DAT");
    touch(root / "half-over-packets" / "sub" / "x.qwk");
    // The link does not count as CONTROL.DAT, so this directory fails for want of it, while half,
    // which lacks only MESSAGES.DAT, is still taken as a packet.
    touch(root / "linked" / "MESSAGES.DAT");
    fs::create_symlink(root / "packet" / "control.dat", root / "linked" / "CONTROL.DAT");
    fs::path p = root / "packet";
    EXPECT_EQ(
        shown(exporter::expand_inputs(
            {p.string(), p.string() + "//", (root / "reply").string(), (root / "half").string(),
             (root / "half-over-packets").string(), (root / "linked").string()})),
        "dir " + p.string() + " = packet\n" + "dir " + p.string() + "// = packet\n" + "dir " +
            (root / "reply").string() + " = reply\n" + "dir " + (root / "half").string() +
            " = half\n" + "file " + (root / "half-over-packets" / "sub" / "x.qwk").string() +
            " = x.qwk\n" + "failed " + (root / "linked").string() + ": " +
            half_packet("CONTROL.DAT") + "\n");

    // "." holds no name to use, so the name has to come from the directory it stands for, while
    // the path stays as given.
    scoped_current_directory here(p);
    EXPECT_EQ(shown(exporter::expand_inputs({"."})), "dir . = packet\n");
}

TEST_F(Inputs, ArgumentsKeepTheirOrderAndEachFailureIsAnInputOfItsOwn) {
    touch(root / "one.qwk");
    // A file given as an argument needs no packet ending; the endings only matter in a search.
    touch(root / "named-anything.zip");
    touch(root / "tree" / "two.qwk");
    fs::create_directories(root / "nothing" / "inside");
    // Named as an argument, a FIFO is reported as a failure, whereas a search passes over one in
    // silence.
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    std::string r = root.string();
    // one.qwk is given twice and must come out twice, since repeated arguments are not merged.
    EXPECT_EQ(shown(exporter::expand_inputs({r + "/tree", r + "/missing.qwk", r + "/one.qwk",
                                             r + "/nothing", r + "/pipe", r + "/named-anything.zip",
                                             r + "/one.qwk"})),
              "file " + r + "/tree/two.qwk = two.qwk\n" + "failed " + r +
                  "/missing.qwk: No such file or directory\n" + "file " + r +
                  "/one.qwk = one.qwk\n" + "failed " + r + "/nothing: " + NO_PACKET + "\n" +
                  "failed " + r + "/pipe: not a packet file or a directory\n" + "file " + r +
                  "/named-anything.zip = named-anything.zip\n" + "file " + r +
                  "/one.qwk = one.qwk\n");
}

TEST_F(Inputs, AnUnreadableDirectoryFailsInItsPlaceAndTheRestIsFound) {
    touch(root / "a.qwk");
    // Sorts between a.qwk and z.qwk, so the result shows both that the failure takes its sorted
    // place and that the search goes on after it.
    touch(root / "m-shut" / "hidden.qwk");
    touch(root / "z.qwk");
    touch(dir / "shut" / "x.qwk");
    fs::permissions(root / "m-shut", fs::perms::none);
    fs::permissions(dir / "shut", fs::perms::none);
    std::string r = root.string();
    std::string s = (dir / "shut").string();
    // Runs in a child process so that the rights given up there are still held here afterwards.
    // They must be given up before expanding, because a privileged user could open the directories
    // whatever their modes.
    child_result result = run_in_child([&] {
        ASSERT_TRUE(give_up_overriding_modes());
        std::fputs(shown(exporter::expand_inputs({r, s})).c_str(), stdout);
    });
    // The modes are restored before the checks, because an ordinary owner cannot list or empty a
    // directory that has no permissions, and the tree could then not be removed.
    fs::permissions(root / "m-shut", fs::perms::owner_all);
    fs::permissions(dir / "shut", fs::perms::owner_all);
    EXPECT_EQ(result.status, 0);
    // A shut directory gives the same error whether a search meets it or it is the argument
    // itself.
    EXPECT_EQ(result.console, "file " + r + "/a.qwk = a.qwk\n" + "failed " + r +
                                  "/m-shut: cannot open the directory: Permission denied\n" +
                                  "file " + r + "/z.qwk = z.qwk\n" + "failed " + s +
                                  ": cannot open the directory: Permission denied\n");
}

} // namespace
