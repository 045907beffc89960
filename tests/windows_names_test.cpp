// Windows' own name rules: the rule itself on any host, and the Windows stub
// under wine refusing what Windows cannot create, keeping UTF-8 names and
// folding names that differ only in case into one file, and splitting its
// command line as the C runtime does.
#include "base/windows_names.h"
#include "tests/e2e_archive.h"

namespace e2e {
namespace {

struct NameCase {
    const char *name;
    bool refused;
};

const NameCase kNameCases[] = {
    {"CON", true},           {"con", true},           {"Nul.txt", true},       {"AUX.tar.gz", true},
    {"PRN", true},           {"COM1", true},          {"lpt9.log", true},      {"SUB\\CON\\X", true},
    {"SUB/aux", true},       {"CON .txt", true},      {"FILE:STREAM", true},   {"SUB\\A:B", true},
    {"TRAIL.", true},        {"TRAIL ", true},        {"SUB.\\X", true},       {"SUB \\X", true},
    {"A<B", true},           {"A>B", true},           {"A\"B", true},          {"A|B", true},
    {"A?B", true},           {"A*B", true},           {"CONSOLE", false},      {"CONX.txt", false},
    {"COM10", false},        {"COM0", false},         {"LPT", false},          {"NUL_", false},
    {"ACON", false},         {"SUB\\CONS\\X", false}, {".hidden", false},      {"A.B.C", false},
    {"COM1 .txt", true},     {"AUX1", false},         {"NUL9", false},         {"LPT5.X", true},
    {"DIR\\X", false},       {"Gr\xc3\xbc\xc3\x9f" "e.txt", false},             {" LEAD", false},
};

TEST(WindowsNames, DevicesStreamsTrailingDotsAndReservedCharacters) {
    for (const NameCase &c : kNameCases) EXPECT_EQ(windows_refuses_name(c.name), c.refused) << c.name;
}

class WindowsStub : public E2eTest {};

TEST_F(WindowsStub, RefusesWhatWindowsCannotCreate) {
    if (!harness::stub_is_windows()) GTEST_SKIP() << "needs the Windows stub (ZUPSFX_TEST_TARGET=windows-x86_64)";
    std::vector<Entry> entries;
    int refused_count = 0;
    for (const NameCase &c : kNameCases) {
        entries.push_back(stored(c.name, pattern(3)));
        refused_count += c.refused;
    }
    harness::Result r = run_in("out", archive(entries), {"-xy"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    for (const NameCase &c : kNameCases) {
        std::string line = std::string("Bad path name, Skipped ") + c.name + "\n";
        EXPECT_EQ(r.out.find(line) != std::string::npos, c.refused)
            << c.name << "\n" << r.out;
    }
    EXPECT_TRUE(r.out.ends_with(format("Found %5ld error(s)!\n", refused_count))) << r.summary();
    EXPECT_TRUE(exists(path("out/Gr\xc3\xbc\xc3\x9f" "e.txt")));
    EXPECT_TRUE(exists(path("out/SUB/CONS/X")));
}

TEST_F(WindowsStub, NamesThatDifferInCaseAreOneFile) {
    if (!harness::stub_is_windows()) GTEST_SKIP() << "needs the Windows stub (ZUPSFX_TEST_TARGET=windows-x86_64)";
    Bytes first = harness::to_bytes("first"), second = harness::to_bytes("second");
    harness::Result r = run_in("out", archive({stored("Same.TXT", first), stored("same.txt", second)}), {"-xy"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(harness::list_files(path("out")), Names{"Same.TXT"});
    EXPECT_EQ(harness::read_file(path("out/Same.TXT")), "second");
}

// Wine hands the stub a command line quoted as the C runtime reads it, and
// the stub splits it back: blanks inside quotes, and a folder's trailing
// backslash, doubled there before the closing quote.
TEST_F(WindowsStub, SplitsItsCommandLineAsTheCRuntimeDoes) {
    if (!harness::stub_is_windows()) GTEST_SKIP() << "needs the Windows stub (ZUPSFX_TEST_TARGET=windows-x86_64)";
    Bytes bytes = archive({stored("a b.txt", pattern(3)), stored("c d.txt", pattern(4)), stored("e.txt", pattern(5))});
    harness::Result r = run_in("", bytes, {"-ey", "out dir\\", "a b.txt", "e.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find("Extracting a b.txt      to out dir\\a b.txt\n"), std::string::npos) << r.out;
    EXPECT_EQ(harness::list_files(path("out dir")), (Names{"a b.txt", "e.txt"})) << r.summary();
}

// Arguments beyond ASCII, a target folder and a name, come through the
// UTF-16 command line back as the same UTF-8 (wine reads the arguments it
// is given in the locale's character set).
TEST_F(WindowsStub, TakesArgumentsBeyondAscii) {
    if (!harness::stub_is_windows()) GTEST_SKIP() << "needs the Windows stub (ZUPSFX_TEST_TARGET=windows-x86_64)";
    Bytes bytes = archive({stored("Gr\xc3\xbc\xc3\x9f" "e.txt", pattern(3)), stored("other.txt", pattern(4))});
    harness::Command c = sfx(make_sfx(bytes, kOffset), {"-ey", "Ziel \xe2\x82\xac\\", "gr\xc3\xbc\xc3\x9f" "e.txt"});
    c.env.push_back("LANG=C.UTF-8");
    harness::Result r = harness::run(c);
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(harness::list_files(path("Ziel \xe2\x82\xac")), Names{"Gr\xc3\xbc\xc3\x9f" "e.txt"}) << r.summary();
}

// Quotes inside an argument come as backslash and quote, the backslashes
// before them doubled: a password with a quote after one, two and no
// backslashes, a blank and a backslash at its end unscrambles the entry
// only when the stub gets it back whole.
TEST_F(WindowsStub, TakesQuotesAndBackslashesInsideAnArgument) {
    if (!harness::stub_is_windows()) GTEST_SKIP() << "needs the Windows stub (ZUPSFX_TEST_TARGET=windows-x86_64)";
    const std::string password = "q\\\"r\\\\\"s t\"u\\";
    Bytes plain = pattern(300);
    harness::Result r = run_in("out", archive({garbled("SECRET", plain, password, 0x5A)}), {"-x", "-g" + password});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(harness::read_file(path("out/SECRET")), to_string(plain)) << r.summary();
}

}  // namespace
}  // namespace e2e
