// Installers end to end with the stub itself: `zup make --run` stores a
// command that runs after an extraction without errors, in the target
// folder, after "Run COMMAND? "; its exit code is the run's. --temp-dir
// extracts into a fresh folder under $TMPDIR that is gone afterwards, also
// when the command or the extraction fails.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_archive.h"
#include "tests/harness.h"

namespace {

using harness::Command;
using harness::Result;
using harness::Via;
using harness::run;

// setup.sh leaves its folder and arguments in $MARK and ends with $CODE.
const char *const kSetup = "#!/bin/sh\necho \"$PWD|$*\" > \"$MARK\"\nexit ${CODE:-0}\n";

// Fixture for installers built and run inside one temporary directory. zup_make packs in/ into
// out.exe, run_installer starts that file from x/, and setup.sh leaves its trace in the file
// "mark". The checks ran(), mark() and temp_folders_left() only look at what a run left on disk,
// so a test that runs the installer repeatedly must remove "mark" in between.
class Installer : public harness::SfxTest {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (harness::stub_is_windows()) GTEST_SKIP() << "zup makes no installers for Windows (no /bin/sh there)";
        harness::write_file(path("in/setup.sh"), kSetup);
        harness::write_file(path("in/data.txt"), "data");
        // The stored command names the script by its path, so the script needs its execute
        // permission before the folder is packed.
        ASSERT_EQ(chmod(path("in/setup.sh").c_str(), 0755), 0);
        // This folder becomes TMPDIR. It must exist before a run, and is_empty in
        // temp_folders_left() would throw if it were missing.
        std::filesystem::create_directories(path("tmp"));
        std::filesystem::create_directories(path("x"));
    }

    // The options go between the output name and the input folder. The return type is void because
    // the ASSERT macros need it.
    void zup_make(std::vector<std::string> options) {
        Command make{.program = ZUP_PATH, .args = {"make", "out.exe"}, .cwd = tmp.path()};
        make.args.insert(make.args.end(), options.begin(), options.end());
        make.args.push_back("in");
        Result r = run(make);
        ASSERT_EQ(r.exit_code, 0) << r.summary();
    }

    Result run_installer(std::vector<std::string> switches, const std::string &input, int code = 0,
                         Via via = Via::direct) {
        // zup open itself, also where the suite runs every file directly.
        Command c = via == Via::direct ? sfx(path("out.exe"), switches, via) : Command{.program = ZUP_PATH};
        if (via == Via::zup_open) {
            c.args = {"open", path("out.exe")};
            c.args.insert(c.args.end(), switches.begin(), switches.end());
        }
        // Replaces the working directory that sfx() set, so that extracted files and relative
        // targets land in x/, apart from the packed folder in/.
        c.cwd = path("x");
        c.input = input;
        c.env = {"MARK=" + path("mark"), "CODE=" + std::to_string(code), "TMPDIR=" + path("tmp")};
        return run(c);
    }

    bool ran() const { return std::filesystem::exists(path("mark")); }
    std::string mark() const { return harness::read_file(path("mark")); }
    bool temp_folders_left() const { return !std::filesystem::is_empty(path("tmp")); }
};

TEST_F(Installer, TheAnswerDecidesAndTheCommandsCodeIsTheRunsCode) {
    zup_make({"--run", "in/setup.sh"});
    // in/ holds two files, so a count of three includes the folder's own entry.
    const std::string question = "     3 file(s)\nRun in/setup.sh? ";
    // The script is told to end with 7 in each case, which keeps its code apart from the 1 of a
    // run that was refused.
    struct Case {
        std::vector<std::string> switches;
        const char *input;
        bool runs;
        int exit_code;
    } cases[] = {
        {{"-x"}, "y\n", true, 7}, {{"-x"}, "yes\n", true, 7}, {{"-x"}, "n\n", false, 1},
        {{"-x"}, "q\n", false, 1}, {{"-x"}, "", false, 1},  // the end of input answers No
    };
    // Each run first answers the question for the new folder in/.
    for (const Case &c : cases) {
        // A mark from the previous case would make ran() true, and a leftover x/in would no longer
        // be a new folder, so the first "y" would answer a different question.
        std::filesystem::remove(path("mark"));
        std::filesystem::remove_all(path("x/in"));
        Result r = run_installer(c.switches, std::string("y\n") + c.input, 7);
        EXPECT_NE(r.out.find(question), std::string::npos) << c.input << r.out;
        EXPECT_EQ(ran(), c.runs) << c.input;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input << r.summary();
    }
    // The last case refused the command, yet the extracted files stay.
    EXPECT_EQ(harness::read_file(path("x/in/data.txt")), "data");

    // y answers the question; the command runs in the target folder.
    std::filesystem::remove(path("mark"));
    Result y = run_installer({"-y", "target/"}, "", 0);
    EXPECT_EQ(y.exit_code, 0) << y.summary();
    EXPECT_EQ(y.out.find("Run in/setup.sh? "), std::string::npos) << y.out;
    EXPECT_EQ(mark(), path("x/target") + "|\n");

    // zup open asks whatever the switches say.
    std::filesystem::remove(path("mark"));
    // The only input line is "n". It can reach the Run question because -y has already answered
    // the ones before it.
    Result open = run_installer({"-y"}, "n\n", 0, Via::zup_open);
    EXPECT_NE(open.out.find(question), std::string::npos) << open.out;
    EXPECT_FALSE(ran());
}

TEST_F(Installer, ArgumentsAfterDashesGoToTheCommand) {
    zup_make({"--run", "in/setup.sh --install"});
    // setup.sh joins its arguments with spaces: the stored --install comes first, then those given
    // after the dashes.
    Result r = run_installer({"-y", "--", "one", "two words"}, "");
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(mark(), path("x") + "|--install one two words\n");
    EXPECT_NE(r.out.find("     3 file(s)\n"), std::string::npos) << "the names are no patterns:\n" << r.out;
    // A name before "--" still selects.
    std::filesystem::remove_all(path("x/in"));
    std::filesystem::remove(path("mark"));
    // The pattern picks one of the three entries, and the command still runs since its script is
    // the one selected.
    Result some = run_installer({"-y", "in\\setup.sh", "--", "x"}, "");
    EXPECT_NE(some.out.find("     1 file(s)\n"), std::string::npos) << some.out;
    EXPECT_EQ(mark(), path("x") + "|--install x\n");
}

TEST_F(Installer, TestingAndListingOnlyShowTheCommand) {
    zup_make({"--run", "in/setup.sh"});
    // The input holds a "y", so if the question were asked, the command would run and leave its
    // mark.
    for (const char *command : {"-t", "-l", "-v"}) {
        Result r = run_installer({command}, "y\n");
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_NE(r.out.find("\nInstaller command : in/setup.sh\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Run "), std::string::npos) << r.out;
    }
    EXPECT_FALSE(ran());
}

TEST_F(Installer, NothingRunsAfterAnExtractionError) {
    // The second entry's data does not match its CRC.
    e2e::Entry setup = e2e::stored("setup.sh", harness::to_bytes(kSetup));
    e2e::Entry broken = e2e::stored("broken.bin", harness::to_bytes("abcd"));
    // Flipping one bit of the stored CRC leaves the archive readable, but the data check of this
    // entry fails. setup.sh comes before it and is intact, so a missing script cannot be why
    // nothing runs.
    broken.fields.data_crc ^= 1;
    for (bool temp : {false, true}) {
        zup::ArchiveWriter writer;
        zup::HeaderSpec main;
        main.entry_type = 2;
        main.name = "out.exe";
        // The command goes through sh, so the script needs no execute permission here.
        main.extended = {zup::run_command_extension("sh setup.sh", temp)};
        writer.add_header(main);
        writer.add_entry(setup.fields, setup.data);
        writer.add_entry(broken.fields, broken.data);
        writer.add_end_marker();
        // The qualified name is needed: the fixture's own make_sfx hides this one and writes to
        // "test.exe".
        harness::make_sfx(path("out.exe"), writer.bytes());
        Result r = run_installer({"-y"}, "");
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_NE(r.out.find("Found     1 error(s)!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Run "), std::string::npos) << r.out;
        EXPECT_FALSE(ran());
        EXPECT_FALSE(temp_folders_left()) << temp;
    }
}

TEST_F(Installer, TempFolderIsRemovedAfterTheCommandWhateverItsCode) {
    zup_make({"--run", "in/setup.sh", "--temp-dir"});
    for (int code : {0, 9}) {
        std::filesystem::remove(path("mark"));
        // One "y" is enough, for the Run question: inside the temporary folder the new folder in/
        // is not asked about.
        Result r = run_installer({"-x"}, "y\n", code);
        EXPECT_EQ(r.exit_code, code) << r.summary();
        ASSERT_TRUE(ran());
        // The mark reads "folder|arguments", so the part before the bar is the directory the
        // command ran in. That is the way to learn the temporary folder's name after it is gone.
        std::string folder = mark().substr(0, mark().find('|'));
        EXPECT_EQ(folder.rfind(path("tmp/zupsfx-"), 0), 0u) << folder;
        EXPECT_NE(r.out.find("Extracting in\\data.txt  to " + folder + "/in\\data.txt"), std::string::npos) << r.out;
        EXPECT_FALSE(temp_folders_left()) << code;
        EXPECT_TRUE(std::filesystem::is_empty(path("x")));
    }
    // No and Quit remove it too, and a target folder given is used as it is.
    for (const char *answer : {"n\n", "q\n"}) {
        EXPECT_EQ(run_installer({"-x"}, answer).exit_code, 1);
        EXPECT_FALSE(temp_folders_left()) << answer;
    }
    // The archive still carries --temp-dir, but the given target wins and its files remain after
    // the run.
    EXPECT_EQ(run_installer({"-y", "kept/"}, "").exit_code, 0);
    EXPECT_EQ(harness::read_file(path("x/kept/in/data.txt")), "data");
}

TEST_F(Installer, MakeRefusesWhatCannotRun) {
    const struct {
        std::vector<std::string> options;
        const char *error;
    } cases[] = {
        {{"--temp-dir"}, "--temp-dir needs --run"},
        {{"--run", "./setup.sh", "--target", "windows-x86_64"}, "--run makes installers for the Linux targets only"},
    };
    for (const auto &c : cases) {
        // Built here instead of with zup_make, which asserts exit code 0.
        Command make{.program = ZUP_PATH, .args = {"make", "out.exe"}, .cwd = tmp.path()};
        make.args.insert(make.args.end(), c.options.begin(), c.options.end());
        make.args.push_back("in");
        Result r = run(make);
        EXPECT_EQ(r.exit_code, 2) << r.summary();
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

}  // namespace
