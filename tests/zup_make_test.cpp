// zup make end to end: a folder tree packed by the tool comes back through
// the stub with every name, size, stamp and byte as on disk, plain,
// compressed, garbled and sealed.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using harness::Command;
using harness::Result;
using harness::run;

// Each test starts from a fresh tree that SetUp writes and records in files_. A round trip takes
// two steps in order: zup_make packs the tree into out.exe, then expect_round_trip extracts that
// file and compares the result with files_ and with the originals on disk.
class ZupMake : public harness::SfxTest {
protected:
    // A small tree: text, a compressible file, random bytes, an empty file,
    // an empty folder, a read-only file and a UTF-8 name, each with a known
    // stamp (the last one past 2038: 32-bit times would lose it).
    void SetUp() override {
        std::string text;
        // The numbers repeat every 97 lines, which gives the compressor long matches to find.
        for (int i = 0; i < 3000; i++) text += "line " + std::to_string(i % 97) + " of the sample\n";
        std::string noise;
        uint32_t x = 12345;
        // The unsigned 32-bit product wraps by definition, so the bytes are the same in every run;
        // the shift keeps only the top byte of each state.
        for (int i = 0; i < 40000; i++) noise += char((x = x * 1103515245 + 12345) >> 24);
        files_ = {{"tree/readme.txt", "Hello.\n"},         {"tree/docs/long.txt", text},
                  {"tree/docs/deep/noise.bin", noise},     {"tree/empty.dat", ""},
                  {"tree/docs/readonly.txt", "keep me\n"}, {"tree/docs/Grüße, 日本.txt", "UTF-8\n"}};
        for (auto &[name, bytes] : files_) harness::write_file(path(name), bytes);
        std::filesystem::create_directories(path("tree/void"));
        std::time_t stamp = 1700000000;  // an even second, so DOS stamps keep it exactly
        // The step is added before the call, so the first file gets 1702592000 and each later one
        // 30 days more. The step is even, which keeps every stamp even.
        for (auto &[name, bytes] : files_) set_mtime(path(name), stamp += 3600 * 24 * 30);
        // This replaces the stamp the loop gave the last entry, so it has to come after the loop.
        // 2540000000 is above 2147483647, the largest signed 32-bit time.
        set_mtime(path(files_.back().first), 2540000000);  // 2050-06-27
        ::chmod(path("tree/docs/readonly.txt").c_str(), 0444);
    }

    static void set_mtime(const std::string &file, std::time_t when) {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }

    // Runs in the temporary folder and names the tree relatively, so stored names begin with
    // "tree". The options go between the output and the input: {"-m", "0"} gives make out.exe -m 0
    // tree.
    Result zup_make(std::vector<std::string> options) {
        Command command;
        command.program = ZUP_PATH;
        command.args = {"make", "out.exe"};
        command.args.insert(command.args.end(), options.begin(), options.end());
        command.args.push_back("tree");
        command.cwd = tmp.path();
        return run(command);
    }

    // Extracts out.exe into a fresh folder and compares it with the tree.
    void expect_round_trip(std::vector<std::string> switches, harness::Via via = harness::Via::zup_open) {
        std::filesystem::create_directories(path("x"));
        switches.insert(switches.begin(), {"-x", "-y"});
        Command command = sfx_command(path("out.exe"), switches, via);
        command.cwd = path("x");
        Result r = run(command);
        // A failed ASSERT leaves only this helper, not the test that called it; it also requires
        // the helper to return void.
        ASSERT_EQ(r.exit_code, 0) << r.summary();
        for (auto &[name, bytes] : files_) {
            SCOPED_TRACE(name);
            EXPECT_EQ(harness::read_file(path("x/" + name)), bytes);
            struct stat original, copy;
            ASSERT_EQ(::stat(path(name).c_str(), &original), 0);
            ASSERT_EQ(::stat(path("x/" + name).c_str(), &copy), 0);
            EXPECT_EQ(copy.st_mtime, original.st_mtime);
            // Only the write bits are compared: the 0444 file must come back with none of them
            // set.
            EXPECT_EQ(copy.st_mode & 0222, original.st_mode & 0222);
        }
        // The empty folder has no entry in files_, so the loop above cannot notice its loss.
        EXPECT_TRUE(std::filesystem::is_directory(path("x/tree/void")));
    }

    // Pairs of path, relative to the temporary folder, and expected bytes. The UTF-8 name must
    // stay last, since SetUp gives the late stamp to the last entry.
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ZupMake, ListingShowsEveryNameSizeAndStamp) {
    ASSERT_EQ(zup_make({}).exit_code, 0);
    struct stat st;
    ASSERT_EQ(::stat(path("out.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    Result r = run(sfx(path("out.exe"), {"-v"}));
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    for (auto &[name, bytes] : files_) {
        std::string stored = name;
        for (char &c : stored)
            if (c == '/') c = '\\';
        // Names under 12 bytes are expected padded with spaces to 12. The newline makes the match
        // end at the end of a line, so a longer name that merely begins the same way does not
        // count.
        size_t at = r.out.find(stored + (stored.size() < 12 ? std::string(12 - stored.size(), ' ') : "") + "\n");
        ASSERT_NE(at, std::string::npos) << stored << "\n" << r.out;
        // The size and stamp are looked for on the line after the name.
        std::string line = r.out.substr(r.out.find('\n', at) + 1, 80);
        struct stat file;
        ::stat(path(name).c_str(), &file);
        char expected[64];
        std::tm t;
        localtime_r(&file.st_mtime, &t);
        std::strftime(expected, sizeof expected, "%y-%m-%d %H:%M:%S", &t);
        EXPECT_NE(line.find(expected), std::string::npos) << line;
        char size[16];
        // Ten columns right-aligned plus a space make the 11 characters compared below: the 7
        // bytes of readme.txt give nine spaces, "7" and a space.
        std::snprintf(size, sizeof size, "%10zu ", bytes.size());
        EXPECT_EQ(line.substr(13, 11), size) << line;
    }
    EXPECT_NE(r.out.find("tree\\void"), std::string::npos);
}

TEST_F(ZupMake, TargetListAndUnknownTarget) {
    Result listed = run({.program = ZUP_PATH, .args = {"make", "--target", "list"}});
    EXPECT_EQ(listed.exit_code, 0) << listed.summary();
    EXPECT_TRUE(listed.out.starts_with("linux-x86_64\n")) << listed.out;
    Result unknown = zup_make({"--target", "beos-m68k"});
    EXPECT_EQ(unknown.exit_code, 1) << unknown.summary();
    EXPECT_NE(unknown.err.find("holds no stub for beos-m68k"), std::string::npos) << unknown.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.exe")));
}

TEST_F(ZupMake, RoundTripsCompressedAndStored) {
    ASSERT_EQ(zup_make({}).exit_code, 0);
    expect_round_trip({}, harness::Via::direct);
    // Files left from the first extraction could otherwise satisfy the second comparison.
    std::filesystem::remove_all(path("x"));
    ASSERT_EQ(zup_make({"-m", "0"}).exit_code, 0);
    Result listing = run(sfx(path("out.exe"), {"-l"}));
    EXPECT_EQ(listing.out.find(" B+1 "), std::string::npos) << listing.out;
    expect_round_trip({});
}

TEST_F(ZupMake, GarbledFilesNeedThePassword) {
    ASSERT_EQ(zup_make({"--password=Secret"}).exit_code, 0);
    Result refused = run(sfx(path("out.exe"), {"-t"}));
    // Without the password the file must be reported as skipped; the round trip below then passes
    // the same password with -g.
    EXPECT_NE(refused.out.find("File is encrypted, Skipped tree\\readme.txt\n"), std::string::npos) << refused.out;
    expect_round_trip({"-gSecret"});
}

TEST_F(ZupMake, SealedFileVerifiesAndShowsItsText) {
    ASSERT_EQ(zup_make({"--seal", "Made by the test"}).exit_code, 0);
    Result r = run(sfx(path("out.exe"), {"-t"}, harness::Via::direct));
    ASSERT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find("*** Verifying ZUP-SECURITY envelope ... Valid envelope!\n"), std::string::npos);
    // One string spans the end of the file count and the signature, so the seal text must also
    // appear directly after the totals.
    EXPECT_NE(r.out.find("file(s)\n\n*** Valid ZUP-SECURITY envelope signature:\n*** Made by the test\n"),
              std::string::npos)
        << r.out;
}

TEST_F(ZupMake, SealTextMustBeShortPlainText) {
    struct Case {
        std::string text, error;
    } cases[] = {
        {std::string(77, 'x'), "longer than 76 bytes"},
        {"erase\x1b[2K", "control character (byte 27)"},
        {"two\nlines", "control character (byte 10)"},
        {"tab\there", "control character (byte 9)"},
        {"rub\x7f", "control character (byte 127)"},
    };
    // No case may leave out.exe behind, so the check for its absence holds for each case in turn.
    // The 77-byte text is one over the limit.
    for (const Case &c : cases) {
        Result r = zup_make({"--seal", c.text});
        EXPECT_EQ(r.exit_code, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.exe"))) << c.error;
    }
}

}  // namespace
