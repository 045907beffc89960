// Replacing files, end to end: a replacement that fails (the disk fills, a
// break comes, the data is bad) keeps the old file and leaves no temporary
// one; the archive being read is never written, under any of its names.
// Through zup open and the stub.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using harness::Via;

class FaultReplace : public E2eTest {};

const Via kVias[] = {Via::zup_open, Via::direct};

const char *via_name(Via via) { return via == Via::direct ? "stub" : "zup open"; }

TEST_F(FaultReplace, FailedReplacementKeepsTheOldFile) {
    Entry bad = stored("BIG", pattern(5000));
    bad.fields.data_crc ^= 1;
    struct Case {
        const char *what;
        Entry entry;
        long long file_size_limit;
        std::string signal_after;
        std::string ending;  // the end of the output
    };
    const Case cases[] = {
        {"data error", bad, -1, "", size_text(5000) + progress({0, 100}) + "Data error!\n" +
                                        "Extracting AFTER        to AFTER\n"},
        {"disk full", stored("BIG", pattern(30000)), 29999, "",
         progress({0, 88}) + "\nCan't write file!  Disk full?\n"},
        {"break", compressed("BIG", text_lines(256u << 20)), -1, "Extracting BIG", "\nBreak signaled!\n"},
    };
    for (Via via : kVias) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + via_name(via));
            std::string dir = std::string(c.what) + "-" + via_name(via);
            harness::write_file(path(dir + "/BIG"), "old");
            harness::Command command =
                sfx(make_sfx(archive({c.entry, stored("AFTER", pattern(3))}), kOffset), {"-xy"}, via);
            command.cwd = path(dir);
            command.file_size_limit = c.file_size_limit;
            command.hold_input = true;
            command.signal_after = c.signal_after;
            command.signal = c.signal_after.empty() ? 0 : SIGINT;
            harness::Result r = harness::run(command);
            // wine turns SIGINT into a console break, but now and then kills
            // the program that ends on it (its console thread is still
            // raising the break): there the output and the files still
            // show the break was handled.
            if (command.signal && harness::stub_is_windows() && r.signal == SIGKILL)
                std::printf("wine killed the stub as it ended on the break: its exit code is not checked\n");
            else
                EXPECT_EQ(r.exit_code, 1) << r.summary();
            EXPECT_NE(r.out.find(c.ending), std::string::npos) << r.summary();
            EXPECT_EQ(contents(dir + "/BIG"), "old");
            bool run_on = c.signal_after.empty() && c.file_size_limit < 0;
            const Names left = run_on ? Names{"AFTER", "BIG"} : Names{"BIG"};
            EXPECT_EQ(harness::list_files(path(dir)), left);
        }
    }
}

// test.exe is the archive; COPY.EXE another name of it (a hard link);
// LINK.EXE a symbolic link to it, which is replaced itself.
TEST_F(FaultReplace, TheArchiveIsNeverWritten) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine shows a Unix link to a file as that file (refused, not replaced)";
    const Bytes bytes = archive({stored("test.exe", pattern(5, 1)), stored("COPY.EXE", pattern(5, 2)),
                                 stored("LINK.EXE", pattern(5, 3)), stored("AFTER", pattern(5, 4))});
    for (Via via : kVias) {
        SCOPED_TRACE(via_name(via));
        fs::remove_all(path("COPY.EXE"));
        fs::remove_all(path("LINK.EXE"));
        fs::remove_all(path("AFTER"));
        std::string sfx_path = make_sfx(bytes, kOffset);
        const std::string original = contents("test.exe");
        fs::create_hard_link(sfx_path, path("COPY.EXE"));
        fs::create_symlink("test.exe", path("LINK.EXE"));
        harness::Result r = harness::run(sfx(sfx_path, {"-xy"}, via));
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_NE(r.out.find(kDateLine + "Can't open test.exe\nSkipped test.exe\nCan't open COPY.EXE\n"
                                         "Skipped COPY.EXE\nExtracting LINK.EXE     to LINK.EXE\n"),
                  std::string::npos)
            << r.summary();
        EXPECT_TRUE(r.out.ends_with("     2 file(s)\n\nFound     2 error(s)!\n")) << r.summary();
        EXPECT_EQ(contents("test.exe"), original);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path("LINK.EXE"))));
        EXPECT_EQ(contents("LINK.EXE"), to_string(pattern(5, 3)));
        EXPECT_EQ(contents("AFTER"), to_string(pattern(5, 4)));
    }
}

}  // namespace
}  // namespace e2e
