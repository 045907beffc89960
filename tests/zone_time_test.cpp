// The static host's local time against the C library: both directions of
// the DOS stamp conversion for zone files, rule strings and fallbacks, over
// 1980..2107 and the hours around every change of offset.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/host_static_time.h"
#include "harness.h"

namespace {

uint32_t stamp_of(const struct tm &t) {
    return (uint32_t)(t.tm_year - 80) << 25 | (uint32_t)(t.tm_mon + 1) << 21 | (uint32_t)t.tm_mday << 16 |
           (uint32_t)t.tm_hour << 11 | (uint32_t)t.tm_min << 5 | (uint32_t)(t.tm_sec / 2);
}

uint32_t libc_stamp(time_t utc) {
    struct tm t;
    localtime_r(&utc, &t);
    return stamp_of(t);
}

int64_t libc_offset(time_t utc) {
    struct tm t;
    localtime_r(&utc, &t);
    return t.tm_gmtoff;
}

// A local time (seconds counted as if local were UTC) as a DOS stamp.
uint32_t local_stamp(int64_t local) {
    time_t as_utc = (time_t)local;
    struct tm t;
    gmtime_r(&as_utc, &t);
    return stamp_of(t);
}

int64_t libc_utc(uint32_t stamp) {
    struct tm t = {};
    t.tm_year = (int)(stamp >> 25) + 80;
    t.tm_mon = (int)(stamp >> 21 & 15) - 1;
    t.tm_mday = (int)(stamp >> 16 & 31);
    t.tm_hour = (int)(stamp >> 11 & 31);
    t.tm_min = (int)(stamp >> 5 & 63);
    t.tm_sec = (int)(stamp & 31) * 2;
    t.tm_isdst = -1;
    return mktime(&t);
}

// Collects the first few mismatches of one zone.
struct Mismatches {
    std::vector<std::string> lines;
    void check_utc(time_t utc) {
        uint32_t ours = dos_stamp_from_utc(utc), theirs = libc_stamp(utc);
        if (ours != theirs && lines.size() < 8)
            lines.push_back("utc " + std::to_string(utc) + ": stamp " + std::to_string(ours) + " want " +
                            std::to_string(theirs));
    }
    void check_stamp(uint32_t stamp) {
        int64_t ours = utc_from_dos_stamp(stamp), theirs = libc_utc(stamp);
        if (ours != theirs && lines.size() < 8)
            lines.push_back("stamp " + std::to_string(stamp) + ": utc " + std::to_string(ours) + " want " +
                            std::to_string(theirs));
    }
};

const int64_t FIRST_DAY = 3653 + 1;      // 1980-01-02
const int64_t LAST_DAY = 50404 - 2;      // 2107-12-30

// Both directions at one instant per day (the time of day wanders), and
// around every change of offset, found with the C library.
std::vector<std::string> compare_zone(const std::string &tz) {
    setenv("TZ", tz.c_str(), 1);
    tzset();
    zone_load(tz.c_str());
    Mismatches m;
    int64_t previous = 0;
    for (int64_t day = FIRST_DAY; day <= LAST_DAY; day++) {
        time_t t = day * 86400 + (day * 7919 % 43200) * 2;
        m.check_utc(t);
        m.check_stamp(libc_stamp(t));
        int64_t offset = libc_offset(t);
        if (day > FIRST_DAY && offset != libc_offset(previous)) {
            time_t low = previous, high = t;  // the change is in (low, high]
            while (high - low > 1) {
                time_t mid = low + (high - low) / 2;
                (libc_offset(mid) == offset ? high : low) = mid;
            }
            int64_t before = libc_offset(low);
            for (int64_t step = -12; step <= 12; step++) {
                m.check_utc(high + step * 900);
                m.check_stamp(local_stamp(high + before + step * 900));
            }
            m.check_utc(high - 2);
        }
        previous = t;
    }
    return m.lines;
}

TEST(ZoneTime, AgreesWithTheCLibrary) {
    harness::TempDir dir;
    // The Berlin file cut down to its version 1 block: 32-bit times, no footer.
    std::string berlin = harness::read_file("/usr/share/zoneinfo/Europe/Berlin");
    auto count = [&](int at) {
        return (uint32_t)(uint8_t)berlin[at] << 24 | (uint32_t)(uint8_t)berlin[at + 1] << 16 |
               (uint32_t)(uint8_t)berlin[at + 2] << 8 | (uint8_t)berlin[at + 3];
    };
    size_t v1_size = 44 + count(32) * 5 + count(36) * 6 + count(40) + count(28) * 8 + count(24) + count(20);
    std::string v1 = berlin.substr(0, v1_size);
    v1[4] = 0;
    harness::write_file(dir / "berlin-v1", v1);
    // A version 2 file without transitions: its one type holds at every
    // time, as in the C library, not its footer rule.
    std::string block = "TZif2" + std::string(15, '\0');
    for (int c : {0, 0, 0, 0, 1, 4}) block += std::string(3, '\0') + (char)c;
    block += std::string("\xFF\xFF\xB9\xB0\0\0EST", 10);
    harness::write_file(dir / "rule-only", block + block + "\nEST5EDT,M3.2.0,M11.1.0\n");

    const std::string zones[] = {
        "Europe/Berlin",       // northern daylight saving
        "Asia/Tokyo",          // none since 1951
        "Australia/Sydney",    // southern hemisphere
        "Asia/Kolkata",        // half-hour offset
        "Australia/Adelaide",  // half-hour offset with southern daylight saving
        "America/New_York",    // rules changed in 2007
        "Australia/Lord_Howe", // half-hour daylight saving shift
        "America/Nuuk",        // footer changes at -1:00 and 0:00
        ":Europe/London",
        "/usr/share/zoneinfo/America/Sao_Paulo",
        dir / "berlin-v1",
        dir / "rule-only",
        "<+0530>-5:30",
        "EST5EDT,M3.2.0,M11.1.0",
        "AAA-2BBB-3,J60/3,300/1:30",  // Julian and zero-based days
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "",                    // UTC
        "/no/such/zone",       // UTC
    };
    for (const std::string &tz : zones) {
        std::vector<std::string> lines = compare_zone(tz);
        std::string text;
        for (const std::string &line : lines) text += "\n  " + line;
        EXPECT_TRUE(lines.empty()) << "TZ=" << tz << text;
    }
    unsetenv("TZ");
    tzset();
}

// Without change dates a rule follows the US dates (the C library takes
// them, with their history, from a posixrules file instead).
TEST(ZoneTime, RuleWithoutDatesTakesTheUsDates) {
    // Around 2021-03-14 01:00 UTC and 2021-11-07 00:00 UTC.
    const int64_t instants[] = {1615683600 - 1, 1615683600, 1636243200 - 1, 1636243200};
    std::vector<int32_t> offsets;
    zone_load("CET-1CEST,M3.2.0,M11.1.0");
    for (int64_t t : instants) offsets.push_back(zone_offset(t));
    EXPECT_EQ(offsets, (std::vector<int32_t>{3600, 7200, 7200, 3600}));
    zone_load("CET-1CEST");
    for (size_t i = 0; i < offsets.size(); i++) EXPECT_EQ(zone_offset(instants[i]), offsets[i]) << i;
}

// Numbers too long for any rule neither overflow nor end the parse early:
// the rule still loads and gives some offset (the sanitizer build checks
// that no arithmetic overflows on the way).
TEST(ZoneTime, AbsurdRuleNumbersDoNotOverflow) {
    const std::string digits(40, '9');
    zone_load(("ABC" + digits + "DEF" + digits + ",M" + digits + "." + digits + "." + digits + "/" + digits +
               ",J" + digits + "/-" + digits)
                  .c_str());
    for (int64_t t : {int64_t(0), int64_t(1615683600), int64_t(4354819199)}) {
        int32_t offset = zone_offset(t);
        EXPECT_LE(offset, 100000 * 3600) << t;
        EXPECT_GE(offset, -100000 * 3600) << t;
    }
    zone_load("UTC0");
}

// A zone file whose counts do not fit its bytes is no zone file: the zone
// is UTC. The intact file's one type (EST) holds at every time.
TEST(ZoneTime, RefusesDamagedZoneFiles) {
    auto word = [](uint32_t v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    // A version 1 block: the counts of UT and standard flags, leap seconds,
    // transitions, types and name bytes, then the data.
    auto zone = [&](const std::vector<uint32_t> &counts, const std::string &data) {
        std::string file = "TZif" + std::string(16, '\0');
        for (uint32_t c : counts) file += word(c);
        return file + data;
    };
    const std::string est_type("\xFF\xFF\xB9\xB0\0\0", 6), est("EST", 4), one_change = word(0) + std::string(1, '\0');
    struct Case {
        const char *what;
        std::string file;
        int32_t offset;
    } cases[] = {
        {"intact", zone({0, 0, 0, 0, 1, 4}, est_type + est), -18000},
        {"intact with a change", zone({0, 0, 0, 1, 1, 4}, one_change + est_type + est), -18000},
        {"no types", zone({0, 0, 0, 0, 0, 4}, est), 0},
        {"a change to a type not there", zone({0, 0, 0, 1, 1, 4}, word(0) + "\x01" + est_type + est), 0},
        {"data cut short", zone({0, 0, 0, 0, 1, 4}, est_type), 0},
        {"header cut short", zone({0, 0, 0, 0}, ""), 0},
        // Counts whose sizes wrap around 32 bits to a few bytes.
        {"transitions beyond the file", zone({0, 0, 0, 0x33333334, 1, 0}, est_type + est), 0},
        {"leap seconds beyond the file", zone({0, 0, 0x24924925, 0, 1, 0}, est_type + est), 0},
        {"types beyond the file", zone({0, 0, 0, 0, 0xFFFFFFFF, 4}, est_type + est), 0},
    };
    harness::TempDir dir;
    for (const Case &c : cases) {
        harness::write_file(dir / "zone", c.file);
        zone_load((dir / "zone").c_str());
        EXPECT_EQ(zone_offset(1615683600), c.offset) << c.what;
    }
    zone_load("UTC0");
}

TEST(ZoneTime, ClampsAndCarriesOver) {
    setenv("TZ", "UTC0", 1);
    tzset();
    zone_load("UTC0");
    EXPECT_EQ(dos_stamp_from_utc(0), 0x00210000u);             // before 1980
    EXPECT_EQ(dos_stamp_from_utc(315532799), 0x00210000u);
    EXPECT_EQ(dos_stamp_from_utc(315532800), 0x00210000u);     // 1980-01-01 00:00:00
    EXPECT_EQ(dos_stamp_from_utc(4354819199), 0xFF9FBF7Du);    // 2107-12-31 23:59:59
    EXPECT_EQ(dos_stamp_from_utc(4354819200), 0xFF9FBF7Du);    // 2108: the latest stamp
    EXPECT_EQ(dos_stamp_from_utc(INT64_MAX), 0xFF9FBF7Du);
    // Month 0 is December before, month 13 January after; day 0 the day before.
    const uint32_t fields[] = {0x00010000, 0x01A10000, 0x00200000, 0x0021BFBF};
    for (uint32_t stamp : fields) EXPECT_EQ(utc_from_dos_stamp(stamp), libc_utc(stamp)) << std::hex << stamp;
}

}  // namespace
