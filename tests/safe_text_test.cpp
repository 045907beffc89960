// What the console shows for hostile archives: counts and byte totals that
// pass 16 and 32 bits, and stored names full of control codes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

using harness::Via;

// The tests build archives with extreme counts, sizes or names, run them both through zup open and
// directly, and compare what is printed. Counts are tested with real empty entries, sizes with
// headers written into a sparse file, and names with entries that carry control codes. The name
// test runs its cases in one directory, so files left by an earlier run are seen by the later
// ones.
class SafeText : public E2eTest {};

// `count` empty entries; a wrong CRC makes each one a data error.
Bytes many_entries(size_t count, bool bad_crc) {
    zup::ArchiveWriter writer;
    writer.add_raw(archive_start({}));
    Entry e = stored("F", {});
    // The CRC-32 of no data is 0, so 0 is correct here and 1 must fail.
    e.fields.data_crc = bad_crc ? 1 : 0;
    for (size_t i = 0; i < count; i++) writer.add_entry(e.fields, e.data);
    writer.add_end_marker();
    return writer.bytes();
}

// The runs print some 100,000 lines each, so they go in parallel.
TEST_F(SafeText, CountsPastSixteenBits) {
    // In 16 bits 65536 would wrap to 0, hiding every error, and 70000 would show as 4464. The
    // listing also has to give a ratio for totals of zero, which it prints as 0.000.
    struct Case {
        size_t entries;
        bool bad_crc;
        const char *command;
        std::string tail;
        int exit_code;
    } cases[] = {
        {65536, true, "-t", "\n 65536 file(s)\n\nFound 65536 error(s)!\n", 1},
        {70000, false, "-t", "\n 70000 file(s)\n", 0},
        {70000, false, "-l", "-----\n 70000 files          0          0 0.000\n", 0},
    };
    std::vector<std::string> whats;
    std::vector<std::future<harness::Result>> runs;
    for (const Case &c : cases) {
        // Skipping the dash gives names such as t65536.exe. They must differ between cases,
        // because all the runs are in progress at once and each needs its own file to stay as it
        // was made.
        std::string name = std::string(c.command + 1) + std::to_string(c.entries) + ".exe";
        harness::make_sfx(path(name), many_entries(c.entries, c.bad_crc), kOffset);
        for (Via via : {Via::zup_open, Via::direct}) {
            whats.push_back(name + (via == Via::direct ? " direct" : " zup open"));
            harness::Command command = sfx(path(name), {c.command}, via);
            // The async policy starts the run at once, where the default might put it off until
            // get(). The command is captured by copy, as the loop variable is gone before the
            // thread ends.
            runs.push_back(std::async(std::launch::async, [command] { return harness::run(command); }));
        }
    }
    for (size_t i = 0; i < runs.size(); i++) {
        // Each case pushed two runs, one for each way of starting, so runs 4 and 5 belong to case
        // 2. The divisor must follow the number of ways in the loop above.
        const Case &c = cases[i / 2];
        harness::Result r = runs[i].get();
        EXPECT_EQ(r.exit_code, c.exit_code) << whats[i] << r.err;
        EXPECT_TRUE(r.out.ends_with(c.tail))
            << whats[i] << "\n" << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 200));
    }
}

// Entries that declare gigabytes of data the file holds as holes: the
// listing seeks over them and never reads them.
TEST_F(SafeText, SizesAndTotalsPastThirtyTwoBits) {
    // The original sizes add up to 7294967295, which would wrap to 2999999999 in 32 bits. The
    // compressed ones add up to 4294967294, which fits unsigned but would be negative if signed.
    struct Big {
        const char *name;
        uint32_t original, compressed;
    } const bigs[] = {{"BIG1", 0xFFFFFFFF, 0x7FFFFFFF}, {"BIG2", 3000000000, 0x7FFFFFFF}};
    // The archive starts without entries or an end marker; both are appended below through the
    // file descriptor.
    std::string exe = make_sfx(archive_start({}), kOffset);
    int fd = ::open(exe.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    off_t at = ::lseek(fd, 0, SEEK_END);
    for (const Big &b : bigs) {
        HeaderSpec fields = zup::stored_entry(b.name, {}, kStamp);
        fields.original_size = b.original;
        fields.compressed_size = b.compressed;
        fields.force_compressed_size = true;
        Bytes header = zup::encode_header(fields);
        ASSERT_EQ(::pwrite(fd, header.data(), header.size(), at), ssize_t(header.size()));
        // Moving on without writing leaves the declared data as a hole, which reads as zeros and
        // takes next to no disk space where the file system supports sparse files. The sum is made
        // in off_t, since the second step takes the position to about 4 GiB.
        at += off_t(header.size()) + b.compressed;
    }
    const uint8_t end_marker[4] = {0x60, 0xEA, 0, 0};
    // This write also gives the file its full length, as a hole exists only once something is
    // written behind it.
    ASSERT_EQ(::pwrite(fd, end_marker, 4, at), 4);
    ::close(fd);

    // The ratio is compressed over original, rounded to three places: 2147483647 / 3000000000 is
    // 0.7158, shown as 0.716, and the totals give 0.589.
    const std::string listing =
        "BIG1         4294967295 2147483647 0.500 21-06-15 12:30:44 00000000 ---W B 0 \n"
        "BIG2         3000000000 2147483647 0.716 21-06-15 12:30:44 00000000 ---W B 0 \n"
        "------------ ---------- ---------- -----\n"
        "     2 files 7294967295 4294967294 0.589\n";
    for (Via via : {Via::zup_open, Via::direct}) {
        harness::Result r = harness::run(sfx(exe, {"-l"}, via));
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_TRUE(r.out.ends_with(listing)) << r.out;
    }
}

// Every place a stored name is printed shows its control codes as '?'.
TEST_F(SafeText, StoredNamesCannotDriveTheTerminal) {
    // Escape, [2K is the terminal sequence that erases the line. Only the escape byte is replaced,
    // so the rest stays readable as [2K.
    Entry erase = stored("A\x1b[2KB.TXT", harness::to_bytes("one"));
    Entry lines = stored("CR\rLF\nTAB\t.TXT", harness::to_bytes("two"));
    Entry in_path = stored("D\x01R\\F.TXT", harness::to_bytes("three"));
    // The file name proper starts after the four characters of the directory part, so -l shows
    // F.TXT while -v shows the whole path.
    in_path.fields.name_offset = 4;
    Entry secret = garbled("G\x07.TXT", harness::to_bytes("four"), "pw", 0);
    const Bytes bytes = archive({erase, lines, in_path, secret});
    // The order matters: -x must refuse the path with the control code, -e drops the directory and
    // writes F.TXT, and only then does -eyn have a file to skip. No password is given, so the
    // encrypted entry is skipped in each run that would read it.
    struct Case {
        std::vector<std::string> switches;
        std::vector<std::string> shown;  // lines or parts of lines, in order
    } cases[] = {
        {{"-l"},
         {"A?[2KB.TXT       ", "CR?LF?TAB?.TXT\n  ", "F.TXT        ", "G?.TXT       "}},
        {{"-v"}, {"\nA?[2KB.TXT  \n", "\nCR?LF?TAB?.TXT\n", "\nD?R\\F.TXT   \n", "\nG?.TXT      \n"}},
        {{"-t"},
         {"Testing A?[2KB.TXT\n", "Testing CR?LF?TAB?.TXT\n", "Testing D?R\\F.TXT\n",
          "File is encrypted, Skipped G?.TXT\n"}},
        {{"-xy"},
         {"Bad path name, Skipped A?[2KB.TXT\n", "Bad path name, Skipped CR?LF?TAB?.TXT\n",
          "Bad path name, Skipped D?R\\F.TXT\n", "File is encrypted, Skipped G?.TXT\n"}},
        {{"-ey"}, {"Bad path name, Skipped A?[2KB.TXT\n", "Extracting D?R\\F.TXT    to F.TXT\n"}},
        {{"-eyn"}, {"Skipped D?R\\F.TXT\n"}},  // F.TXT is there from the run before
    };
    for (const Case &c : cases) {
        for (Via via : {Via::zup_open, Via::direct}) {
            std::string what = c.switches[0] + (via == Via::direct ? " direct" : " zup open");
            harness::Result r = run_archive(bytes, c.switches, "", via);
            size_t at = 0;
            for (const std::string &part : c.shown) {
                // Each search starts where the last part was found, which enforces the order. Once
                // a part is missing the position is npos, so the parts after it are reported as
                // missing too.
                at = r.out.find(part, at);
                EXPECT_NE(at, std::string::npos) << what << ": " << part << "\n" << r.out;
            }
            // Line ends, and the backspaces of the progress figure.
            EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(),
                                    [](unsigned char b) { return b >= 0x20 || b == '\n' || b == '\b'; }))
                << what << "\n" << r.out;
        }
    }
    // After all the runs the one file written is the one whose name without its directory is free
    // of control codes.
    EXPECT_EQ(outputs(), Names{"F.TXT"});
}

}  // namespace
}  // namespace e2e
