// The command line end to end: help, argument limits, the choice of the
// command, switch characters, passwords, name patterns and the target
// directory, each observed through what the self-extractor prints and writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/read_fixtures.h"

namespace readtest {
namespace {

// Runs the built self-extractor with chosen arguments and checks its exit code, its exact output
// and, for extraction, the files left in the working directory. Most tests first build an archive
// with make, then walk a table of argument lists; join labels failures with the arguments in use.
// command_seen and listed_names turn raw output into a command letter or a list of names, so that
// those tables stay short. The help text below is compared byte for byte, so a change to the
// program's help has to be repeated here.
const char kHelp[] =
    "Usage: ZUPSFX [-command] [-switch(s)] [directory\\] [file(s)]\n"
    "\n"
    "Commands:\n"
    "e: Extract files            v: Verbosely list contents\n"
    "l: List contents            x: eXtract files with pathname (default)\n"
    "t: Test contents\n"
    "\n"
    "Switches:\n"
    "a: show ANSI comments       n: only New files\n"
    "c: skip time stamp Check    p: match with Pathname\n"
    "f: Freshen existing files   s: Skip security check\n"
    "g: unGarble with password   u: Update files\n"
    "i: no progress Indicator    y: assume Yes on queries\n"
    "\n"
    "The self-extracting part is described in the README of the ZUPSFX project " ZUPSFX_VERSION ".\n"
    "Contact: the ZUPSFX project maintainers, through the project's issue tracker.\n";

// SUB/B.TXT tells extraction with and without paths apart; "-x" and "-l"
// are entries that name patterns of these texts select.
zup::Bytes dash_archive() {
    Entry sub = stored("SUB/B.TXT", "beta");
    sub.fields.header_flags = 0x10;
    return archive_of({sub, stored("-x", "dash x"), stored("-l", "dash l")});
}

// Which command ran, read from its first visible trace.
std::string command_seen(const std::string &out) {
    // The first match wins. Empty output is its own answer, expected from runs silenced by q and y
    // together.
    if (out.empty()) return "";
    if (out.find("Continue extraction? ") != std::string::npos) return "ask";
    if (out.find("Pathname/Comment\n") != std::string::npos) return "v";
    if (out.find("Filename     ") != std::string::npos) return "l";
    if (out.find("Testing ") != std::string::npos) return "t";
    if (out.find("Extracting SUB\\B.TXT    to B.TXT") != std::string::npos) return "e";
    // x leaves one of two traces: without y it stops at the directory question, with y it goes on
    // to the extracting line. Both keep SUB in the target, which e drops.
    if (out.find("SUB\\B.TXT, Create this directory? ") != std::string::npos ||
        out.find("Extracting SUB\\B.TXT    to SUB\\B.TXT") != std::string::npos)
        return "x";
    // Equals no expected value in the tables, so unrecognised output fails the comparison.
    return "?";
}

// The base names of an l listing, in order.
std::vector<std::string> listed_names(const std::string &out) {
    std::vector<std::string> names;
    // The end of the rule under the column headings. Output without it gives an empty list, just
    // as a listing without entries does, so callers check the exit code as well.
    size_t at = out.find("---- ----\n");
    if (at == std::string::npos) return names;
    // The 10 skips the matched text, newline included. Rows run until the closing rule of dashes;
    // an entry such as "-x" is not mistaken for it because twelve dashes are required. At the very
    // end of the output compare sees an empty rest, and the size check stops the loop.
    for (at += 10; out.compare(at, 12, "------------") != 0 && at < out.size();) {
        size_t end = out.find('\n', at);
        std::string name = out.substr(at, 12);
        // Names are padded to 12 columns. A field of blanks only gives npos, and npos + 1 is 0,
        // hence an empty name.
        names.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
        at = end + 1;
    }
    return names;
}

using CommandLine = ReadTest;

TEST_F(CommandLine, InvalidSwitchLetterPrintsBannerAndHelp) {
    make(dash_archive());
    // One bad letter spoils the whole command line, wherever it stands: after good letters, in a
    // later argument or after a name. In "/x/y" the second '/' is read as a letter. "-qy?" shows
    // that the help is printed even though q and y would silence a run.
    for (const Args &args : {Args{"-?"}, Args{"/?"}, Args{"---"}, Args{"-lx?"}, Args{"-l", "-k"},
                             Args{"/x/y"}, Args{"-qy?"}, Args{"A.TXT", "-?"}}) {
        Result r = run_sfx(args);
        EXPECT_EQ(r.exit_code, 1) << join(args);
        EXPECT_EQ(r.out, banner("test.exe") + kHelp) << join(args);
    }
    Result r = run_sfx({"-?"}, Via::direct);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner("test.exe") + kHelp);
}

TEST_F(CommandLine, SwitchesThatChangeNothing) {
    make(dash_archive());
    Result plain = run_sfx({"-l"});
    // Without a good reference run the comparisons below would mean nothing.
    ASSERT_EQ(plain.exit_code, 0) << plain.summary();
    // A lone "-" must not count as a name, or it would act as a pattern and shorten the listing.
    for (const Args &args : {Args{"-l", "-z"}, Args{"-lz"}, Args{"-Z", "-l"}, Args{"-", "-l"},
                             Args{"-l", "-"}, Args{"-lq"}}) {
        Result r = run_sfx(args);
        EXPECT_EQ(r.exit_code, 0) << join(args);
        EXPECT_EQ(r.out, plain.out) << join(args);
    }
}

TEST_F(CommandLine, AtMostSixtyFourNames) {
    make(dash_archive());
    // None of these names matches an entry of the archive, so an accepted run always lists 0 files
    // and one expected text serves all accepted cases.
    auto names = [](int count, bool distinct) {
        Args args;
        for (int i = 0; i < count; i++) args.push_back(distinct ? "N" + std::to_string(i) : "same.txt");
        return args;
    };
    // The prefix holds what must not count towards the limit; count is the number of real names
    // after it.
    struct Case {
        Args prefix;
        int count;
        bool distinct;
        bool accepted;
    } cases[] = {
        {{"-l"}, 64, true, true},      {{"-l", "out/"}, 64, true, true},  // the directory is no name
        {{"-l"}, 65, true, false},     {{"-l"}, 65, false, false},  // equal names count too
        {{"-qy", "-l"}, 65, true, false},  // failing before the output is discarded
        {{}, 65, true, false},
    };
    for (const Case &c : cases) {
        Args args = c.prefix;
        for (const std::string &n : names(c.count, c.distinct)) args.push_back(n);
        Result r = run_sfx(args);
        SCOPED_TRACE(join(c.prefix) + " + " + std::to_string(c.count));
        if (c.accepted) {
            EXPECT_EQ(r.exit_code, 0) << r.summary();
            EXPECT_EQ(r.out, start() + "     0 file(s)\n");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "\nToo many arguments\n");
        }
    }
    // A switch after 64 names is still a switch, not a 65th name.
    Args args = names(64, true);
    args.push_back("-l");
    EXPECT_EQ(run_sfx(args).out, start() + "     0 file(s)\n");
}

// The order of the letters does not matter. The pairs below fix a ranking, l over v over t over e
// over x: "-lt" and "-t -l" both list, while "-te" tests. With no command letter the run asks
// first, unless y is given, and then acts as x.
TEST_F(CommandLine, CommandFromFlagsInRuleOrder) {
    make(dash_archive());
    struct Case {
        Args args;
        const char *seen;
        // 1 where the run stops at a question nobody answers, which covers "ask" and x without y;
        // the other runs finish with 0.
        int exit_code;
    } cases[] = {
        {{}, "ask", 1},  // no answer: No
        {{"-l"}, "l", 0}, {{"-L"}, "l", 0}, {{"-v"}, "v", 0}, {{"-t"}, "t", 0},
        {{"-e"}, "e", 0}, {{"-x"}, "x", 1}, {{"-y"}, "x", 0},
        {{"-lt"}, "l", 0}, {{"-t", "-l"}, "l", 0}, {{"-tv"}, "v", 0}, {{"-vl"}, "l", 0},
        {{"-te"}, "t", 0}, {{"-ex"}, "e", 0}, {{"-xe"}, "e", 0}, {{"-x", "-E"}, "e", 0},
        {{"-q"}, "ask", 1}, {{"-ql"}, "l", 0},  // q without y: no effect
        {{"-qy"}, "", 0}, {{"-q", "-y", "-t"}, "", 0}, {{"-yq", "-l"}, "", 0},
        {{"/l"}, "l", 0}, {{"/t", "-l"}, "t", 0},  // '/' introduces switches: "-l" is a name
        {{"-", "-t"}, "t", 0},
        {{"--", "-l"}, "ask", 1}, {{"-t", "--", "-l"}, "t", 0},  // "--" ends the switches
        {{"-gt"}, "ask", 1},  // letters after g are the password
        {{"-tgl"}, "t", 0},
    };
    for (const Case &c : cases) {
        // A new directory for each case: the files and the SUB directory left by one extraction
        // would change which questions the next one asks.
        harness::TempDir cwd;
        harness::Command command = sfx(sfx_path(), c.args);
        command.cwd = cwd.path();
        Result r = harness::run(command);
        EXPECT_EQ(command_seen(r.out), c.seen) << join(c.args) << "\n" << r.summary();
        EXPECT_EQ(r.exit_code, c.exit_code) << join(c.args) << "\n" << r.summary();
    }
}

TEST_F(CommandLine, QuietWithYesKeepsTheExitCode) {
    Entry bad = stored("BAD.TXT", "data");
    // Flipping one bit of the stored checksum guarantees a mismatch while the data stays readable.
    bad.fields.data_crc ^= 1;
    make(archive_of({bad}));
    Result r = run_sfx({"-qyt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The same failure without y, where q has no effect: it proves that the silent run above met
    // the data error.
    Result shown = run_sfx({"-qt"});
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_NE(shown.out.find("Found     1 error(s)!"), std::string::npos) << shown.out;

    // Spoils the self-extractor itself, so this step has to come after the runs that need the
    // archive.
    write_at(sfx_path(), harness::to_bytes("no archive here"), 14000);
    r = run_sfx({"-qy", "-l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(CommandLine, NamePatternsAndSwitchCharacters) {
    make(dash_archive());
    struct Case {
        Args args;
        // In archive order, not argument order: "/l -l -x" still gives "-x" before "-l". SUB/B.TXT
        // shows up as B.TXT, and the pattern "b.txt" finds it without its path.
        std::vector<std::string> listed;
    } cases[] = {
        {{"-l"}, {"B.TXT", "-x", "-l"}},
        {{"-l", "-x"}, {"B.TXT", "-x", "-l"}},  // x is a switch; l wins
        {{"-l", "--", "-x"}, {"-x"}},          // after "--" a name
        {{"/l", "-x"}, {"-x"}},                // '/' is the switch character
        {{"/l", "-l", "-x"}, {"-x", "-l"}},
        {{"/l", "-X"}, {"-x"}},                // patterns match without case
        {{"-l", "b.txt"}, {"B.TXT"}},
        {{"-l", "-", "*.TXT"}, {"B.TXT"}},
        {{"-l", "nothing"}, {}},
        {{"-l", ""}, {}},                      // an empty name selects only an empty name
    };
    for (const Case &c : cases) {
        Result r = run_sfx(c.args);
        EXPECT_EQ(r.exit_code, 0) << join(c.args) << "\n" << r.summary();
        EXPECT_EQ(listed_names(r.out), c.listed) << join(c.args) << "\n" << r.out;
    }
}

TEST_F(CommandLine, PasswordKeepsItsCaseAndTheLastOneWins) {
    zup::Bytes plain = harness::to_bytes("garbled text");
    zup::HeaderSpec fields = zup::stored_entry("G.TXT", plain, kStamp);
    fields.header_flags = 0x01;
    // The modifier in the header must equal the one passed to garble below, or even the right
    // password would give a data error.
    fields.garble_modifier = 0x21;
    make(archive_of({{fields, zup::garble(plain, "PassWord", 0x21)}}));
    const std::string ok = "Testing G.TXT\n        12 bytes, OK   \n     1 file(s)\n";
    const std::string bad = "Testing G.TXT\n        12 bytes, Data error!\n     1 file(s)\n"
                            "\nFound     1 error(s)!\n";
    struct Case {
        // The i in these cases keeps the progress indicator out of the output, which is compared
        // exactly.
        Args args;
        std::string tail;  // everything after the start of the run
    } cases[] = {
        {{"-ti", "-gPassWord"}, ok},
        {{"-ti", "-GPassWord"}, ok},
        {{"-tigPassWord"}, ok},
        {{"-ti", "-gpassword"}, bad},
        {{"-ti", "-gwrong", "-gPassWord"}, ok},
        {{"-ti", "-gPassWord", "-gwrong"}, bad},
        {{"-ti", "-gPassWord", "-g"}, ok},  // a bare g keeps the earlier password
        {{"-ti"}, "File is encrypted, Skipped G.TXT\n     0 file(s)\n"},
    };
    for (const Case &c : cases) {
        Result r = run_sfx(c.args);
        EXPECT_EQ(r.out, start() + c.tail) << join(c.args);
        // A skipped encrypted entry is no error: without a password the run exits with 0, and only
        // the wrong password gives 1.
        EXPECT_EQ(r.exit_code, c.tail == bad ? 1 : 0) << join(c.args);
    }
    // A bare g is fatal when no earlier password exists. The password has to be attached to its
    // letter; a following argument is not taken for it.
    for (const Args &args : {Args{"-ti", "-g"}, Args{"-ti", "-g", "PassWord"}, Args{"-tig"}}) {
        Result r = run_sfx(args);
        EXPECT_EQ(r.exit_code, 1) << join(args);
        EXPECT_EQ(r.out, banner("test.exe") + fatal("Password missing")) << join(args);
    }
}

// '/', '\' and ':' all end a directory. Only one is taken, and only before the first name:
// "Second/" and the "Out/" after A.TXT become patterns that match nothing. "--" ends the switches
// but does not prevent a directory.
TEST_F(CommandLine, TargetDirectoryIsTheFirstArgumentEndingInASeparator) {
    Entry sub = stored("SUB/B.TXT", "beta");
    sub.fields.header_flags = 0x10;
    make(archive_of({stored("A.TXT", "alpha"), sub}));
    struct Case {
        Args args;
        // The whole content of the working directory, directories with a trailing '/'. "x:" is put
        // straight before the name, giving "x:A.TXT" with no separator added.
        std::vector<std::string> files;
    } cases[] = {
        {{"-y", "Out/"}, {"Out/", "Out/A.TXT", "Out/SUB/", "Out/SUB/B.TXT"}},
        {{"-ey", "Dir\\"}, {"Dir/", "Dir/A.TXT", "Dir/B.TXT"}},
        {{"-ey", "x:"}, {"x:A.TXT", "x:B.TXT"}},
        {{"-ey", "out/", "A.TXT"}, {"out/", "out/A.TXT"}},
        {{"-ey", "A.TXT", "Out/"}, {"A.TXT"}},  // after a name: a name
        {{"-ey", "First/", "Second/", "*.*"}, {"First/", "First/A.TXT", "First/B.TXT"}},
        {{"-ey", "--", "Out/"}, {"Out/", "Out/A.TXT", "Out/B.TXT"}},
    };
    for (const Case &c : cases) {
        // Reads the second argument, so each case in the table needs at least two.
        if (harness::stub_is_windows() && c.args[1] == "x:") continue;  // a drive there
        // Starts empty, since the comparison covers everything found in it and leftovers of an
        // earlier case would fail it.
        harness::TempDir cwd;
        harness::Command command = sfx(sfx_path(), c.args);
        command.cwd = cwd.path();
        Result r = harness::run(command);
        EXPECT_EQ(r.exit_code, 0) << join(c.args) << "\n" << r.summary();
        EXPECT_EQ(harness::list_files(cwd.path()), c.files) << join(c.args) << "\n" << r.out;
    }
}

}  // namespace
}  // namespace readtest
