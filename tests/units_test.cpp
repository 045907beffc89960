// In-process tests of the engine's pure helpers: CRC-32, name matching,
// ratios, long division, attribute letters and stamp text; the host's stamp limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "listing/listing.h"

namespace {

// Calls the engine's helpers directly, mostly with tables of inputs and expected results. The CRC
// test compares the engine's block routine with the plain bit-by-bit version here, and both leave
// out the final inversion, so raw registers are compared. The engine keeps its register in the
// global crc_register, which has to be set to all ones before each new checksum, after
// crc_table_init has run once. Other results come back as return values, in caller's buffers or as
// captured console text, and the last test goes through a real file.
uint32_t bytewise_crc(const uint8_t *bytes, unsigned count) {
    uint32_t reg = 0xFFFFFFFF;
    for (unsigned i = 0; i < count; i++) {
        reg ^= bytes[i];
        // The shift binds tighter than the exclusive or: the register moves right first, and the
        // polynomial is applied only if the bit shifted out was 1.
        for (int b = 0; b < 8; b++) reg = reg & 1 ? reg >> 1 ^ 0xEDB88320 : reg >> 1;
    }
    return reg;
}

TEST(Crc, CheckValueAndBlockLoopAgreeWithBytewiseReference) {
    crc_table_init();
    crc_register = 0xFFFFFFFF;
    crc_add_block((const uint8_t *)"123456789", 9);
    // The published check value ties the engine to the standard CRC-32, which agreement with the
    // local reference alone would not prove.
    EXPECT_EQ(~crc_register, 0xCBF43926u);
    uint8_t data[64];
    for (int i = 0; i < 64; i++) data[i] = (uint8_t)(i * 37 + 11);
    // Each length from 0 to 64 is tried, so every remainder a block loop may leave is met; length
    // 0 must leave the register untouched.
    for (unsigned count = 0; count <= 64; count++) {
        crc_register = 0xFFFFFFFF;
        crc_add_block(data, count);
        EXPECT_EQ(crc_register, bytewise_crc(data, count)) << count;
    }
    // 13 + 51 = 64: the register carries over between calls, so uneven pieces must give the CRC of
    // the whole.
    crc_register = 0xFFFFFFFF;
    crc_add_block(data, 13);
    crc_add_block(data + 13, 51);
    EXPECT_EQ(crc_register, bytewise_crc(data, 64));
}

// A star stops at a dot, so "*" refuses READ.ME, yet "*.*" takes names with no dot or with
// several. What follows a star within a part is ignored: A*Z.TXT takes ABC.TXT. A question mark
// may stand for no character at all, and case does not count.
TEST(Selection, WildcardTable) {
    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},      {"*.*", "A.B.C", true},         {"*", "README", true},
        {"*", "READ.ME", false},      {"*.", "README", true},         {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.TXT.BAK", false}, {"FILE.*", "FILE", true},      {"FILE??.TXT", "FILE.TXT", true},
        {"FILE??.TXT", "FILEAB.TXT", true}, {"FILE??.TXT", "FILEABC.TXT", false},
        {"A*Z.TXT", "ABC.TXT", true}, {"*.*X", "A.B", true},          {"A.*", "A.B.C", false},
        {"*.TXT", "a.txt", true},     {"", "", true},                 {"", "A", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.match) << c.pattern << " vs " << c.name;
}

TEST(Selection, PatternPrefixAndPathLength) {
    struct Case {
        const char *pattern, *proper;
    } cases[] = {
        {"C:\\SUB\\A.TXT", "SUB\\A.TXT"}, {"\\SUB\\A.TXT", "SUB\\A.TXT"}, {"..\\A.TXT", "A.TXT"},
        {".\\A.TXT", "A.TXT"},            {"C:..\\A.TXT", "A.TXT"},       {"..\\..\\A.TXT", "..\\A.TXT"},
        {"\\\\A", "\\A"},                 {"A", "A"},                     {"", ""},
    };
    // The function returns an offset into the pattern. It passes a drive and then a single leading
    // "\", ".\" or "..\", so "..\..\A.TXT" keeps its second "..\".
    for (const Case &c : cases)
        EXPECT_STREQ(c.pattern + strip_pattern_prefix(c.pattern), c.proper) << c.pattern;
    // The length runs through the last separator, 4 + 4 = 8 here, and a drive's colon counts as
    // one.
    EXPECT_EQ(path_prefix_length("SUB\\DIR\\A.TXT"), 8);
    EXPECT_EQ(path_prefix_length("C:A.TXT"), 2);
    EXPECT_EQ(path_prefix_length("A.TXT"), 0);
}

// Results are rounded to the nearest thousandth (2/3 gives 667), a zero whole gives 0, and the
// result is cut to 16 bits: 1,000,000 becomes 16,960. For 3 * 2^33 over 2^33, four halvings leave
// 3 * 2^29 over 2^29, still 3000.
TEST(Listing, RatioWorkedValues) {
    struct Case {
        uint64_t part, whole;
        unsigned thousandths;
    } cases[] = {
        {45791, 140299, 326}, {9815, 10116, 970}, {1, 3, 333}, {2, 3, 667}, {5, 0, 0}, {0, 0, 0},
        {10210, 10000, 1021}, {0x7FFFFFFF, 0x7FFFFFFF, 1000}, {1000000, 1000, (uint16_t)1000000},
        // Past the signed 32-bit range: both halved until they fit.
        {0xFFFFFFFF, 0xFFFFFFFF, 1000}, {1ull << 40, 1ull << 41, 500}, {1, 1ull << 40, 0},
        {3ull << 33, 1ull << 33, 3000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ratio_thousandths(c.part, c.whole), c.thousandths) << c.part << "/" << c.whole;
}

// The bit-by-bit division of the 32-bit stubs against the machine's own.
TEST(Units, LongDivisionAgreesWithTheMachine) {
    const uint64_t values[] = {0, 1, 9, 10, 86399, 86400, 0xFFFFFFFF, 1ull << 32, 1ull << 33,
                               12345678901234567890ull, UINT64_MAX};
    // The largest divisor stays below 2^31, so a remainder doubled with one more bit, at most
    // 0xFFFFFFFD, still fits in 32 bits.
    const uint32_t divisors[] = {1, 7, 10, 16, 86400, 0x7FFFFFFF};
    for (uint64_t value : values)
        for (uint32_t divisor : divisors) {
            uint32_t rest = 0;
            EXPECT_EQ(long_divide(value, divisor, &rest), value / divisor) << value << "/" << divisor;
            EXPECT_EQ(rest, value % divisor) << value << "%" << divisor;
        }
}

// 0x27 is 0x20 + 4 + 2 + 1, one bit per letter. A clear lowest bit shows as W, not as a dash, and
// the bits of 0x18 have no letter.
TEST(Listing, AttributeLetters) {
    struct Case {
        unsigned attributes;
        const char *text;
    } cases[] = {{0x20, "A--W"}, {0x03, "--HR"}, {0x27, "ASHR"}, {0, "---W"}, {0x18, "---W"}};
    char buffer[5];
    for (const Case &c : cases) {
        attribute_letters(buffer, c.attributes);
        EXPECT_STREQ(buffer, c.text);
    }
}

// Fields are printed unchecked, so all ones give month 15 and minute 63. Seconds are stored
// halved: 15 prints as 30. The short year is taken modulo 100, so 1980 + 20 prints as 00.
TEST(Headers, StampText) {
    struct Case {
        uint32_t stamp;
        bool short_year;
        const char *text;
    } cases[] = {
        {0, false, " 1980-00-00 00:00:00"},
        {0xFFFFFFFF, false, " 2107-15-31 31:63:62"},
        {(13u << 25) | (3u << 21) | (6u << 16) | (14u << 11) | (59u << 5) | 15u, false, " 1993-03-06 14:59:30"},
        {0, true, " 80-00-00 00:00:00"},
        {(20u << 25) | (1u << 21) | (2u << 16), true, " 00-01-02 00:00:00"},
        {0xFFFFFFFF, true, " 07-15-31 31:63:62"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        print_dos_stamp(c.stamp, c.short_year);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << std::hex << c.stamp;
    }
}

// Modification times outside the DOS range read as its first or last stamp.
TEST(HostStamp, TimesOutsideTheDosRangeAreClamped) {
    struct Case {
        const char *stamp_text;
        // 0x00210000 is 1980-01-01 00:00:00, with month and day 1 rather than 0; 0xFF9FBF7D is
        // 2107-12-31 23:59:58.
        uint32_t expected;
    } cases[] = {
        {"197506151200", 0x00210000},
        {"211006151200", 0xFF9FBF7D},
    };
    std::string path = ::testing::TempDir() + "host_stamp_file";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stamp_text);
        // touch reads local time, but both dates lie months outside the range, so the time zone
        // cannot change the result.
        ASSERT_EQ(std::system(("touch -t " + std::string(c.stamp_text) + " " + path).c_str()), 0);
        HostFileInfo info;
        host_look_up(HOST_CWD, path.c_str(), &info);
        EXPECT_EQ(info.kind, HOST_FILE);
        EXPECT_EQ(info.stamp, c.expected);
    }
    unlink(path.c_str());
}

}  // namespace
