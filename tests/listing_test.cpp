// The l and v listings byte for byte, entry selection as the walk applies
// it, and the display of the archive comment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/read_fixtures.h"

namespace readtest {
namespace {

// One row of kMixed, filled by position, so the order of the fields must match the rows.
// name_offset is where the base name starts: 4 in "SUB/ABCDEFGH.TXT", 0 without a path.
// mixed_archive() turns the rows into entries, and the two expected listings below spell out the
// same values, so a changed row needs both listings and their totals changed as well.
struct Listed {
    const char *name;
    uint16_t name_offset;
    uint8_t host, type, method, flags;
    uint16_t attributes;
    uint32_t compressed, original, date, crc;
    uint8_t version;
    const char *comment;
};

// Every column's cases: 12- and 13-character base names, types 0 to 4,
// method 12, garbled, hosts 0 to 3 and 7, ratios above 1 and of empty files,
// stamps 0 and all ones, comments with control characters.
const Listed kMixed[] = {
    {"README.TXT", 0, 0, 1, 0, 0, 0x20, 12, 12, kStamp, 0x12345678, 6, "Read me first.\r\n"},
    {"SUB/ABCDEFGH.TXT", 4, 0, 0, 1, 0x10, 0x27, 1021, 1000, kStamp, 0x0BADF00D, 6, ""},
    {"SUB/ABCDEFGHI.TXT", 4, 0, 3, 12, 0x11, 0, 5, 0, 0, 0xFFFFFFFF, 6, ""},
    {"UNIX.SH", 0, 2, 2, 2, 0, 0x21, 45791, 140299, kStamp, 0x00000001, 10, "\x1b[1mbold\x1b[0m\n"},
    {"AMIGA.INF", 0, 3, 4, 3, 0, 0, 9815, 10116, kStamp, 0xABCDEF01, 6, ""},
    {"PRIM.DAT", 0, 1, 1, 1, 0, 0, 2, 3, kStamp, 0x22222222, 6, ""},
    {"ODD.BIN", 0, 7, 0, 0, 0, 1, 1, 3, 0xFFFFFFFF, 0x33333333, 11, "bell\x07 back\x08\n"},
};

// The data is filler of the wanted compressed length and fits neither the CRC nor the method. That
// is enough because a listing shows header values and does not unpack anything.
zup::Bytes mixed_archive() {
    std::vector<Entry> entries;
    for (const Listed &l : kMixed) {
        zup::HeaderSpec s;
        s.name = l.name;
        s.name_offset = l.name_offset;
        s.host_system = l.host;
        s.entry_type = l.type;
        s.pack_method = l.method;
        s.header_flags = l.flags;
        s.attributes = l.attributes;
        s.original_size = l.original;
        s.date_time = l.date;
        s.data_crc = l.crc;
        s.maker_version = l.version;
        s.comment = l.comment;
        entries.push_back({s, zup::Bytes(l.compressed, 0x5A)});
    }
    return archive_of(entries);
}

// The ratio is compressed divided by original, 1021 / 1000 = 1.021, and 0.000 for an empty
// original. A name over 12 characters takes a line of its own. Attributes appear for host 0 only:
// UNIX.SH has 0x21 but a blank column. A stamp of all ones gives year 1980 + 127 = 2107, shown as
// 07, month 15, day 31, and 31:63:62, as seconds are stored halved.
const char kShortListing[] =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
    "README.TXT           12         12 1.000 93-03-06 14:59:30 12345678 A--W T 0 \n"
    "ABCDEFGH.TXT       1000       1021 1.021 93-03-06 14:59:30 0BADF00D ASHR B+1 \n"
    "ABCDEFGHI.TXT\n"
    "                      0          5 0.000 80-00-00 00:00:00 FFFFFFFF ---W D+12G\n"
    "UNIX.SH          140299      45791 0.326 93-03-06 14:59:30 00000001      D 2 \n"
    "AMIGA.INF         10116       9815 0.970 93-03-06 14:59:30 ABCDEF01      D 3 \n"
    "PRIM.DAT              3          2 0.667 93-03-06 14:59:30 22222222      T 1 \n"
    "ODD.BIN               3          1 0.333 07-15-31 31:63:62 33333333      B 0 \n"
    "------------ ---------- ---------- -----\n"
    "     7 files     151433      56647 0.374\n";

// Each entry starts with its full name, padded to 12 characters, then its comment if it has one,
// then the figures with version and host in place of the name. Control characters in comments
// become '?', but CR and LF pass. A host without a known name, here 7, is shown as '?'.
const char kVerboseListing[] =
    "Pathname/Comment\n"
    "Rev Host OS    Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
    "README.TXT  \n"
    "Read me first.\r\n"
    " 6  MS-DOS           12         12 1.000 93-03-06 14:59:30 12345678 A--W T 0 \n"
    "SUB\\ABCDEFGH.TXT\n"
    " 6  MS-DOS         1000       1021 1.021 93-03-06 14:59:30 0BADF00D ASHR B+1 \n"
    "SUB\\ABCDEFGHI.TXT\n"
    " 6  MS-DOS            0          5 0.000 80-00-00 00:00:00 FFFFFFFF ---W D+12G\n"
    "UNIX.SH     \n"
    "?[1mbold?[0m\n"
    "10  UNIX         140299      45791 0.326 93-03-06 14:59:30 00000001      D 2 \n"
    "AMIGA.INF   \n"
    " 6  AMIGA         10116       9815 0.970 93-03-06 14:59:30 ABCDEF01      D 3 \n"
    "PRIM.DAT    \n"
    " 6  PRIMOS            3          2 0.667 93-03-06 14:59:30 22222222      T 1 \n"
    "ODD.BIN     \n"
    "bell? back?\n"
    "11  ?                 3          1 0.333 07-15-31 31:63:62 33333333      B 0 \n"
    "------------ ---------- ---------- -----\n"
    "     7 files     151433      56647 0.374\n";

// Changes the first occurrence only and returns the text as it was when `from` is not found.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

using ListingRun = ReadTest;

TEST_F(ListingRun, ShortAndVerboseListingsOfAMixedArchive) {
    make(mixed_archive());
    // The raw listing is the filtered one with the control bytes of the two comments put back, so
    // the two expectations cannot drift apart elsewhere.
    std::string raw = replaced(replaced(kVerboseListing, "?[1mbold?[0m\n", "\x1b[1mbold\x1b[0m\n"),
                               "bell? back?\n", "bell\x07 back\x08\n");
    // With two command letters in one switch the last one counts: -tv lists like -v, and -vl like
    // -l.
    struct Case {
        Args args;
        std::string listing;
    } cases[] = {
        {{"-l"}, kShortListing},
        {{"-v"}, kVerboseListing},
        {{"-va"}, raw},
        {{"-tv"}, kVerboseListing},
        {{"-vl"}, kShortListing},
    };
    for (const Case &c : cases) {
        Result r = run_sfx(c.args);
        EXPECT_EQ(r.out, start() + c.listing) << join(c.args);
        EXPECT_EQ(r.exit_code, 0) << join(c.args);
    }
    Result direct = run_sfx({"-v"}, Via::direct);
    EXPECT_EQ(direct.out, start() + kVerboseListing);
}

TEST_F(ListingRun, OnlySelectedEntriesAreListedAndCounted) {
    make(mixed_archive());
    // The totals cover the selected entries alone: 140299 + 3 = 140302 and 45791 + 2 = 45793.
    Result r = run_sfx({"-l", "*.SH", "*.DAT"});
    EXPECT_EQ(r.out, start() +
                         "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
                         "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
                         "UNIX.SH          140299      45791 0.326 93-03-06 14:59:30 00000001      D 2 \n"
                         "PRIM.DAT              3          2 0.667 93-03-06 14:59:30 22222222      T 1 \n"
                         "------------ ---------- ---------- -----\n"
                         "     2 files     140302      45793 0.326\n");
    // When nothing matches, the column titles and the totals are left out too, and it is no error.
    for (const Args &args : {Args{"-l", "NOTHING.*"}, Args{"-v", "NOTHING.*"}}) {
        r = run_sfx(args);
        EXPECT_EQ(r.out, start() + "     0 file(s)\n") << join(args);
        EXPECT_EQ(r.exit_code, 0);
    }
}

// The stored names a v listing of an archive without comments shows.
std::vector<std::string> verbose_names(const std::string &out) {
    std::vector<std::string> names;
    // The text searched for ends the rule under the column titles and is 10 characters long, which
    // is what the loop skips first. It then reads line by line up to the rule above the totals.
    size_t at = out.find("---- ----\n");
    if (at == std::string::npos) return names;
    for (at += 10; at < out.size() && out.compare(at, 12, "------------") != 0;) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        // Figure lines are told from names by their version column, so this works for entries of
        // maker version 6 only. The padding after short names is cut off.
        if (!line.starts_with(" 6  ")) names.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        at = end + 1;
    }
    return names;
}

TEST_F(ListingRun, SelectionByPatternsWithAndWithoutPaths) {
    // Flag 0x10 marks '/' in the stored name as a path separator, which the listing shows as '\'.
    // Without the flag, "SUB/C.TXT" counts as one plain name.
    auto slashed = [](const std::string &name) {
        Entry e = stored(name);
        e.fields.header_flags = 0x10;
        return e;
    };
    make(archive_of({slashed("SUB/A.TXT"), slashed("SUB/DEEP/A.TXT"), stored("A.TXT"),
                     stored("sub\\b.txt"), stored("B.TXT"), stored("SUB/C.TXT")}));
    using Names = std::vector<std::string>;
    const Names all = {"SUB\\A.TXT", "SUB\\DEEP\\A.TXT", "A.TXT", "sub\\b.txt", "B.TXT", "SUB/C.TXT"};
    // A pattern without a path matches the base name in any folder, unless -p demands equal paths:
    // B.TXT finds sub\b.txt as well, but not with -p. A pattern with a path matches that folder
    // alone, so SUB\*.TXT leaves out SUB\DEEP\A.TXT. A drive, a leading '\' and "..\" are dropped
    // first, which makes ..\A.TXT select like A.TXT.
    struct Case {
        Args args;
        Names names;
    } cases[] = {
        {{}, all},
        {{"-p"}, {"A.TXT", "B.TXT"}},  // "*.*" has no path
        // The path part matches without regard to case: stored paths keep theirs.
        {{"SUB\\*.TXT"}, {"SUB\\A.TXT", "sub\\b.txt"}},
        {{"-p", "SUB\\*.TXT"}, {"SUB\\A.TXT", "sub\\b.txt"}},
        {{"sub\\*.txt"}, {"SUB\\A.TXT", "sub\\b.txt"}},
        {{"*.TXT"}, all},
        {{"-p", "*.TXT"}, {"A.TXT", "B.TXT"}},
        {{"B.TXT"}, {"sub\\b.txt", "B.TXT"}},
        {{"SUB\\B.TXT"}, {"sub\\b.txt"}},
        {{"SUB\\DEEP\\B.TXT"}, {}},
        {{"SUB\\X.TXT"}, {}},
        {{"SUB\\DEEP\\*.*"}, {"SUB\\DEEP\\A.TXT"}},
        {{"SUB\\DEEP\\A.TXT", "SUB\\A.TXT"}, {"SUB\\A.TXT", "SUB\\DEEP\\A.TXT"}},  // archive order
        {{"C:\\SUB\\A.TXT"}, {"SUB\\A.TXT"}},
        {{"\\SUB\\A.TXT"}, {"SUB\\A.TXT"}},
        {{"..\\A.TXT"}, {"SUB\\A.TXT", "SUB\\DEEP\\A.TXT", "A.TXT"}},
        {{"-p", ".\\A.TXT"}, {"A.TXT"}},
        {{"C.TXT"}, {"SUB/C.TXT"}},  // '/' kept without the slash flag: no path to match
        {{"SUB\\C.TXT"}, {}},
        {{"X.*", "A.TXT", "Y.*", "*.TXT"}, all},  // second and fourth pattern: listed once
        {{"a.txt", "A.TXT", "A.txt"}, {"SUB\\A.TXT", "SUB\\DEEP\\A.TXT", "A.TXT"}},
    };
    for (const Case &c : cases) {
        Args args = {"-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run_sfx(args);
        EXPECT_EQ(verbose_names(r.out), c.names) << join(c.args) << "\n" << r.out;
        // verbose_names() also returns an empty list for output without column titles, so the
        // whole output is compared here.
        if (c.names.empty()) {
            EXPECT_EQ(r.out, start() + "     0 file(s)\n") << join(c.args);
        }
    }
}

TEST_F(ListingRun, ArchiveCommentDisplay) {
    // Bytes below 0x20 turn into '?', except tab, CR and LF, while 0x7F and 0xFF pass. Under host
    // 2 bit 7 is cleared first: 0xB3 becomes 0x33, the digit 3, and 0x9B becomes 0x1B, an escape
    // that -la then shows raw.
    struct Case {
        const char *what;
        std::string comment;
        uint8_t host;
        Args args;
        std::string shown;
    } cases[] = {
        {"empty", "", 0, {"-l"}, ""},
        {"line ends pass", "one\r\ntwo\r\n", 0, {"-l"}, "one\r\ntwo\r\n"},
        {"ANSI escape", "\x1b[31mred\x1b[0m\n", 0, {"-l"}, "?[31mred?[0m\n"},
        {"ANSI escape raw", "\x1b[31mred\x1b[0m\n", 0, {"-la"}, "\x1b[31mred\x1b[0m\n"},
        {"bell, backspace, tab", "bell\x07 bs\x08 tab\t.\n", 0, {"-l"}, "bell? bs? tab\t.\n"},
        {"lowest and highest controls", "\x01\x1f\x20\x7f\xff\n", 0, {"-l"}, "??\x20\x7f\xff\n"},
        {"0xB3 from MS-DOS", "\xB3 box\n", 0, {"-l"}, "\xB3 box\n"},
        {"0xB3 from UNIX", "\xB3 box\n", 2, {"-l"}, "3 box\n"},
        {"bit 7 cleared before the raw display", "\xB3\x9b\n", 2, {"-la"}, "3\x1b\n"},
        {"default command", "\x1b!\n", 0, {"-y"}, "?!\n"},
    };
    for (const Case &c : cases) {
        // The host in the main header, not that of an entry, decides how the archive comment is
        // converted. The archive has no entries, so just the file count follows the comment.
        zup::HeaderSpec main = main_header(c.comment);
        main.host_system = c.host;
        Result r = run_archive(archive_of({}, main), c.args);
        EXPECT_EQ(r.out, start(c.shown) + "     0 file(s)\n") << c.what;
    }
}

}  // namespace
}  // namespace readtest
