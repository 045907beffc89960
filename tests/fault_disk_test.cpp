// Output faults end to end: the disk filling up in the middle of an entry
// (a file size limit in the child, whose SIGXFSZ the self-extractor
// ignores) and a target folder that may not be written.
#include <sys/stat.h>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

class FaultDisk : public E2eTest {
protected:
    harness::Result run_limited(const std::string &dir, const Bytes &bytes, long long limit) {
        harness::Command c = sfx(make_sfx(bytes, kOffset), {"-xy"});
        c.cwd = path(dir);
        std::filesystem::create_directories(c.cwd);
        c.file_size_limit = limit;
        return harness::run(c);
    }
};

const std::string kDiskFull = "\nCan't write file!  Disk full?\n";

TEST_F(FaultDisk, FillingUpMidEntryLeavesNoPartialFile) {
    const Entry done = stored("DONE", pattern(100));
    struct Case {
        const char *what;
        Entry entry;
        long long limit;
        std::string ending;  // the end of the output
        bool existing;       // a file of that name was there and may be replaced
    };
    // The decoder writes eight windows at a time: the first write fails
    // after eight progress figures.
    const Case cases[] = {
        {"compressed", compressed("BIG", pattern(500000)), 60000, progress({0, 5, 10, 16, 21, 26, 31, 37, 42}) + kDiskFull, false},
        {"stored, one byte over", stored("BIG", pattern(30000)), 29999, progress({0, 88}) + kDiskFull, false},
        {"stored, exactly full", stored("BIG", pattern(30000)), 30000, progress({0, 88, 100}) + "OK   \n", false},
        // The rules let it replace the old file, which stays until the new one is complete.
        {"replacing a file", stored("BIG", pattern(30000)), 29999, progress({0, 88}) + kDiskFull, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = c.what;
        if (c.existing) harness::write_file(path(dir + "/BIG"), "old");
        harness::Result r = run_limited(dir, archive({done, c.entry, stored("NEVER", pattern(1))}), c.limit);
        bool full = c.ending.ends_with(kDiskFull);
        EXPECT_EQ(r.exit_code, full ? 1 : 0) << r.summary();
        EXPECT_NE(r.out.find(c.ending), std::string::npos) << r.summary();
        if (full) {
            EXPECT_TRUE(r.out.ends_with(c.ending)) << r.summary();
            const Names left = c.existing ? Names{"BIG", "DONE"} : Names{"DONE"};
            EXPECT_EQ(harness::list_files(path(dir)), left);
            if (c.existing) {
                EXPECT_EQ(contents(dir + "/BIG"), "old");
            }
        } else {
            EXPECT_EQ(contents(dir + "/BIG"), to_string(pattern(30000)));
        }
        EXPECT_EQ(contents(dir + "/DONE"), to_string(done.data));
    }
}

// As root the folder's permissions would not count; the child runs without
// root's capabilities, where the system lets it.
TEST_F(FaultDisk, ReadOnlyTargetFolderRefusesEveryEntry) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine does not map folder permission bits to Windows access rights";
    std::filesystem::create_directories(path("ro"));
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    // touch ends with 1 when it is refused.
    harness::Result probe =
        harness::run({.program = "/usr/bin/touch", .args = {path("ro/probe")}, .unprivileged = true});
    if (probe.exit_code != 1)
        GTEST_SKIP() << "no child here that a read-only folder stops: " << probe.summary();

    const Bytes bytes = archive({stored("A", pattern(5)), stored("SUB\\B", pattern(5)), directory("D"),
                                 stored("C", pattern(5))});
    struct Case {
        std::vector<std::string> switches;
        const char *cwd;
        std::string shown;  // how the output paths begin
    };
    const Case cases[] = {{{"-xy", "ro/"}, "", "ro/"}, {{"-xy"}, "ro", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        harness::Command command = sfx(make_sfx(bytes, kOffset), c.switches);
        command.cwd = path(c.cwd);
        command.unprivileged = true;
        harness::Result r = harness::run(command);
        const std::string &s = c.shown;
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with(kDateLine + "Can't open " + s + "A\nSkipped A\n" +
                                    "Can't make directory " + s + "SUB\\B\nCan't open " + s +
                                    "SUB\\B\nSkipped SUB\\B\n" + "Can't make directory " + s + "D\n" +
                                    "Skipped D\n" + "Can't open " + s + "C\nSkipped C\n" +
                                    "     0 file(s)\n\nFound     4 error(s)!\n"))
            << r.summary();
        EXPECT_EQ(harness::list_files(path("ro")), Names{});
    }
}

}  // namespace
}  // namespace e2e
