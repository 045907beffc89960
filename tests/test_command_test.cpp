// The t command end to end: verdicts, progress figures, error counts,
// directory entries, garbled entries, and where the next header is read
// after each kind of entry.
#include "maker/compressor.h"
#include "tests/e2e_archive.h"

namespace e2e {
namespace {

using harness::Via;

class TestCommand : public E2eTest {};

std::string tested(const std::string &name, long size, const std::vector<int> &figures, const char *verdict) {
    return "Testing " + name + "\n" + size_text(size) + progress(figures) + verdict;
}
const char kOk[] = "OK   \n";
const char kDataError[] = "Data error!\n";

TEST_F(TestCommand, StoredEntriesOfEverySizePassAndNothingIsWritten) {
    struct Case {
        size_t size;
        std::vector<int> figures;
    };
    const Case cases[] = {
        {0, {0}}, {1, {0, 100}}, {26624, {0, 100}}, {26625, {0, 100, 100}}, {100000, {0, 26, 53, 79, 100}},
    };
    std::vector<Entry> entries;
    std::string expected, quiet;
    for (const Case &c : cases) {
        std::string name = "S" + std::to_string(c.size);
        entries.push_back(stored(name, pattern(c.size, unsigned(c.size))));
        expected += tested(name, long(c.size), c.figures, kOk);
        quiet += tested(name, long(c.size), {}, kOk);
    }
    // The switches that steer extraction change nothing here.
    harness::write_file(path("S1"), "old");
    for (Via via : {Via::zup_open, Via::direct}) {
        harness::Result r = run_entries(entries, {"-tynfuc"}, "", via);
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_TRUE(r.out.ends_with(expected + "     5 file(s)\n")) << r.summary();
    }
    harness::Result r = run_entries(entries, {"-ti"});
    EXPECT_TRUE(r.out.ends_with(quiet + "     5 file(s)\n")) << r.summary();
    EXPECT_EQ(outputs(), Names{"S1"});
    EXPECT_EQ(contents("S1"), "old");
}

TEST_F(TestCommand, EveryDataErrorIsCountedAndTheRunGoesOn) {
    Entry bad_crc = stored("BADCRC", pattern(10));
    bad_crc.fields.data_crc ^= 0x80000000;
    Entry bad_data = stored("BADDATA", pattern(10));
    bad_data.data[9] ^= 1;
    harness::Result r = run_entries({stored("A", pattern(10)), bad_crc, stored("B", pattern(10)), bad_data}, {"-t"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with(tested("A", 10, {0, 100}, kOk) + tested("BADCRC", 10, {0, 100}, kDataError) +
                                tested("B", 10, {0, 100}, kOk) + tested("BADDATA", 10, {0, 100}, kDataError) +
                                "     4 file(s)\n\nFound     2 error(s)!\n"))
        << r.summary();
}

// A directory has no data to check: its verdict compares 0 with its CRC.
// Data stored behind it anyway is passed over.
TEST_F(TestCommand, DirectoryEntries) {
    harness::Result r = run_entries({directory("ZERO"), directory("SET", 0x1234), directory("DATA", 0, pattern(300)),
                                     stored("AFTER", pattern(5))},
                                    {"-t"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with(tested("ZERO", 0, {}, kOk) + tested("SET", 0, {}, kDataError) +
                                tested("DATA", 0, {}, kOk) + tested("AFTER", 5, {0, 100}, kOk) +
                                "     4 file(s)\n\nFound     1 error(s)!\n"))
        << r.summary();
}

TEST_F(TestCommand, GarbledEntries) {
    const Bytes plain = pattern(1000);
    const std::vector<Entry> entries = {garbled("SECRET", plain, "Sesame", 0x5A), stored("PLAIN", pattern(3))};
    const std::string after = tested("PLAIN", 3, {0, 100}, kOk);
    struct Case {
        std::vector<std::string> switches;
        std::string lines;
        int exit_code;
        const char *end;
    };
    const Case cases[] = {
        {{"-t"}, "File is encrypted, Skipped SECRET\n" + after, 0, "     1 file(s)\n"},
        {{"-t", "-gSesame"}, tested("SECRET", 1000, {0, 100}, kOk) + after, 0, "     2 file(s)\n"},
        {{"-t", "-gsesame"}, tested("SECRET", 1000, {0, 100}, kDataError) + after, 1,
         "     2 file(s)\n\nFound     1 error(s)!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches.back());
        harness::Result r = run_entries(entries, c.switches);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.summary();
        EXPECT_TRUE(r.out.ends_with(c.lines + c.end)) << r.summary();
    }
}

// Data lengths that are no multiple of the password's length: a key stream
// carried over from the previous entry would spoil the next one.
TEST_F(TestCommand, EveryGarbledEntryStartsTheKeyStreamAfresh) {
    harness::Result r = run_entries({garbled("ONE", pattern(7), "abc", 3), garbled("TWO", pattern(11, 2), "abc", 200),
                                     garbled("THREE", pattern(26625, 3), "abc", 0)},
                                    {"-t", "-gabc"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(tested("ONE", 7, {0, 100}, kOk) + tested("TWO", 11, {0, 100}, kOk) +
                                tested("THREE", 26625, {0, 100, 100}, kOk) + "     3 file(s)\n"))
        << r.summary();
}

// One character: every key byte is the modifier plus that character, here
// 0xF0 + 'k' = 0x15B, which wraps to 0x5B.
TEST_F(TestCommand, OneCharacterPassword) {
    const std::string plain = "Hello, world";
    Entry e = stored("HELLO", harness::to_bytes(plain));
    e.fields.header_flags = 0x01;
    e.fields.garble_modifier = 0xF0;
    for (uint8_t &b : e.data) b ^= 0x5B;
    harness::Result r = run_entries({e}, {"-t", "-gk"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(tested("HELLO", 12, {0, 100}, kOk) + "     1 file(s)\n")) << r.summary();
}

// Data the expansion does not need is passed over before the next header.
TEST_F(TestCommand, NextHeaderIsFoundBehindUnneededData) {
    // A stored copy moves its whole compressed size, whatever the original
    // size says; the CRC covers all of it.
    Bytes longer = pattern(150);
    Entry stored_long = stored("LONG", longer);
    stored_long.fields.original_size = 100;

    const Bytes text = harness::to_bytes(std::string(5000, 'a') + "tail of the text");
    Bytes packed = zup::compress(text.data(), text.size());
    Entry compressed = stored("PACKED", text);
    compressed.fields.pack_method = 1;
    Bytes padded = packed;
    padded.insert(padded.end(), 300, 0x60);
    compressed.data = padded;

    harness::Result r = run_entries({stored_long, compressed, stored("AFTER", pattern(5))}, {"-t", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.summary();
    EXPECT_TRUE(r.out.ends_with(tested("LONG", 100, {}, kOk) + tested("PACKED", long(text.size()), {}, kOk) +
                                tested("AFTER", 5, {}, kOk) + "     3 file(s)\n"))
        << r.summary();
}

TEST_F(TestCommand, StoredDataCutShortIsFatal) {
    Entry cut = stored("CUT", pattern(1000));
    Bytes bytes = archive({cut});
    bytes.erase(bytes.end() - 4 - 10, bytes.end());  // the end marker and the last ten data bytes
    harness::Result r = run_archive(bytes, {"-t"});
    EXPECT_EQ(r.exit_code, 1) << r.summary();
    EXPECT_TRUE(r.out.ends_with("Testing CUT\n" + size_text(1000) + progress({0}) +
                                "\nCan't read file!  Damaged file?\n"))
        << r.summary();
}

}  // namespace
}  // namespace e2e
