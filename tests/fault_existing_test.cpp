// An existing file that the rules do not let an entry replace stays exactly
// as it was, end to end: its bytes, and also its inode, size, time stamp and
// mode, so it was neither truncated nor replaced nor touched.
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

// Puts one existing file F in place with known bytes, time and mode, runs an extractor whose only
// entry is also named F, and compares the file's state before and after. Each case refuses the
// entry for a different reason: an answer, a switch, the entry's age, a missing password or the
// file's own mode.
class FaultExisting : public E2eTest {};

TEST_F(FaultExisting, RefusedEntriesLeaveTheFileUntouched) {
    const Bytes old_bytes = pattern(40000, 3);
    const timespec old_time = {1578650400, 0};  // 2020-01-10 10:00:00 UTC
    // These stamps lie before, exactly at and after the old file's time, provided the child reads
    // them as UTC.
    const uint32_t older = dos_stamp(2019, 1, 1, 0, 0, 0), same = dos_stamp(2020, 1, 10, 10, 0, 0),
                   newer = dos_stamp(2021, 1, 1, 0, 0, 0);
    struct Case {
        const char *what;
        std::string switches;
        Entry entry;
        std::string input;
        mode_t mode;
        int exit_code;
    };
    const Bytes small = harness::to_bytes("new");
    // The first four cases use a newer entry, so its age cannot be the reason for the refusal. An
    // equal stamp does not count as newer, and y does not override that under u. Only quitting and
    // the read-only file give exit code 1; a plain refusal gives 0.
    const Case cases[] = {
        {"quit", "-x", stored("F", small, newer), "q\n", 0644, 1},
        {"no", "-x", stored("F", small, newer), "n\n", 0644, 0},
        {"end of input", "-x", stored("F", small, newer), "", 0644, 0},
        {"n", "-xn", stored("F", small, newer), "", 0644, 0},
        {"u, entry older", "-xu", stored("F", small, older), "", 0644, 0},
        {"f, entry as old", "-xf", stored("F", small, same), "", 0644, 0},
        {"u and y, entry as old", "-xuy", stored("F", small, same), "", 0644, 0},
        {"encrypted, no password", "-xy", garbled("F", small, "pw", 1), "", 0644, 0},
        {"read-only file, y", "-xy", stored("F", small, newer), "", 0444, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = c.what;
        std::string file = path(dir + "/F");
        harness::write_file(file, to_string(old_bytes));
        timespec times[2] = {old_time, old_time};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        // The mode comes after the contents are written, since 0444 would stop an ordinary user
        // from writing them.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        struct stat before, after;
        ASSERT_EQ(stat(file.c_str(), &before), 0);

        harness::Command command = sfx(make_sfx(archive({c.entry}), kOffset), {c.switches});
        command.cwd = path(dir);
        // Makes the stamp of 10:00:00 equal the file's 10:00:00 UTC; in another zone the equal-age
        // cases would compare different times.
        command.env = {"TZ=UTC0"};
        command.input = c.input;
        harness::Result r = harness::run(command);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.summary();
        // The refusal has to come before the entry is announced.
        EXPECT_EQ(r.out.find("Extracting"), std::string::npos) << r.summary();

        ASSERT_EQ(stat(file.c_str(), &after), 0);
        // A new file moved over the old name could match in size, time and mode, but would bring
        // another inode.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(harness::read_file(file), to_string(old_bytes));
        // No temporary file may be left beside F either.
        EXPECT_EQ(harness::list_files(path(dir)), Names{"F"});
    }
}

}  // namespace
}  // namespace e2e
