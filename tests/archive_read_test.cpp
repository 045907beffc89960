// Reading the archive end to end: the search for the main header, checked
// reads at the end of the file, header limits and damage, extended headers,
// and the decoding of names, comments and odd fixed parts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/read_fixtures.h"

namespace readtest {
namespace {

using zup::Bytes;

// Builds archives in memory, many of them damaged at a chosen byte, runs the self-extracting file
// made from them and compares what it prints and its exit code. The search and cut-off tests place
// raw bytes at exact file offsets with run_placed; the others hand a whole archive to the fixture.
// Expected output is put together from start() once the main header has been read, or from
// processing() when the search for it fails, followed by the entry lines or a fatal message. A
// fatal message goes with exit code 1, a completed run with 0.
const std::string kCantRead = "Can't read file!  Damaged file?";

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(uint8_t(v));
    return out;
}

// The archive the search tests look for: one stored entry.
Bytes one_entry_archive() { return archive_of({stored("A.TXT", "data")}); }

const char kOneEntryTested[] = "Testing A.TXT\n         4 bytes, OK   \n     1 file(s)\n";

// Adds hand-placed files to the base fixture. processing() is the expected output up to a failed
// search, so it holds nothing taken from a main header.
class ArchiveRead : public ReadTest {
protected:
    // A file of zeros with each piece written at its offset, later pieces over
    // earlier ones; run through `zup open`. The file begins with the stub's
    // marker, so that zup takes it for a self-extracting file even where the
    // search finds nothing.
    Result run_placed(const std::vector<std::pair<size_t, Bytes>> &pieces,
                      const std::vector<std::string> &switches = {"-ti"}) {
        // The marker takes offsets 0 to 9, so a piece placed below 10 would overwrite it.
        Bytes file = {'d', 'e', 'z', 'i', 'Z', 'O', 'z', 'u', 'Z', '?'};
        for (const auto &[offset, piece] : pieces) {
            // The file grows but never shrinks, and gaps become zeros. Its length is thus set by
            // the piece that reaches furthest, which the cases for a file that ends early depend
            // on.
            if (file.size() < offset + piece.size()) file.resize(offset + piece.size(), 0);
            std::copy(piece.begin(), piece.end(), file.begin() + long(offset));
        }
        zup::write_file(sfx_path(), file);
        return run_sfx(switches);
    }
    std::string processing() const {
        return banner("test.exe") + "Processing archive: " + sfx_path() + "\n";
    }
};

// Offsets 14000 and 24999 are the first and last where the header must be found; at 25000 it must
// not be. The cases with 0x60 in front catch a search that drops the byte after a 0x60 when it is
// not 0xEA: with an odd number of them it would step over the real header's own 0x60.
TEST_F(ArchiveRead, SearchWindowForTheMainHeader) {
    Bytes archive = one_entry_archive();
    // Length of the header data alone. The last case keeps 4 bytes of id and length, this data and
    // 2 of the 4 CRC bytes.
    size_t main_length = zup::header_data(main_header()).size();
    // Well formed except for its CRC, so the search can reject it only after reading all of it.
    Bytes fake_crc = zup::encode_header([] {
        zup::HeaderSpec fields = main_header(std::string(40, 'c'));
        fields.header_crc = 0x12345678;
        return fields;
    }());
    // Lengths are little endian: 0x29 0x0A is 2601, one above the limit, and 0x28 0x0A is 2600,
    // which is allowed and therefore read, past the end of the file. With 0x2C 0x01 the candidate
    // has 300 data bytes from 14004 and its CRC ends at 14307; the zero at 14400 keeps the file
    // long enough, so the CRC fails and the search must resume inside that data. An id at 14000
    // directly before the archive takes 0x60 0xEA as its length, 60000, and is rejected.
    struct Case {
        const char *what;
        std::vector<std::pair<size_t, Bytes>> pieces;
        std::string message;  // empty: the archive is found
    } cases[] = {
        {"at the window's start", {{14000, archive}}, ""},
        {"at its last offset", {{24999, archive}}, ""},
        {"behind the window", {{25000, archive}}, "Bad archive header"},
        {"file ends inside the window", {{19999, bytes({0})}}, kCantRead},
        {"one 0x60 in front", {{14999, bytes({0x60})}, {15000, archive}}, ""},
        {"two 0x60 in front", {{14998, bytes({0x60, 0x60})}, {15000, archive}}, ""},
        {"three 0x60 in front", {{14997, bytes({0x60, 0x60, 0x60})}, {15000, archive}}, ""},
        {"candidate with a wrong CRC", {{14000, fake_crc}, {14200, archive}}, ""},
        {"candidate longer than 2600", {{14000, bytes({0x60, 0xEA, 0x29, 0x0A})}, {14004, archive}}, ""},
        {"real header inside a bad candidate's data",
         {{14000, bytes({0x60, 0xEA, 0x2C, 0x01})}, {14050, archive}, {14400, bytes({0})}}, ""},
        {"real header as a candidate's length", {{14000, bytes({0x60, 0xEA})}, {14002, archive}}, ""},
        {"candidate of length 0, CRC bytes not zero",
         {{14000, bytes({0x60, 0xEA, 0, 0, 1, 0, 0, 0})}, {14100, archive}}, ""},
        {"candidate of length 0, CRC bytes zero",
         {{14000, bytes({0x60, 0xEA, 0, 0, 0, 0, 0, 0})}, {14100, archive}}, "Bad archive header"},
        {"candidate running past the end of the file",
         {{14000, bytes({0x60, 0xEA, 0x28, 0x0A})}, {14010, archive}}, kCantRead},
        {"main header's CRC cut", {{14000, Bytes(archive.begin(), archive.begin() + long(4 + main_length + 2))}}, kCantRead},
    };
    for (const Case &c : cases) {
        Result r = run_placed(c.pieces);
        // A found archive must give the complete test output, which shows that reading went on
        // from the right offset and not merely that some header was accepted.
        if (c.message.empty()) {
            EXPECT_EQ(r.out, start() + kOneEntryTested) << c.what;
            EXPECT_EQ(r.exit_code, 0) << c.what;
        } else {
            EXPECT_EQ(r.out, processing() + fatal(c.message)) << c.what;
            EXPECT_EQ(r.exit_code, 1) << c.what;
        }
    }
}

TEST_F(ArchiveRead, StubAloneAndStubWithArchive) {
    make(one_entry_archive());
    Result r = run_sfx({"-ti"}, Via::direct);
    EXPECT_EQ(r.out, start() + kOneEntryTested) << r.summary();
    EXPECT_EQ(r.exit_code, 0);

    // The bare stub replaces the file at the same path, so processing() still names the right
    // archive. With nothing appended, the search runs into the end of the file.
    zup::write_file(sfx_path(), zup::read_file(harness::stub_path()));
    r = run_sfx({"-l"}, Via::direct);
    EXPECT_EQ(r.out, processing() + fatal(kCantRead)) << r.summary();
    EXPECT_EQ(r.exit_code, 1);
}

// The file ends inside an entry header, its data or the end marker.
TEST_F(ArchiveRead, FileEndingInsideAReadEndsTheRun) {
    Bytes main = zup::encode_header(main_header());
    Entry entry = stored("A.TXT", "data");
    Bytes entry_header = zup::encode_header(entry.fields);
    size_t length = entry_header.size() - 10;  // header data between id, length, CRC, list end
    // Where the entry header starts within the archive. The cuts count from the archive's start: e
    // + 1 leaves one byte of the entry's id.
    size_t e = main.size();
    Bytes full = archive_of({entry});
    struct Case {
        const char *what;
        size_t cut;
        const char *command;
        // Whether the listing's heading is expected before the failure. Listing gets that far with
        // just 2 of the 4 data bytes present, as it needs the header and not the data.
        bool listed;
    } cases[] = {
        {"in the id", e + 1, "-l", false},
        {"in the length", e + 3, "-l", false},
        {"in the header data", e + 10, "-l", false},
        {"in the CRC", e + 4 + length + 3, "-l", false},
        {"in the extended length word", e + 4 + length + 4 + 1, "-l", false},
        {"in the data, listed", e + entry_header.size() + 2, "-l", true},
        {"in the data, tested", e + entry_header.size() + 2, "-ti", false},
        {"before the end marker", full.size() - 4, "-l", true},
        {"in the end marker's length", full.size() - 1, "-l", true},
    };
    for (const Case &c : cases) {
        // This is the last piece in the file, so the file ends exactly at the cut, with no zeros
        // behind it to satisfy a read.
        Bytes archive(full.begin(), full.begin() + long(c.cut));
        Result r = run_placed({{14000, archive}}, {c.command});
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.exit_code, 1);
        // Stops the test here on a mismatch, since substr below throws when the output is shorter
        // than start().
        ASSERT_TRUE(r.out.starts_with(start())) << r.out;
        std::string tail = r.out.substr(start().size());
        EXPECT_TRUE(tail.ends_with(fatal(kCantRead))) << tail;
        EXPECT_EQ(tail.find("Filename") != std::string::npos, c.listed) << tail;
        // When the entry header itself is cut, nothing may be printed before the message. The
        // testing case is left out, as its output may name the entry first.
        if (c.command == std::string("-l") && !c.listed) {
            EXPECT_EQ(tail, fatal(kCantRead));
        }
    }
}

// The entry header's damage and limits; the main header is sound.
TEST_F(ArchiveRead, DamagedEntryHeaders) {
    // Starts from a fresh sound entry each time, so a case differs from it just by its own change.
    auto with = [](auto change) {
        Entry e = stored("A.TXT", "data");
        change(e.fields);
        return e;
    };
    Entry wrong_crc = with([](zup::HeaderSpec &s) { s.header_crc = 0xDEADBEEF; });
    // 30 bytes of fixed part, 6 for "A.TXT" with its NUL and 1 for the comment's NUL leave 2564
    // characters to reach 2601, the first length refused.
    Entry too_long = with([](zup::HeaderSpec &s) { s.comment = std::string(2601 - 30 - 6 - 1, 'c'); });
    Entry huge = with([](zup::HeaderSpec &s) {
        // The smallest value with the top bit set. As a signed 32-bit number it is negative, and
        // the 0xFFFFFFFF below is -1; both must be refused.
        s.compressed_size = 0x80000000u;
        s.force_compressed_size = true;
    });
    Entry all_ones = with([](zup::HeaderSpec &s) {
        s.compressed_size = 0xFFFFFFFFu;
        s.force_compressed_size = true;
    });
    ASSERT_EQ(zup::header_data(too_long.fields).size(), 2601u);
    Bytes wrong_id = archive_of({stored("A.TXT")});
    // The entry header directly follows the main header, so this is the second byte of its id:
    // 0x60 0xEA becomes 0x60 0xEB.
    wrong_id[zup::encode_header(main_header()).size() + 1] = 0xEB;
    struct Case {
        const char *what;
        Bytes archive;
        std::string message;
    } cases[] = {
        {"CRC", archive_of({wrong_crc}), "Header data error"},
        {"length 2601", archive_of({too_long}), "Bad archive header"},
        {"id", wrong_id, "Bad archive header"},
        {"compressed size 2^31", archive_of({huge}), "Bad archive header"},
        {"compressed size 2^32-1", archive_of({all_ones}), "Bad archive header"},
    };
    for (const Case &c : cases) {
        Result r = run_archive(c.archive, {"-l"});
        EXPECT_EQ(r.out, start() + fatal(c.message)) << c.what;
        EXPECT_EQ(r.exit_code, 1) << c.what;
    }
}

TEST_F(ArchiveRead, LongestHeadersAndExtendedHeadersAreRead) {
    zup::HeaderSpec main = main_header();
    // Fixed part 30, name with NUL 9 and the comment's NUL leave 2560 characters. The assertion
    // below guards this sum: with another name length the test would miss the limit.
    main.comment = std::string(2600 - 30 - 9 - 1, 'm');
    main.extended = {bytes({1, 2, 3})};
    ASSERT_EQ(zup::header_data(main).size(), 2600u);
    Entry longest = stored("LONG.TXT", "longest");
    longest.fields.comment = std::string(2600 - 30 - 9 - 1, 'c');
    ASSERT_EQ(zup::header_data(longest.fields).size(), 2600u);
    Entry extended = stored("EXT.TXT", "extended");
    // The first extended header holds the same four bytes as an end marker, so a reader that
    // looked for an id instead of skipping by length would stop there. The second, of 300 bytes,
    // needs both bytes of its length word.
    extended.fields.extended = {bytes({0x60, 0xEA, 0, 0}), Bytes(300, 0x55)};
    // LAST.TXT shows that the reader stands at the right byte after the extended headers.
    Result r = run_archive(archive_of({longest, extended, stored("LAST.TXT", "last")}, main), {"-ti"});
    EXPECT_EQ(r.out, start(main.comment.substr(0, 2047)) +  // the comment buffer holds 2047
                         "Testing LONG.TXT\n         7 bytes, OK   \n"
                         "Testing EXT.TXT\n         8 bytes, OK   \n"
                         "Testing LAST.TXT\n         4 bytes, OK   \n"
                         "     3 file(s)\n")
        << r.summary();
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(ArchiveRead, EndMarkerRightAfterTheMainHeader) {
    make(archive_of({}));
    // The archive is made once and shared by all twelve runs; with no entries, even the extracting
    // commands change nothing.
    for (const char *command : {"-l", "-v", "-t", "-e", "-x", "-y"}) {
        for (Via via : {Via::zup_open, Via::direct}) {
            Result r = run_sfx({command}, via);
            EXPECT_EQ(r.out, start() + "     0 file(s)\n") << command;
            EXPECT_EQ(r.exit_code, 0) << command;
        }
    }
}

// Names and comments as decoded, seen through the verbose listing: the
// stored name on its own line, then the comment.
TEST_F(ArchiveRead, NamesAndCommentsAsDecoded) {
    auto entry = [](std::string name, std::string comment, uint8_t host, uint8_t flags) {
        Entry e = stored(name, "x");
        e.fields.name_offset = 0;
        e.fields.comment = comment;
        e.fields.host_system = host;
        e.fields.header_flags = flags;
        return e;
    };
    // A name of 600 characters is cut to 511, yet the comment behind it must still be found.
    // Clearing bit 7 turns 0xC1 into "A" and 0xC8 0xC9 into "HI". Names shorter than 12 characters
    // are padded to 12.
    struct Case {
        const char *what;
        Entry entry;
        std::string shown;  // name line and comment
    } cases[] = {
        {"600 characters", entry(std::string(600, 'N'), "behind the name\n", 0, 0),
         std::string(511, 'N') + "\nbehind the name\n"},
        {"host 2 clears bit 7", entry("\xC1.TXT", "\xC8\xC9\n", 2, 0), "A.TXT       \nHI\n"},
        {"host 0 keeps bit 7", entry("\xC1.TXT", "\xC8\xC9\n", 0, 0), "\xC1.TXT       \n\xC8\xC9\n"},
        {"slash flag", entry("SUB/DIR/FILE.TXT", "", 0, 0x10), "SUB\\DIR\\FILE.TXT\n"},
        {"no slash flag", entry("SUB/DIR/FILE.TXT", "", 0, 0), "SUB/DIR/FILE.TXT\n"},
        {"backslashes stay", entry("SUB\\FILE.TXT", "", 0, 0x10), "SUB\\FILE.TXT\n"},
    };
    for (const Case &c : cases) {
        Result r = run_archive(archive_of({c.entry}), {"-v"});
        // The heading's rule in front and the column behind pin both ends, so stray characters
        // around the name or comment fail the match.
        EXPECT_NE(r.out.find("---- ----\n" + c.shown + " 6  "), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.exit_code, 0) << c.what;
    }
}

// Fixed parts of other lengths, texts without their NUL and a base name
// offset beyond the name, seen through the short listing.
TEST_F(ArchiveRead, OddFixedPartsAndTexts) {
    auto entry = [](auto change) {
        Entry e = stored("NAME.TXT", "x");
        change(e.fields);
        return e;
    };
    // Header data with the name and nothing behind it: no NUL, no comment.
    Bytes unterminated = zup::header_data(stored("NAME.TXT", "x").fields);
    // Keeps the 30 fixed bytes and the 8 letters of the name, so the header data ends right after
    // the last letter.
    unterminated.resize(30 + 8);
    struct Case {
        const char *what;
        Entry entry;
        std::string first_column;  // empty: the header is refused
    } cases[] = {
        {"fixed part 28", entry([](zup::HeaderSpec &s) { s.fixed_size = 28; }), "NAME.TXT     "},
        {"fixed part 30 with two bytes",
         entry([](zup::HeaderSpec &s) { s.fixed_extra = bytes({0xAA, 0xBB}); }), "NAME.TXT     "},
        {"fixed part 40", entry([](zup::HeaderSpec &s) {
             // The extra bytes start behind the first 28: 28 + 12 gives 40, as 28 + 2 gives the
             // usual 30.
             s.fixed_size = 40;
             s.fixed_extra = Bytes(12, 'z');
         }), "NAME.TXT     "},
        {"name without NUL", entry([&](zup::HeaderSpec &s) { s.raw_data = unterminated; }), "NAME.TXT     "},
        {"name offset beyond the name", entry([](zup::HeaderSpec &s) { s.name_offset = 300; }),
         "             "},
        {"fixed part 27", entry([](zup::HeaderSpec &s) { s.fixed_size = 27; }), ""},
        {"fixed part 0", entry([](zup::HeaderSpec &s) { s.fixed_size = 0; }), ""},
        {"fixed part beyond the header data", entry([](zup::HeaderSpec &s) {
             // The first data byte states a fixed part of 30 while 29 bytes exist, one too few.
             s.fixed_size = 30;
             s.raw_data = Bytes(29, 0);
             (*s.raw_data)[0] = 30;
         }), ""},
    };
    for (const Case &c : cases) {
        // The second entry shows that an odd but accepted header leaves the reader at the next
        // one.
        Result r = run_archive(archive_of({c.entry, stored("NEXT.TXT", "next")}), {"-l"});
        SCOPED_TRACE(c.what);
        if (c.first_column.empty()) {
            EXPECT_EQ(r.out, start() + fatal("Bad archive header"));
            EXPECT_EQ(r.exit_code, 1);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.summary();
        EXPECT_NE(r.out.find("---- ----\n" + c.first_column + "         1          1 1.000 "),
                  std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nNEXT.TXT     "), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace readtest
