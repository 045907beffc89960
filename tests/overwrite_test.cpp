// The overwrite rules end to end: n, f, u, c and y against a file on disk
// that is older, as old as or newer than the entry, the question and its
// answers, and targets that may be replaced but cannot be written.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

// Each test puts a file of fixed age on disk, extracts an archive over it and compares the exit
// code, the printed text and the content left behind. The disk side stays still: put_old_file
// always sets the same time, so whether the file counts as older or newer is chosen through the
// entry's stamp alone. The order is the directory first, then the old file, then run_in_utc, which
// starts the child inside that directory so that its output lands there.
class Overwrite : public E2eTest {
protected:
    // The file on disk is stamped 2020-01-10 10:00:00; the child runs in UTC.
    static constexpr uint32_t kDisk = dos_stamp(2020, 1, 10, 10, 0, 0);
    // DOS stamps count in steps of two seconds, so this and kNewer lie one step either side of
    // kDisk, the closest an entry can be without being equal.
    static constexpr uint32_t kOlder = dos_stamp(2020, 1, 10, 9, 59, 58);
    static constexpr uint32_t kNewer = dos_stamp(2020, 1, 10, 10, 0, 2);

    // Leaves a file holding "old" with both its access and modification time at kDisk. The tm
    // fields count years from 1900 and months from 0, so 120 and 0 mean January 2020, and timegm
    // reads them as UTC whatever zone the test host is in.
    void put_old_file(const std::string &relative) {
        harness::write_file(path(relative), "old");
        std::tm fields{};
        fields.tm_year = 120, fields.tm_mon = 0, fields.tm_mday = 10, fields.tm_hour = 10;
        timespec times[2] = {{timegm(&fields), 0}, {timegm(&fields), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path(relative).c_str(), times, 0), 0);
    }

    harness::Result run_in_utc(const std::string &dir, const Bytes &bytes, const std::string &switches,
                               const std::string &input) {
        harness::Command c = sfx(make_sfx(bytes, kOffset), {switches});
        c.cwd = path(dir);
        // A DOS stamp carries no zone, so the child's zone must match the UTC used by
        // put_old_file; in another zone the equal cases would come out older or newer.
        c.env = {"TZ=UTC0"};
        c.input = input;
        return harness::run(c);
    }
};

TEST_F(Overwrite, DecisionTable) {
    // The values index entry_stamps below, so the order here and there must stay the same.
    enum Disk { absent, older, equal, newer };  // the file on disk against the entry
    enum Outcome { write, skip };
    // An older file on disk is reported as existing, an equal or newer one as same or newer; the
    // text ends in the question only where the switches leave the choice to the user.
    const std::string existing = "F            exists, ", same = "F            is same or newer, ",
                      missing = "F            does not exist, ", ask = "Overwrite? ";
    struct Case {
        const char *switches;
        Disk disk;
        const char *answer;
        std::string printed;
        Outcome outcome;
    };
    // The rows show which switch wins: n skips an existing file even with y, f skips an absent
    // one, and y answers the question but does not lift the age test of f and u. Adding c does
    // lift it, so "uy" skips an equal file while "cuy" writes over a newer one.
    const Case cases[] = {
        {"", absent, "", "", write},
        {"f", absent, "", missing, skip},
        {"n", absent, "", "", write},
        {"nf", absent, "", missing, skip},
        {"n", older, "", existing, skip},
        {"ny", older, "", existing, skip},
        {"nf", older, "", existing, skip},
        {"f", newer, "", same, skip},
        {"f", equal, "", same, skip},
        {"u", equal, "", same, skip},
        {"u", newer, "", same, skip},
        {"uy", equal, "", same, skip},
        {"fy", newer, "", same, skip},
        {"fy", older, "", "", write},
        {"uy", older, "", "", write},
        {"y", newer, "", "", write},
        {"y", older, "", "", write},
        {"cy", newer, "", "", write},
        {"cuy", newer, "", "", write},
        {"f", older, "y\n", existing + ask, write},
        {"u", older, "no\n", existing + ask, skip},
        {"", older, "yes\n", existing + ask, write},
        {"", equal, "n\n", same + ask, skip},
        {"", newer, "Y\n", same + ask, write},
        {"cu", newer, "y\n", same + ask, write},
        {"cf", equal, "n\n", same + ask, skip},
        {"cf", older, "y\n", existing + ask, write},
    };
    // For a disk file that is older the entry is stamped kNewer, and for a newer one kOlder. The
    // value for absent has nothing to be compared with.
    const uint32_t entry_stamps[] = {kDisk, kNewer, kDisk, kOlder};  // by Disk
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(std::string("-x") + c.switches + " disk " + std::to_string(c.disk));
        // A directory for each case keeps one case's F from being the next one's existing file.
        std::string dir = "case" + std::to_string(i);
        std::filesystem::create_directories(path(dir));
        if (c.disk != absent) put_old_file(dir + "/F");
        Entry entry = stored("F", harness::to_bytes("new"), entry_stamps[c.disk]);
        harness::Result r = run_in_utc(dir, archive({entry}), std::string("-x") + c.switches, c.answer);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        std::string lines = c.outcome == write ? "Extracting F            to F\nUnstoring     " + size_text(3) +
                                                     progress({0, 100}) + "OK   \n     1 file(s)\n"
                                               : "Skipped F\n     0 file(s)\n";
        // Matching from the date line on proves that nothing else was printed, such as a question
        // in a case that should decide by itself.
        EXPECT_TRUE(r.out.ends_with(kDateLine + c.printed + lines)) << r.summary();
        if (c.disk == absent && c.outcome == skip)
            EXPECT_FALSE(exists(path(dir + "/F")));
        else
            EXPECT_EQ(contents(dir + "/F"), c.outcome == write ? "new" : "old");
    }
}

TEST_F(Overwrite, QuitLeavesTheExistingFileAlone) {
    std::filesystem::create_directories(path("run"));
    put_old_file("run/F");
    Entry entry = stored("F", harness::to_bytes("new"), kNewer);
    // G follows F in the archive, so its absence afterwards shows that quitting ends the whole run
    // and not just this entry.
    harness::Result r = run_in_utc("run", archive({entry, stored("G", pattern(3))}), "-x", "quit\n");
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with("F            exists, Overwrite? ")) << r.summary();
    EXPECT_EQ(contents("run/F"), "old");
    EXPECT_EQ(harness::list_files(path("run")), Names{"F"});
}

// The rules let these be replaced, but the file cannot be opened for writing.
TEST_F(Overwrite, ReplaceableButUnwritableTargetIsAnError) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine does not map file permission bits to Windows access rights";
    std::filesystem::create_directories(path("readonly"));
    put_old_file("readonly/F");
    // The owner may read but not write. This stops an ordinary user only, since root passes over
    // permission bits.
    ASSERT_EQ(chmod(path("readonly/F").c_str(), 0444), 0);
    // Here the target F is itself a directory, which cannot be opened for writing either.
    std::filesystem::create_directories(path("directory/F"));
    for (const char *dir : {"readonly", "directory"}) {
        SCOPED_TRACE(dir);
        // With y there is no question, so the run gets as far as the open, and its failure is
        // counted as an error with exit code 1, unlike a plain skip, which exits with 0.
        harness::Result r = run_in_utc(dir, archive({stored("F", harness::to_bytes("new"), kNewer)}), "-xy", "");
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with(kDateLine + "Can't open F\nSkipped F\n     0 file(s)\n\nFound     1 error(s)!\n"))
            << r.summary();
    }
    EXPECT_EQ(contents("readonly/F"), "old");
}

}  // namespace
}  // namespace e2e
