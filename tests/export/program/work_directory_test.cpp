// Private temporary directories: created fresh under TMPDIR, removed whole whatever an archiver
// left in them, and all of them removed at once when the run is interrupted.
#include "child_process.h"
#include "export/program/cleanup.h"
#include "export/program/remove_tree.h"
#include "export/program/work_directory.h"
#include "files.h"
#include "test_rights.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so every test starts from its own temp_dir and
// can compare a complete listing of it.
struct WorkDirectory : ::testing::Test {
    temp_dir dir;
};

TEST_F(WorkDirectory, RemovesWhateverAnArchiverLeftButNothingALinkPointsTo) {
    fs::path tree = dir / "tree";
    fs::path outside = dir / "outside";
    fs::create_directories(outside / "kept");
    write_file(outside / "kept" / "file", "stays");
    fs::create_directories(tree / "a" / "b");
    write_file(tree / "a" / "b" / "file", "x");
    write_file(tree / "top", "x");
    // Both links lead into outside, one to a directory and one to a file. A removal that followed
    // either would empty or delete what the last two checks expect to find unchanged.
    fs::create_symlink(outside, tree / "a" / "link-to-directory");
    fs::create_symlink(outside / "kept" / "file", tree / "link-to-file");
    ASSERT_EQ(mkfifo((tree / "a" / "fifo").c_str(), 0600), 0);
    // Modes that shut the owner out, as archivers restore them from hostile packets.
    fs::create_directories(tree / "shut" / "inner");
    write_file(tree / "shut" / "inner" / "file", "x");
    fs::create_directories(tree / "read-only");
    write_file(tree / "read-only" / "file", "x");
    // The inner directory is shut before its parent: once shut has mode 0, an owner bound by the
    // modes can no longer reach inner by its path.
    chmod((tree / "shut" / "inner").c_str(), 0);
    chmod((tree / "shut").c_str(), 0);
    // Mode 0500 still lets the owner list the directory but not unlink its entries, so listing
    // alone does not show that the file can be removed.
    chmod((tree / "read-only").c_str(), 0500);
    // Deeper than the descriptors the child may open: only one may be open at a time.
    int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
    // Each level is made relative to the descriptor of the one above, and that descriptor is
    // closed once the next is open, so the builder itself holds at most two at a time.
    for (int depth = 0; depth < 300; ++depth) {
        ASSERT_EQ(mkdirat(fd, "d", 0700), 0);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(fd);

    // Giving up rights and lowering the descriptor limit change the whole process, so they happen
    // in a child and the tests that follow keep theirs.
    child_result result = run_in_child([&] {
        // A process that overrides modes, as root does, would walk through the mode 0 directories
        // and the test would prove nothing.
        ASSERT_TRUE(give_up_overriding_modes());
        // With 300 levels and 32 descriptors, a walk that kept one open for each level would fail
        // long before the bottom.
        rlimit few{32, 32};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
        EXPECT_TRUE(exporter::remove_tree(tree.string()));
    });
    EXPECT_EQ(result.status, 0) << result.console;
    // symlink_status looks at the entry itself, so a link left in the tree's place would count as
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(list_tree(outside), "kept\nkept/file\n");
    EXPECT_EQ(read_file(outside / "kept" / "file"), "stays");
}

TEST_F(WorkDirectory, IsPrivateFreshAndGoneOnceRemoved) {
    exporter::cleanup_registry registry;
    fs::path first_path;
    {
        exporter::work_directory first(registry, dir.path.string());
        // The trailing slash checks that a base may be given with or without one.
        exporter::work_directory second(registry, dir.path.string() + "/");
        ASSERT_GE(first.fd(), 0) << first.error();
        ASSERT_GE(second.fd(), 0) << second.error();
        std::string names = list_tree(dir.path);
        // The last six characters of a name vary, so lengths are compared: 21 characters and a
        // line feed make 22, and two directories give 44. Anything else left in the base would
        // change the sum.
        EXPECT_EQ(names.size(), 2 * std::string("pakview-export-XXXXXX\n").size()) << names;
        // The directory gets an entry through its descriptor, so remove() has to deal with one
        // that is not empty.
        ASSERT_EQ(mkdirat(first.fd(), "member", 0700), 0);
        // The path is asked of the kernel through the descriptor's link in /proc, which needs
        // Linux.
        first_path = fs::read_symlink("/proc/self/fd/" + std::to_string(first.fd()));
        struct stat status;
        ASSERT_EQ(stat(first_path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // An empty string means success; a failure would be told in words.
        EXPECT_EQ(first.remove(), "");
        EXPECT_FALSE(fs::exists(first_path));
    }
    // Nothing called remove() on the second directory, so its destructor must have done the work,
    // and the first one's must accept a directory already gone.
    EXPECT_EQ(list_tree(dir.path), "");

    // A base that does not exist raises no exception: the object is built with fd() at -1 and the
    // reason in error().
    exporter::work_directory refused(registry, (dir / "missing").string());
    EXPECT_EQ(refused.fd(), -1);
    EXPECT_EQ(refused.error(), "cannot create a temporary directory in " +
                                   (dir / "missing").string() + ": No such file or directory");
}

TEST_F(WorkDirectory, TheTemporaryBaseIsAnAbsoluteTmpdirElseTmp) {
    // The value is copied because setenv may invalidate the pointer that getenv gave. Afterwards
    // the pointer merely tells whether the variable was set at all, so that the destructor
    // restores an unset TMPDIR as unset and not as empty. The copy is made from value, which
    // therefore has to be declared first.
    struct saved_tmpdir {
        const char* value = std::getenv("TMPDIR");
        std::string copy = value ? value : "";
        ~saved_tmpdir() { value ? setenv("TMPDIR", copy.c_str(), 1) : unsetenv("TMPDIR"); }
    } saved;
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(exporter::temporary_base(), "/var/tmp/x");
    setenv("TMPDIR", "relative/dir", 1);
    EXPECT_EQ(exporter::temporary_base(), "/tmp");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(exporter::temporary_base(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(exporter::temporary_base(), "/tmp");
}

TEST_F(WorkDirectory, AnInterruptRemovesEverythingRegisteredAndLetsNothingNewBeCreated) {
    std::string base = dir.path.string();
    child_result result = run_in_child([&] {
        exporter::cleanup_registry registry;
        exporter::work_directory one(registry, base);
        exporter::work_directory two(registry, base);
        write_file(fs::read_symlink("/proc/self/fd/" + std::to_string(one.fd())) / "member", "x");
        std::string pattern = base + "/out.XXXXXX";
        // A registered plain file must go in the same sweep as the two directories.
        ASSERT_GE(registry.create_file(pattern), 0);
        registry.remove_all_and_hold();
        EXPECT_EQ(list_tree(base), "");
        std::atomic<bool> created{false};
        // The constructor is expected never to return once the registry holds, so the thread is
        // detached; joining it would hang the child.
        std::thread late([&] {
            exporter::work_directory three(registry, base);
            created = true;
        });
        late.detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(created.load());
        EXPECT_EQ(list_tree(base), "");
        // _exit runs no destructors and flushes no streams. The held thread may still be using
        // registry and created, so they must not be torn down, and the failure messages have to be
        // flushed by hand. Status 99 carries a failure to the parent's check.
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 99 : 0);
    });
    EXPECT_EQ(result.status, 0) << result.console;
    EXPECT_EQ(list_tree(dir.path), "");
}

} // namespace
