// zup as a command-line tool: what it refuses to overwrite, how it reads its
// options, what it does with files it cannot store, its messages, the
// switches tar and zip users expect, and list, test and extract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::Command;
using harness::Result;

class ZupTool : public harness::SfxTest {
protected:
    void SetUp() override {
        harness::write_file(path("a.txt"), "text of a\n");
        harness::write_file(path("b.txt"), "text of b\n");
        harness::write_file(path("s/readme.txt"), "read me\n");
        harness::write_file(path("s/src/main.c"), "int main() { return 0; }\n");
        harness::write_file(path("s/src/main.o"), "object");
        harness::write_file(path("s/build/out.bin"), "built");
    }

    Result zup(std::vector<std::string> args, std::string input = "", std::vector<std::string> env = {},
               bool unprivileged = false) {
        return harness::run({.program = ZUP_PATH, .args = std::move(args), .cwd = tmp.path(), .input = input,
                             .env = std::move(env), .unprivileged = unprivileged});
    }

    // The stored names, from zup list --json.
    std::vector<std::string> stored_names(const std::string &sfx) {
        Result r = zup({"list", "--json", sfx});
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        std::vector<std::string> names;
        for (size_t at = 0; (at = r.out.find("{\"name\": \"", at)) != std::string::npos;) {
            at += 10;
            names.push_back(r.out.substr(at, r.out.find('"', at) - at));
        }
        return names;
    }
};

// An existing OUT that is not a self-extracting file made by zup, or an OUT
// that is also an input, is never replaced without --force.
TEST_F(ZupTool, NeverReplacesAnInputOrAForeignFile) {
    struct Case {
        std::vector<std::string> args;
        std::string kept;  // the file that must keep its text
        std::string text;
    } cases[] = {
        {{"make", "a.txt", "b.txt"}, "a.txt", "text of a\n"},            // zup make *.txt
        {{"make", "s/readme.txt", "s"}, "s/readme.txt", "read me\n"},
    };
    for (const Case &c : cases) {
        Result r = zup(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_NE(r.err.find("is not a self-extracting file made by zup; give --force"), std::string::npos) << r.err;
        EXPECT_EQ(harness::read_file(path(c.kept)), c.text);
    }
    // Our own file is replaced; named as an input too, it is refused.
    ASSERT_EQ(zup({"make", "x.sfx", "a.txt"}).exit_code, 0);
    ASSERT_EQ(zup({"make", "x.sfx", "b.txt"}).exit_code, 0);
    EXPECT_EQ(stored_names("x.sfx"), std::vector<std::string>{"b.txt"});
    Result input = zup({"make", "x.sfx", "x.sfx", "a.txt"});
    EXPECT_EQ(input.exit_code, 1);
    EXPECT_NE(input.err.find("is the output file"), std::string::npos) << input.err;
    EXPECT_EQ(stored_names("x.sfx"), std::vector<std::string>{"b.txt"});
    // With --force the foreign file goes.
    ASSERT_EQ(zup({"make", "--force", "a.txt", "b.txt"}).exit_code, 0);
    EXPECT_EQ(stored_names("a.txt"), std::vector<std::string>{"b.txt"});
}

// Options go anywhere before "--", GNU style; each command has its own help.
TEST_F(ZupTool, OptionsAnywhereBeforeTheDoubleDash) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string in_out;  // in standard output ("" for none)
    } cases[] = {
        {{"make", "-v", "out.sfx", "a.txt"}, 0, "a.txt"},
        {{"make", "out.sfx", "a.txt", "-v9"}, 0, "a.txt"},
        {{"make", "--level=1", "--comment=Hi", "out.sfx", "a.txt"}, 0, ""},
        {{"make", "--comm=Hi", "out.sfx", "a.txt"}, 2, ""},      // --comment or --comment-file
        {{"make", "--no-v", "--lev", "2", "out.sfx", "a.txt"}, 0, ""},
        {{"make", "--level=10", "out.sfx", "a.txt"}, 2, ""},
        {{"make", "--help", "sample"}, 0, "Usage: zup make"},
        {{"open", "--help"}, 0, "Usage: zup open"},
        {{"list", "--help"}, 0, "Usage: zup list"},
        {{"extract", "--help"}, 0, "Usage: zup extract"},
        {{"make", "--bogus", "out.sfx", "a.txt"}, 2, ""},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(path("out.sfx"));
        Result r = zup(c.args);
        std::string what = c.args[1];
        EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n" << r.summary();
        if (!c.in_out.empty()) {
            EXPECT_NE(r.out.find(c.in_out), std::string::npos) << what << "\n" << r.out;
        }
        EXPECT_FALSE(std::filesystem::exists(path("-v")) || std::filesystem::exists(path("--help")) ||
                     std::filesystem::exists(path("sample")))
            << what;
    }
    // "--" ends the options: a file called "-v" is a PATH.
    harness::write_file(path("-v"), "dash");
    ASSERT_EQ(zup({"make", "out.sfx", "--", "-v"}).exit_code, 0);
    EXPECT_EQ(stored_names("out.sfx"), std::vector<std::string>{"-v"});
}

// A file that cannot be stored is named and left out; the others are packed
// and zup ends with 1 and a count. --strict stops at the first.
TEST_F(ZupTool, FilesThatCannotBeStoredAreLeftOut) {
    harness::write_file(path("s/back\\slash"), "x");
    harness::write_file(path("s/bell\a"), "x");
    harness::write_file(path("s/locked"), "x");
    ::chmod(path("s/locked").c_str(), 0);
    ASSERT_EQ(::symlink(std::string(600, 'x').c_str(), path("s/long-link").c_str()), 0);  // a target over 511 bytes
    Result r = zup({"make", "out.sfx", "s"}, "", {}, true);
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_NE(r.err.find("s/locked: Permission denied; left out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("back\\slash: the name holds a '\\'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the name holds a control code"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s/long-link: the link's target is 600 bytes long"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 files were left out"), std::string::npos) << r.err;
    EXPECT_EQ(stored_names("out.sfx"), (std::vector<std::string>{"s", "s/build", "s/build/out.bin", "s/readme.txt",
                                                                 "s/src", "s/src/main.c", "s/src/main.o"}));

    Result strict = zup({"make", "--strict", "strict.sfx", "s"}, "", {}, true);
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_FALSE(std::filesystem::exists(path("strict.sfx")));
}

// A file that holds more than its size said (as /proc files do) is stored as
// far as that size, with a warning, instead of being read without end.
TEST_F(ZupTool, GrowingFileIsStoredAsFarAsItsSize) {
    Result r = zup({"make", "out.sfx", "/proc/self/status"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_NE(r.err.find("/proc/self/status: the file changed while it was read"), std::string::npos) << r.err;
    Result list = zup({"list", "out.sfx"});
    EXPECT_NE(list.out.find("         0          0 stored"), std::string::npos) << list.out;
}

// Errors give the system's reason; a file without a stub is named as such.
TEST_F(ZupTool, ErrorsNameTheReason) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"open", "missing.sfx"}, "zup: cannot read missing.sfx: No such file or directory\n"},
        {{"open", "a.txt", "-l"}, "zup: a.txt: not a self-extracting file\n"},
        {{"list", "a.txt"}, "zup: a.txt: not a self-extracting file\n"},
        {{"test", "a.txt"}, "zup: a.txt: not a self-extracting file\n"},
        {{"make", "out.sfx", "--comment-file=none", "a.txt"}, "zup: cannot open none: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        Result r = zup(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[1];
        EXPECT_EQ(r.err, c.message);
    }
    Result stub = harness::run({.program = ZUPSFX_STUB_PATH, .args = {"-l"}});
    EXPECT_NE(stub.out.find("Can't read file!  Damaged file?"), std::string::npos) << stub.out;
}

TEST_F(ZupTool, ChoosingWhatToPack) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> names;
    } cases[] = {
        {{"-C", "s", "readme.txt", "src"}, "", {"readme.txt", "src", "src/main.c", "src/main.o"}},
        {{"--exclude=*.o", "--exclude", "build", "s"}, "", {"s", "s/readme.txt", "s/src", "s/src/main.c"}},
        {{"--exclude=s/src/*", "s/src"}, "", {"s/src"}},
        {{"-T", "-"}, "a.txt\nb.txt\n", {"a.txt", "b.txt"}},
        {{"--null", "--files-from=-"}, std::string("a.txt\0s/readme.txt\0", 19), {"a.txt", "s/readme.txt"}},
        {{"-j", "1", "-q", "a.txt"}, "", {"a.txt"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"make", "out.sfx"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = zup(args, c.input);
        ASSERT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.summary();
        EXPECT_EQ(stored_names("out.sfx"), c.names) << c.args[0];
    }
}

TEST_F(ZupTool, CommentAndPasswordFromFilesOrStandardInput) {
    harness::write_file(path("pw"), "Sesame\nnot this line\n");
    ASSERT_EQ(zup({"make", "--comment-file", "-", "--password-file=pw", "out.sfx", "a.txt"}, "From stdin").exit_code, 0);
    Result run = zup({"open", "out.sfx", "-t", "-gSesame"});
    EXPECT_EQ(run.exit_code, 0) << run.summary();
    EXPECT_NE(run.out.find("From stdin\n"), std::string::npos) << run.out;
    EXPECT_NE(stored_names("out.sfx").size(), 0u);
    EXPECT_EQ(zup({"test", "--password-file=pw", "out.sfx"}).exit_code, 0);
    // --password with no text asks on the terminal; without one it cannot.
    Result no_tty = zup({"make", "--password", "out.sfx", "a.txt"});
    EXPECT_EQ(no_tty.exit_code, 1);
    EXPECT_NE(no_tty.err.find("no terminal to ask the password on"), std::string::npos) << no_tty.err;
}

// The same inputs and date give the same bytes, whatever OUT is called.
TEST_F(ZupTool, SourceDateEpochGivesIdenticalFiles) {
    std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1700000000"};
    ASSERT_EQ(zup({"make", "one.sfx", "s"}, "", env).exit_code, 0);
    ::sleep(2);  // a later second: the date must come from the variable
    ASSERT_EQ(zup({"make", "two.sfx", "s"}, "", env).exit_code, 0);
    EXPECT_EQ(harness::read_file(path("one.sfx")), harness::read_file(path("two.sfx")));
    ASSERT_EQ(zup({"make", "--date=@1700000000", "three.sfx", "s"}).exit_code, 0);
    EXPECT_EQ(harness::read_file(path("one.sfx")), harness::read_file(path("three.sfx")));
    EXPECT_EQ(zup({"make", "--date=yesterday", "four.sfx", "s"}).exit_code, 2);
}

TEST_F(ZupTool, ListShowsEveryEntry) {
    ASSERT_EQ(::chmod(path("s/readme.txt").c_str(), 0640), 0);
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};  // 2020-09-13 12:26:40 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, path("s/readme.txt").c_str(), times, 0), 0);
    ASSERT_EQ(::symlink("../readme.txt", path("s/src/link").c_str()), 0);
    ASSERT_EQ(zup({"make", "out.sfx", "s"}).exit_code, 0);
    Result table = zup({"list", "out.sfx"});
    ASSERT_EQ(table.exit_code, 0) << table.summary();
    EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
              "      Size     Packed Method   CRC      Time (local)         Time (UTC)            Mode       Attr  "
              "Link          Name");
    // The CRC-32 of "read me\n", its mode, UTC time and attributes; "-" for a link it is not.
    EXPECT_NE(table.out.find("         8          8 stored   e5a1a605 "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  2020-09-13T12:26:40Z  -rw-r----- ----A -             s/readme.txt\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("  lrwxrwxrwx ----A ../readme.txt s/src/link\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  drwx"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" ---DA -             s/src/\n"), std::string::npos) << table.out;
    Result json = zup({"list", "--json", "out.sfx"});
    EXPECT_NE(json.out.find("{\"name\": \"s/readme.txt\", \"type\": \"file\", \"size\": 8, \"compressed_size\": 8, "
                            "\"method\": 0, \"crc32\": \"e5a1a605\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"time_utc\": \"2020-09-13T12:26:40Z\", \"mode\": 33184, \"attributes\": 32, "
                            "\"link_target\": null"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"name\": \"s/src/link\", \"type\": \"link\", \"size\": 13,"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"link_target\": \"../readme.txt\""), std::string::npos) << json.out;
}

// test and extract ask nothing; exit codes 0, 1 (damaged, refused), 2 (usage).
TEST_F(ZupTool, TestAndExtractAreScriptable) {
    ASSERT_EQ(zup({"make", "out.sfx", "s"}).exit_code, 0);
    EXPECT_EQ(zup({"test", "-q", "out.sfx"}).exit_code, 0);
    EXPECT_EQ(zup({"test"}).exit_code, 2);
    EXPECT_EQ(zup({"extract", "--overwrite", "--skip-existing", "out.sfx"}).exit_code, 2);
    EXPECT_EQ(zup({"test", "-j", "3", "-q", "out.sfx"}).exit_code, 0);
    for (const char *threads : {"0", "17", "two"}) EXPECT_EQ(zup({"test", "-j", threads, "out.sfx"}).exit_code, 2);
    EXPECT_EQ(zup({"extract", "--threads=2", "out.sfx"}).exit_code, 2);

    Result fresh = zup({"extract", "-C", "x", "out.sfx"});
    ASSERT_EQ(fresh.exit_code, 0) << fresh.summary();
    EXPECT_EQ(harness::read_file(path("x/s/readme.txt")), "read me\n");

    harness::write_file(path("x/s/readme.txt"), "changed");
    Result again = zup({"extract", "-C", "x", "out.sfx"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("x/s/build/out.bin exists (and 3 more); give --overwrite or --skip-existing"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(zup({"extract", "-C", "x", "--skip-existing", "out.sfx"}).exit_code, 0);
    EXPECT_EQ(harness::read_file(path("x/s/readme.txt")), "changed");
    EXPECT_EQ(zup({"extract", "-C", "x", "--overwrite", "out.sfx", "s/readme.txt"}).exit_code, 0);
    EXPECT_EQ(harness::read_file(path("x/s/readme.txt")), "read me\n");

    // One byte of stored data changed: the test fails with 1.
    std::string bytes = harness::read_file(path("out.sfx"));
    size_t at = bytes.find("read me\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'R';
    harness::write_file(path("bad.sfx"), bytes);
    EXPECT_EQ(zup({"test", "-q", "bad.sfx"}).exit_code, 1);
}

}  // namespace
