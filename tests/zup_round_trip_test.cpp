// Round trips through `zup make` and the stub at every compression level:
// the edge sizes of the window, empty and one-byte files, runs, random data
// (which must be stored), text, a real binary and a 50 MB file come back
// byte for byte with a right CRC, under the method number of their level.
// Also: what `zup make` prints on a terminal, with -v and without either.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "maker/packer.h"
#include "tests/harness.h"

namespace {

using harness::Command;
using harness::Result;
using harness::run;

// Words and numbers in lines: compresses well, with matches of every length.
std::string sample_text(size_t size, uint32_t seed) {
    static const char *const words[] = {"alpha", "window", "block", "the", "of", "match", "length",
                                        "code", "entry", "archive", "table", "zero", "bit", "and"};
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size) {
        int n = int(rng() % 12) + 3;
        for (int i = 0; i < n; i++) text += std::string(words[rng() % 14]) + ' ';
        text += std::to_string(rng() % 1000) + ".\n";
    }
    text.resize(size);
    return text;
}

std::string random_text(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, 0);
    for (char &c : bytes) c = char(rng());
    return bytes;
}

// The stub itself: a real executable, with its tables and code.
std::string binary_sample() { return harness::read_file(ZUPSFX_STUB_PATH); }

struct Case {
    const char *name;   // at most 12 characters, so `l` keeps it on one line
    std::string bytes;
    bool stored;        // expected to be stored: nothing to gain
};

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"empty.dat", "", true},
        {"one.bin", "x", true},
        {"run.bin", std::string(100000, 'a'), false},
        {"run2.bin", std::string(70000, '\0') + std::string(70000, '\xff'), false},
        {"random.bin", random_text(60000, 7), true},
        {"text.txt", sample_text(150000, 1), false},
        {"binary.bin", binary_sample(), false},
        {"w26624.txt", sample_text(26624, 2), false},
        {"w26625.txt", sample_text(26625, 3), false},
        {"w53248.txt", sample_text(53248, 4), false},
    };
    return all;
}

// Makes `out` from the folder `in` with the given options and checks that
// `t` passes, that `l` shows each case with the expected method, and that
// `x` gives back every byte.
class RoundTrip : public harness::SfxTest {
protected:
    void write_cases(const std::vector<Case> &list) {
        for (const Case &c : list) harness::write_file(path("in/" + std::string(c.name)), c.bytes);
    }

    Result zup_make(std::vector<std::string> options) {
        Command command{.program = ZUP_PATH, .args = {"make", "out.exe"}, .cwd = tmp.path(), .timeout = 300};
        command.args.insert(command.args.end(), options.begin(), options.end());
        command.args.push_back("in");
        return run(command);
    }

    // The TPMG column of each case's line in the `l` listing, by name.
    std::map<std::string, std::string> methods(const std::vector<Case> &list) {
        std::string out = run(sfx(path("out.exe"), {"-l"})).out;
        std::map<std::string, std::string> found;
        for (const Case &c : list) {
            std::string start(1, '\n');
            start.append(c.name).append(13 - std::strlen(c.name), ' ');
            size_t at = out.find(start), end = out.find('\n', at + 1);
            if (at != std::string::npos && end != std::string::npos) found[c.name] = out.substr(end - 4, 4);
        }
        return found;
    }

    void expect_round_trip(const std::vector<Case> &list, int method) {
        Command test = sfx(path("out.exe"), {"-t", "-i"});
        test.timeout = 300;
        Result t = run(test);
        ASSERT_EQ(t.exit_code, 0) << t.summary();
        size_t ok = 0;
        for (size_t at = 0; (at = t.out.find("OK   \n", at)) != std::string::npos; at++) ok++;
        EXPECT_EQ(ok, list.size() + 1) << t.out;   // and the folder

        std::map<std::string, std::string> listed = methods(list);
        for (const Case &c : list) {
            std::string expected = "B+" + std::to_string(c.stored ? 0 : method) + " ";
            EXPECT_EQ(listed[c.name], expected) << c.name;
        }

        std::filesystem::create_directories(path("x"));
        Command extract = sfx(path("out.exe"), {"-x", "-y", "-i"});
        extract.cwd = path("x");
        extract.timeout = 300;
        Result x = run(extract);
        ASSERT_EQ(x.exit_code, 0) << x.summary();
        for (const Case &c : list)
            EXPECT_TRUE(harness::read_file(path("x/in/" + std::string(c.name))) == c.bytes) << c.name;
    }
};

struct LevelCase {
    int level;
    int method;   // the method number its compressed entries carry
};

// Shown in the test log as "level 8, method 1".
void PrintTo(const LevelCase &c, std::ostream *out) { *out << "level " << c.level << ", method " << c.method; }

class Levels : public RoundTrip, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, EveryCaseComesBackWithItsMethod) {
    write_cases(cases());
    Result made = zup_make({{'-', char('0' + GetParam().level)}});
    ASSERT_EQ(made.exit_code, 0) << made.summary();
    EXPECT_EQ(made.out + made.err, "");   // not a terminal: nothing but errors
    expect_round_trip(cases(), GetParam().method);
}

// 50 MB: thousands of blocks and windows, text and noise interleaved so that
// blocks change their codes and some stretches do not compress at all.
TEST_P(Levels, FiftyMegabytes) {
    std::string big;
    big.reserve(50 << 20);
    for (uint32_t seed = 0; big.size() < (50u << 20); seed++)
        big += seed % 8 == 7 ? random_text(40000, seed) : sample_text(300000 + seed * 7, seed);
    big.resize(50 << 20);
    std::vector<Case> list = {{"big.txt", std::move(big), false}};
    write_cases(list);
    Result made = zup_make({{'-', char('0' + GetParam().level)}});
    ASSERT_EQ(made.exit_code, 0) << made.summary();
    expect_round_trip(list, GetParam().method);
}

// A 2 MB table of short rows: many short matches, which once made the best
// level write blocks of more symbols than their count field holds.
TEST_P(Levels, CsvTableComesBackExactly) {
    static const char *const names[] = {"alice", "bob", "carol", "dave", "eve", "frank", "grace", "heidi"};
    std::mt19937 rng(11);
    std::string table = "id,name,amount,date,flag\n";
    for (int i = 0; i < 60000; i++)
        table += std::to_string(i) + ',' + names[rng() % 8] + ',' + std::to_string(rng() % 10000) + '.' +
                 std::to_string(rng() % 100) + ",2024-" + std::to_string(rng() % 12 + 1) + '-' +
                 std::to_string(rng() % 28 + 1) + ',' + "YN"[rng() % 2] + '\n';
    std::vector<Case> list = {{"table.csv", std::move(table), false}};
    write_cases(list);
    Result made = zup_make({{'-', char('0' + GetParam().level)}});
    ASSERT_EQ(made.exit_code, 0) << made.summary();
    expect_round_trip(list, GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(ZupMake, Levels,
                         ::testing::Values(LevelCase{1, 3}, LevelCase{2, 3}, LevelCase{3, 3},
                                           LevelCase{4, 2}, LevelCase{5, 2}, LevelCase{6, 2},
                                           LevelCase{7, 2}, LevelCase{8, 1}, LevelCase{9, 1}),
                         [](const auto &info) { return "level" + std::to_string(info.param.level); });

TEST_F(RoundTrip, MethodZeroStoresEverything) {
    write_cases(cases());
    ASSERT_EQ(zup_make({"-m", "0", "-9"}).exit_code, 0);
    std::vector<Case> all = cases();
    for (Case &c : all) c.stored = true;
    expect_round_trip(all, 0);
}

// -v: one line per entry with both sizes, also when not on a terminal.
TEST_F(RoundTrip, VerboseListsEachEntryWithItsSizes) {
    std::vector<Case> list = {cases()[0], cases()[4], cases()[5]};
    write_cases(list);
    Result r = zup_make({"-v"});
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find("folder           0 ->          0  in/\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored           0 ->          0  in/empty.dat\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored       60000 ->      60000  in/random.bin\n"), std::string::npos) << r.out;
    size_t at = r.out.find("packed      150000 -> ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::stoul(r.out.substr(at + 22, 10)), 150000u / 3);
    EXPECT_EQ(r.err, "");
}

// A file of several parts beside small ones: the archive's bytes are the
// same whatever the number of threads, and it comes back.
TEST_F(RoundTrip, AnyNumberOfThreadsMakesTheSameFile) {
    std::vector<Case> list = {cases()[5], cases()[6], {"big.txt", sample_text(3 * (1 << 20) + 5000, 9), false}};
    write_cases(list);
    zup::PackOptions options;
    options.walk.directory = tmp.path();
    options.paths = {"in"};
    options.archive_time = 1700000000;
    options.report = nullptr;
    std::string made[2];
    for (unsigned threads : {1u, 8u}) {
        options.threads = threads;
        options.out = path("out.exe");
        zup::pack(options);
        made[threads == 8] = harness::read_file(path("out.exe"));
    }
    EXPECT_TRUE(made[0] == made[1]);
    expect_round_trip(list, 1);
}

// On a terminal: one line, rewritten in place, with files, bytes and percent.
TEST_F(RoundTrip, ProgressLineOnATerminal) {
    write_cases({cases()[2], cases()[5]});
    zup::PackOptions options;
    options.out = path("out.exe");
    options.paths = {path("in")};
    options.progress = true;
    std::FILE *report = std::tmpfile();
    options.report = report;
    zup::pack(options);
    std::rewind(report);
    std::string shown;
    for (int c; (c = std::fgetc(report)) != EOF;) shown += char(c);
    std::fclose(report);
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    EXPECT_EQ(shown.rfind("\r3/3 files, 250000/250000 bytes, 100%\n"), shown.size() - 38) << shown;
    EXPECT_NE(shown.find("\r0/3 files, 0/250000 bytes,   0%"), std::string::npos) << shown;
}

// The same through the tool with a terminal as its output (script(1) lends
// one): zup turns the progress line on by itself.
TEST_F(RoundTrip, ZupShowsProgressWhenItsOutputIsATerminal) {
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/script";
    write_cases({cases()[2], cases()[5]});
    Result r = run({.program = "/usr/bin/script",
                    .args = {"-qec", std::string(ZUP_PATH) + " make out.exe in", "/dev/null"},
                    .cwd = tmp.path()});
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find("\r0/3 files, 0/250000 bytes,   0%"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_NE(r.out.find("\r3/3 files, 250000/250000 bytes, 100%\r\n"), std::string::npos) << r.out;
}

}  // namespace
