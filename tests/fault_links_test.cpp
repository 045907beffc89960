// What others left in the target folder, end to end: symbolic links where a
// folder or a file of an entry goes, hard links, FIFOs and devices. Nothing
// is ever written, made, stamped or changed through a link below the target
// folder; a link at a file's path is replaced itself; a FIFO or a device is
// never opened. Every case runs through zup open and the stub, and also
// without root's rights.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using harness::Via;

struct Way {
    Via via;
    bool unprivileged;
};
const Way kWays[] = {{Via::zup_open, false}, {Via::direct, false}, {Via::zup_open, true}, {Via::direct, true}};

class FaultLinks : public E2eTest {
protected:
    // A fresh folder per way: dir/tgt/ is the target folder, dir/outside/
    // what the links point into.
    std::string fresh(const std::string &name, const Way &way) {
        std::string dir = name + (way.via == Via::direct ? "-direct" : "-open") + (way.unprivileged ? "-user" : "");
        fs::create_directories(path(dir + "/tgt"));
        fs::create_directories(path(dir + "/outside"));
        return dir;
    }
    harness::Result run_way(const std::string &dir, const Bytes &bytes, std::vector<std::string> switches,
                            const std::string &input, const Way &way) {
        harness::Command c = sfx(make_sfx(bytes, kOffset), std::move(switches), way.via);
        c.cwd = path(dir);
        c.input = input;
        c.unprivileged = way.unprivileged;
        c.timeout = 10;  // a FIFO opened for writing would block
        return harness::run(c);
    }
    bool is_link(const std::string &relative) { return fs::is_symlink(fs::symlink_status(path(relative))); }
};

std::string trace(const Way &way, const std::string &what) {
    return what + (way.via == Via::direct ? " (stub)" : " (zup open)") + (way.unprivileged ? " unprivileged" : "");
}

// tgt/d is a link to ../outside: no entry reaches through it, also when the
// archive names the folder d first, and whichever separator the name uses.
TEST_F(FaultLinks, LinkWhereAFolderIsNeededStopsTheEntry) {
    const Bytes bytes = archive({directory("d"), stored("d\\e.txt", pattern(5)), stored("d/e.txt", pattern(5)),
                                 stored("d\\sub\\e.txt", pattern(5)), directory("d\\sub"), stored("OK.TXT", pattern(5))});
    auto blocked = [](const std::string &name) {
        return "Can't make directory tgt/" + name + "\nCan't open tgt/" + name + "\nSkipped " + name + "\n";
    };
    const std::string files = blocked("d\\e.txt") + blocked("d/e.txt") + blocked("d\\sub\\e.txt") +
                              "Can't make directory tgt/d\\sub\nSkipped d\\sub\n" +
                              "Extracting OK.TXT       to tgt/OK.TXT\n";
    struct Case {
        std::string switches;
        std::string input;
        std::string first;  // what the directory entry d meets
        int errors;
    };
    const Case cases[] = {
        {"-xy", "", "Can't make directory tgt/d\nSkipped d\n", 5},
        {"-x", "y\n", "tgt/d        exists, Overwrite? Can't make directory tgt/d\nSkipped d\n", 5},
        {"-x", "n\n", "tgt/d        exists, Overwrite? Skipped d\n", 4},
    };
    for (const Way &way : kWays) {
        for (size_t i = 0; i < std::size(cases); i++) {
            const Case &c = cases[i];
            SCOPED_TRACE(trace(way, c.switches + " " + c.input));
            std::string dir = fresh("folder" + std::to_string(i), way);
            fs::create_directory_symlink("../outside", path(dir + "/tgt/d"));
            harness::Result r = run_way(dir, bytes, {c.switches, "tgt/"}, c.input, way);
            EXPECT_EQ(r.exit_code, 1) << r.summary();
            EXPECT_NE(r.out.find(kDateLine + c.first + files), std::string::npos) << r.summary();
            EXPECT_TRUE(r.out.ends_with(format("     1 file(s)\n\nFound %5ld error(s)!\n", c.errors))) << r.summary();
            EXPECT_EQ(harness::list_files(path(dir + "/outside")), Names{});
            EXPECT_TRUE(is_link(dir + "/tgt/d"));
        }
    }
}

// The target folder as typed may be a link: it is followed.
TEST_F(FaultLinks, TargetFolderMayBeALink) {
    for (const Way &way : kWays) {
        SCOPED_TRACE(trace(way, ""));
        std::string dir = fresh("target", way);
        fs::create_directory_symlink("tgt", path(dir + "/via"));
        const Bytes bytes = archive({stored("A.TXT", pattern(5)), stored("SUB\\B.TXT", pattern(6))});
        harness::Result r = run_way(dir, bytes, {"-xy", "via/"}, "", way);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_EQ(harness::list_files(path(dir + "/tgt")), (Names{"A.TXT", "SUB/", "SUB/B.TXT"}));
        EXPECT_EQ(contents(dir + "/tgt/SUB/B.TXT"), to_string(pattern(6)));
    }
}

// f.txt links to a file outside, g.txt is a dangling link, h.txt a hard link
// of a file outside. Each is an existing file for the rules (a link has no
// stamp of its own here: any entry is newer); replacing one replaces the
// name in tgt/, never what it points to.
TEST_F(FaultLinks, LinkAtAFilesPathIsReplacedNeverWrittenThrough) {
    if (harness::stub_is_windows())
        GTEST_SKIP() << "wine shows a Unix link to a file as that file and a dangling one as nothing (refused, not replaced)";
    Entry f = stored("f.txt", pattern(7, 1));
    f.fields.attributes = 0x21;  // read-only
    const Bytes bytes = archive({f, stored("g.txt", pattern(7, 2)), stored("h.txt", pattern(7, 3))});
    struct Case {
        std::string switches;
        std::string input;
        std::string printed;  // "" when all three are replaced
    };
    const Case cases[] = {
        {"-xy", "", ""},
        {"-x", "n\nn\nn\n",
         "tgt/f.txt    exists, Overwrite? Skipped f.txt\ntgt/g.txt    exists, Overwrite? Skipped g.txt\n"
         "tgt/h.txt    is same or newer, Overwrite? Skipped h.txt\n"},
        {"-xn", "",
         "tgt/f.txt    exists, Skipped f.txt\ntgt/g.txt    exists, Skipped g.txt\n"
         "tgt/h.txt    exists, Skipped h.txt\n"},
    };
    for (const Way &way : kWays) {
        for (const Case &c : cases) {
            SCOPED_TRACE(trace(way, c.switches));
            std::string dir = fresh("file" + c.switches, way);
            harness::write_file(path(dir + "/outside/target.txt"), "secret");
            ASSERT_EQ(chmod(path(dir + "/outside/target.txt").c_str(), 0644), 0);
            harness::write_file(path(dir + "/outside/h.txt"), "old");
            fs::create_symlink("../outside/target.txt", path(dir + "/tgt/f.txt"));
            fs::create_symlink("../outside/new.txt", path(dir + "/tgt/g.txt"));
            fs::create_hard_link(path(dir + "/outside/h.txt"), path(dir + "/tgt/h.txt"));
            harness::Result r = run_way(dir, bytes, {c.switches, "tgt/"}, c.input, way);
            EXPECT_EQ(r.exit_code, 0) << r.summary();
            bool replaced = c.printed.empty();
            EXPECT_TRUE(r.out.ends_with(replaced ? "     3 file(s)\n" : kDateLine + c.printed + "     0 file(s)\n"))
                << r.summary();

            EXPECT_EQ(contents(dir + "/outside/target.txt"), "secret");
            struct stat st;
            ASSERT_EQ(stat(path(dir + "/outside/target.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            EXPECT_EQ(contents(dir + "/outside/h.txt"), "old");
            EXPECT_EQ(harness::list_files(path(dir + "/outside")), (Names{"h.txt", "target.txt"}));
            EXPECT_EQ(harness::list_files(path(dir + "/tgt")), (Names{"f.txt", "g.txt", "h.txt"}));
            EXPECT_EQ(is_link(dir + "/tgt/f.txt"), !replaced);
            EXPECT_EQ(is_link(dir + "/tgt/g.txt"), !replaced);
            if (replaced) {
                EXPECT_EQ(contents(dir + "/tgt/f.txt"), to_string(pattern(7, 1)));
                EXPECT_EQ(contents(dir + "/tgt/g.txt"), to_string(pattern(7, 2)));
                EXPECT_EQ(contents(dir + "/tgt/h.txt"), to_string(pattern(7, 3)));
                ASSERT_EQ(lstat(path(dir + "/tgt/f.txt").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0222, 0u);  // the new file took the read-only bit
            }
        }
    }
}

// A FIFO would block an open for writing until a reader came; a device is
// not a file to extract into. Both are refused, never opened, when the rules
// would let the entry replace them.
TEST_F(FaultLinks, FifoOrDeviceAtTheOutputPathIsNeverOpened) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine shows a FIFO or device as nothing (refused as taken, never opened)";
    for (const Way &way : kWays) {
        SCOPED_TRACE(trace(way, ""));
        std::string dir = fresh("special", way);
        ASSERT_EQ(mkfifo(path(dir + "/tgt/pipe").c_str(), 0666), 0);
        bool device = mknod(path(dir + "/tgt/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        std::vector<Entry> entries = {stored("pipe", pattern(5))};
        if (device) entries.push_back(stored("null", pattern(5)));
        entries.push_back(stored("OK.TXT", pattern(5)));
        const Bytes bytes = archive(entries);

        harness::Result r = run_way(dir, bytes, {"-xy", "tgt/"}, "", way);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        std::string refused = "Can't open tgt/pipe\nSkipped pipe\n";
        if (device) refused += "Can't open tgt/null\nSkipped null\n";
        EXPECT_NE(r.out.find(kDateLine + refused + "Extracting OK.TXT"), std::string::npos) << r.summary();
        EXPECT_TRUE(r.out.ends_with(format("     1 file(s)\n\nFound %5ld error(s)!\n", device ? 2 : 1)))
            << r.summary();

        r = run_way(dir, bytes, {"-xn", "tgt/"}, "", way);
        EXPECT_FALSE(r.timed_out);
        EXPECT_NE(r.out.find(kDateLine + "tgt/pipe     exists, Skipped pipe\n"), std::string::npos) << r.summary();
        EXPECT_TRUE(fs::is_fifo(path(dir + "/tgt/pipe")));
        EXPECT_TRUE(!device || fs::is_character_file(path(dir + "/tgt/null")));
    }
}

}  // namespace
}  // namespace e2e
