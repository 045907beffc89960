// Extraction end to end: the bytes that reach the files, the console lines,
// text entries, data errors, time stamps and attributes, and the runs that
// end in the middle of an entry (a failed write, a break).
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "tests/e2e_archive.h"

namespace e2e {
namespace {

using harness::Via;

// Builds entries in memory, packs them into a self-extractor, runs that as a child process and
// compares its exit code, its console text and the files it leaves with values the test works out
// itself. Entry fields are changed after the entry is built and before it goes into the archive,
// so a header can disagree with its data. Many output checks look only at the end of the text,
// which leaves whatever is printed before the first entry open. Tests that run the extractor
// several times give each run its own folder, so files from one run cannot meet the next as
// existing files.
class Extract : public E2eTest {};

// Gives the line that announces an entry. The name is padded to 12 columns and a longer one is
// printed whole; the warning follows the output path directly, so it has to bring its own comma
// and space.
std::string extracting(const std::string &name, const std::string &output, const char *warning = "") {
    char line[1200];
    std::snprintf(line, sizeof line, "Extracting %-12s to %s%s\n", name.c_str(), output.c_str(), warning);
    return line;
}

struct SizeCase {
    size_t size;
    // For 100000 bytes the chunk ends lie at 26624, 53248, 79872 and 100000, which gives 26, 53,
    // 79 and 100 after the opening 0. The empty entry has no chunk and shows the single 0.
    std::vector<int> figures;  // the progress figures, one before and one after each chunk
};

// Chunks are 26,624 bytes; 26,624 / 26,625 rounds to 1000 thousandths.
const SizeCase kSizes[] = {
    {0, {0}}, {1, {0, 100}}, {26624, {0, 100}}, {26625, {0, 100, 100}}, {100000, {0, 26, 53, 79, 100}},
};

TEST_F(Extract, StoredEntriesOfEverySizeAreWrittenBitExact) {
    for (Via via : {Via::zup_open, Via::direct}) {
        SCOPED_TRACE(via == Via::direct ? "direct" : "zup open");
        std::vector<Entry> entries;
        std::string expected;
        for (const SizeCase &c : kSizes) {
            std::string name = "S" + std::to_string(c.size);
            // The size also serves as the pattern's second argument, so the contents differ by
            // more than their length.
            entries.push_back(stored(name, pattern(c.size, unsigned(c.size))));
            expected += extracting(name, name) + "Unstoring     " + size_text(long(c.size)) +
                        progress(c.figures) + "OK   \n";
        }
        // Both routes extract the same names, so each needs its own folder; in a shared one the
        // second run would find the first run's files.
        std::string dir = via == Via::direct ? "direct" : "open";
        harness::Command command = sfx(make_sfx(archive(entries), kOffset), {"-x"}, via);
        command.cwd = path(dir);
        std::filesystem::create_directories(command.cwd);
        harness::Result r = harness::run(command);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_TRUE(r.out.ends_with(expected + "     5 file(s)\n")) << r.summary();
        for (const Entry &e : entries)
            EXPECT_EQ(contents(dir + "/" + e.fields.name), to_string(e.data)) << e.fields.name;
    }
}

TEST_F(Extract, NoProgressFigureUnderI) {
    // 30000 bytes take two chunks, so a figure printed at either of them would break the exact
    // match on the end of the output.
    harness::Result r = run_entries({stored("A", pattern(30000))}, {"-xi"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(extracting("A", "A") + "Unstoring     " + size_text(30000) + "OK   \n" +
                                "     1 file(s)\n"))
        << r.summary();
}

TEST_F(Extract, DataErrorKeepsTheCompleteFileAndTheRunGoesOn) {
    Entry bad = stored("BAD", pattern(5000));
    // One flipped bit in the header's CRC makes the check fail while the data itself stays intact,
    // so the extracted file can still be compared with the original bytes.
    bad.fields.data_crc ^= 1;
    bad.fields.attributes = 0x21;
    harness::Result r = run_entries({bad, stored("GOOD", pattern(10))}, {"-x"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_NE(r.out.find(size_text(5000) + progress({0, 100}) + "Data error!\n" + extracting("GOOD", "GOOD")),
              std::string::npos)
        << r.summary();
    // The bad entry counts both as a file and as an error: two files, one error, and exit code 1.
    EXPECT_TRUE(r.out.ends_with("     2 file(s)\n\nFound     1 error(s)!\n")) << r.summary();
    EXPECT_EQ(contents("BAD"), to_string(bad.data));
    EXPECT_EQ(contents("GOOD"), to_string(pattern(10)));
    // Finished like a good one: stamped, then made read-only.
    struct stat st;
    ASSERT_EQ(stat(path("BAD").c_str(), &st), 0);
    // Bit 0x01 of the attributes 0x21 is read-only, so no write bit may be left for owner, group
    // or others.
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

// The room reserved ahead is what a file comes to hold: a stored entry's
// bytes, whatever size its header declares, or a packed entry's expanded
// size. No file keeps more blocks than its size needs.
TEST_F(Extract, FileHoldsWhatWasWrittenWhateverSizeTheHeaderGives) {
    std::vector<Entry> entries;
    for (int i = 0; i < 4; i++) {
        // The sizes are 100, 30100, 60100 and 90100 bytes, from a small part of one chunk up to
        // four chunks.
        Entry e = stored("SHORT" + std::to_string(i), pattern(100 + 30000 * i, i));
        // Declares 256 MiB for at most 90100 stored bytes. Space reserved by this figure and not
        // given back would show in the block count below.
        e.fields.original_size = 256 << 20;
        entries.push_back(e);
    }
    entries.push_back(compressed("PACKED", text_lines(500000)));
    for (Via via : {Via::zup_open, Via::direct}) {
        SCOPED_TRACE(via == Via::direct);
        std::string dir = via == Via::direct ? "direct" : "open";
        std::filesystem::create_directories(path(dir));
        harness::Command c = sfx(make_sfx(archive(entries), kOffset), {"-xiy", dir + "/"}, via);
        harness::Result r = harness::run(c);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        for (const Entry &e : entries) {
            std::string file = dir + "/" + e.fields.name;
            EXPECT_EQ(contents(file).size(), e.fields.name == "PACKED" ? 500000u : e.data.size()) << file;
            struct stat st;
            ASSERT_EQ(stat(path(file).c_str(), &st), 0);
            // st_blocks counts units of 512 bytes, and the limit is the size rounded up to whole
            // 4096-byte blocks. A file of 30100 bytes may occupy 32768 bytes, which is 64 units.
            // Fewer is allowed, as a file system may store data more compactly.
            EXPECT_LE(st.st_blocks * 512, (st.st_size + 4095) / 4096 * 4096) << file;
        }
    }
}

TEST_F(Extract, GarbledEntryNeedsThePassword) {
    Bytes plain = pattern(3000);
    // The plain entry behind the garbled one shows that a skipped entry is passed over by its full
    // length and the walk goes on.
    std::vector<Entry> entries = {garbled("SECRET", plain, "Sesame", 0x5A), stored("PLAIN", pattern(3))};
    harness::Result r = run_in("refused", archive(entries), {"-x"});
    // A skipped encrypted entry is not an error: the exit code stays 0, and only the file count
    // leaves it out.
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find("File is encrypted, Skipped SECRET\n" + extracting("PLAIN", "PLAIN")), std::string::npos)
        << r.summary();
    EXPECT_TRUE(r.out.ends_with("     1 file(s)\n")) << r.summary();
    EXPECT_FALSE(exists(path("refused/SECRET")));

    r = run_in("given", archive(entries), {"-x", "-gSesame"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_EQ(contents("given/SECRET"), to_string(plain));
}

TEST_F(Extract, TextEntriesLoseBitSevenOnlyFromOtherHosts) {
    struct Case {
        uint8_t host, type;
        std::string expected;
        const char *warning;
    };
    // The explicit length of 9 ends the string after the z. The expected text below needs a length
    // as well, because it contains a zero byte that would otherwise end it early.
    const std::string data = std::string("line\n\xC1\xFF\x80z\n", 9);
    // Only type 1 from host 2 is changed: C1 becomes 41 (A), FF becomes 7F and 80 becomes 00. Type
    // 0 from that host keeps its bytes and gets the warning instead.
    const Case cases[] = {
        {0, 1, data, ""},
        {2, 1, std::string("line\nA\x7F\0z\n", 9), ""},
        {0, 0, data, ""},
        {2, 0, data, ", Binary file from another OS!"},
    };
    std::vector<Entry> entries;
    std::string expected;
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string name = "F" + std::to_string(i);
        Entry e = stored(name, harness::to_bytes(data));
        e.fields.host_system = cases[i].host;
        e.fields.entry_type = cases[i].type;
        entries.push_back(e);
        // The CRC is over the bytes as stored, so every verdict is OK.
        expected += extracting(name, name, cases[i].warning) + "Unstoring     " + size_text(9) +
                    progress({0, 100}) + "OK   \n";
    }
    harness::Result r = run_entries(entries, {"-x"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(expected + "     4 file(s)\n")) << r.summary();
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(contents("F" + std::to_string(i)), cases[i].expected) << i;
}

// The child's local time is three hours ahead of UTC, so a stamp taken as
// UTC would be three hours off.
TEST_F(Extract, StampsAreLocalTimeAndOnlyMsDosAttributesApply) {
    struct Case {
        uint8_t host;
        uint16_t attributes;
        bool writable;
    };
    // Read-only is bit 0x01, so 0x21 and 0x27 from host 0 give a file that cannot be written,
    // while the same bit from hosts 2 and 3 has no effect.
    const Case cases[] = {{0, 0x20, true}, {0, 0x00, true}, {0, 0x21, false}, {0, 0x27, false},
                          {2, 0x21, true}, {3, 0x01, true}};
    // DOS stamps hold seconds in steps of two, so the even 58 survives the round trip exactly.
    const uint32_t stamp = dos_stamp(2019, 11, 3, 23, 59, 58);
    std::tm fields{};
    fields.tm_year = 119, fields.tm_mon = 10, fields.tm_mday = 3;
    fields.tm_hour = 23, fields.tm_min = 59, fields.tm_sec = 58;
    // timegm reads the fields as UTC; taking off three hours turns 23:59:58 local time into
    // 20:59:58 UTC. The test's own time zone plays no part.
    const time_t expected = timegm(&fields) - 3 * 3600;

    std::vector<Entry> entries;
    for (size_t i = 0; i < std::size(cases); i++) {
        Entry e = stored("F" + std::to_string(i), pattern(100), stamp);
        e.fields.host_system = cases[i].host;
        e.fields.attributes = cases[i].attributes;
        entries.push_back(e);
    }
    harness::Command c = sfx(make_sfx(archive(entries), kOffset), {"-x"});
    // The sign in a POSIX TZ value counts westwards, so UTC-3 means three hours ahead of UTC.
    c.env = {"TZ=UTC-3"};
    harness::Result r = harness::run(c);
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        struct stat st;
        ASSERT_EQ(stat(path("F" + std::to_string(i)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, expected);
        EXPECT_EQ((st.st_mode & 0200) != 0, cases[i].writable) << std::oct << st.st_mode;
    }
}

TEST_F(Extract, ReadOnlyDirectoryEntryStaysUsable) {
    Entry dir = directory("DOCS");
    // 0x11 is the directory bit 0x10 with read-only 0x01. Were the latter applied to the folder,
    // an ordinary user could not create DOCS/A in it.
    dir.fields.attributes = 0x11;
    harness::Result r = run_entries({dir, stored("DOCS\\A", pattern(5))}, {"-x", "-y"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_NE(r.out.find(extracting("DOCS", "DOCS") + "Unstoring     " + size_text(0) + "OK   \n"),
              std::string::npos)
        << r.summary();
    EXPECT_EQ(contents("DOCS/A"), to_string(pattern(5)));
    struct stat st;
    ASSERT_EQ(stat(path("DOCS").c_str(), &st), 0);
    // Checked on the mode itself, since a run as root could create the file even in a read-only
    // folder.
    EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST_F(Extract, FailedWriteEndsTheRunAndRemovesThePartialFile) {
    struct Case {
        uint8_t type;
        Via via;
    };
    for (Case c : {Case{0, Via::zup_open}, Case{1, Via::zup_open}, Case{0, Via::direct}}) {
        SCOPED_TRACE(int(c.type));
        std::string dir = "case" + std::to_string(int(c.type)) + (c.via == Via::direct ? "d" : "");
        Entry big = stored("BIG", pattern(200000));
        big.fields.entry_type = c.type;
        harness::Command command = sfx(make_sfx(archive({stored("SMALL", pattern(100)), big,
                                                         stored("NEVER", pattern(1))}),
                                                kOffset),
                                       {"-x"}, c.via);
        command.cwd = path(dir);
        std::filesystem::create_directories(command.cwd);
        // Two chunks end at 53248 bytes and fit; the third would reach 79872 and fails. Of 200000
        // bytes that is 13 and 26 percent, hence the figures 0, 13, 26 below.
        command.file_size_limit = 60000;
        harness::Result r = harness::run(command);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with(progress({0, 13, 26}) + "\nCan't write file!  Disk full?\n"))
            << r.summary();
        // SMALL was complete before the failure and stays, BIG is removed, and NEVER is not
        // reached because the run ends there.
        EXPECT_EQ(harness::list_files(path(dir)), Names{"SMALL"});
    }
}

// BIG is large enough that it is still being written when the signal comes.
TEST_F(Extract, BreakRemovesThePartialFileAndKeepsFinishedOnes) {
    if (harness::stub_is_windows()) GTEST_SKIP() << "wine turns no POSIX signal into a console break";
    const size_t size = 256u << 20;
    const Bytes chunk(1u << 20, 'x');
    uint32_t crc = 0xFFFFFFFF;
    // The running CRC is handed from chunk to chunk and inverted once at the end, so 256 MiB are
    // summed with only one 1 MiB buffer in memory.
    for (size_t done = 0; done < size; done += chunk.size()) crc = zup::crc32(chunk.data(), chunk.size(), crc);
    Entry big = stored("BIG", {});
    big.fields.compressed_size = big.fields.original_size = uint32_t(size);
    big.fields.data_crc = ~crc;
    // add_entry below receives no data, so the header has to take its packed size from the field
    // instead of from the empty buffer.
    big.fields.force_compressed_size = true;
    zup::ArchiveWriter head;
    head.add_raw(archive_start({stored("FIRST", pattern(1000))}));  // the end marker goes behind BIG's data
    head.add_entry(big.fields, {});
    std::string sfx_path = make_sfx(head.bytes(), kOffset);
    {
        // BIG's data must follow its header directly, so it is appended to the finished image
        // before the marker. The block closes the stream, which flushes everything before a child
        // reads the file.
        std::ofstream file(sfx_path, std::ios::binary | std::ios::app);
        for (size_t done = 0; done < size; done += chunk.size())
            file.write(reinterpret_cast<const char *>(chunk.data()), std::streamsize(chunk.size()));
        // The length is given because the marker contains zero bytes.
        file.write("\x60\xEA\0\0", 4);
        ASSERT_TRUE(file.good());
    }
    struct Case {
        int signal;
        Via via;
    };
    for (Case c : {Case{SIGINT, Via::zup_open}, Case{SIGINT, Via::direct}, Case{SIGTERM, Via::zup_open},
                   Case{SIGHUP, Via::zup_open}}) {
        SCOPED_TRACE(c.signal);
        // SIGINT is tried by both routes, so the signal number alone would give two runs the same
        // folder.
        std::string dir = "case" + std::to_string(c.signal) + (c.via == Via::direct ? "d" : "");
        harness::Command command = sfx(sfx_path, {"-x"}, c.via);
        command.cwd = path(dir);
        std::filesystem::create_directories(command.cwd);
        command.hold_input = true;
        command.signal_after = "Extracting BIG";
        command.signal = c.signal;
        harness::Result r = harness::run(command);
        // Shows that the awaited text did appear and the signal went out; without it, a run that
        // failed early for another reason could be taken for a break.
        EXPECT_TRUE(r.signal_sent);
        EXPECT_EQ(r.exit_code, 1) << r.summary();
        EXPECT_TRUE(r.out.ends_with("\nBreak signaled!\n")) << r.summary();
        // The search starts at BIG's line, because FIRST has its own OK before it. An OK after
        // that point would mean BIG was finished before the signal took effect.
        EXPECT_EQ(r.out.find("OK   \n", r.out.find("Extracting BIG")), std::string::npos) << r.summary();
        EXPECT_EQ(harness::list_files(path(dir)), Names{"FIRST"});
        EXPECT_EQ(contents(dir + "/FIRST"), to_string(pattern(1000)));
    }
}

}  // namespace
}  // namespace e2e
