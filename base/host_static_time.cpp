// Zone rules and DOS stamp conversions for the static host. A TZif file
// (versions 1 to 4) is kept as read and searched in place; its footer rule,
// or a TZ rule string, covers the dates past its table.
#include "base/host_static_time.h"

#include "base/host.h"
#include "base/print.h"
#include "base/run_state.h"
#include "base/text.h"
#include "format/dos_stamp.h"

enum { ZONE_FILE_SIZE = 65536, DAY = 86400 };

// A rule's change date: 'J' day 1..365 without Feb 29, 'D' day 0..365,
// 'M' month.week.weekday (week 5: the last); time in local seconds.
struct RuleDate {
    char kind;
    int month, week, day;
    int32_t time;
};

struct ZoneRule {
    int32_t std_offset, dst_offset;  // seconds east of UTC
    bool has_dst;
    RuleDate start, end;
};

// The transitions of a zone file. Past the last one its footer rule holds
// (a file without transitions keeps its first type, as the C library
// does); without a file, the rule (UTC when it is empty).
struct ZoneTable {
    const uint8_t *times, *indices, *types;
    uint32_t count;
    int time_size;   // 4 for version 1 data, 8 otherwise
    bool has_rule;
};

static uint8_t zone_file[ZONE_FILE_SIZE + 1];
static ZoneTable table;
static ZoneRule rule;

static int leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month past 12 counts as the same month of a year after (13 is
// January), month 0 as December: rule dates may carry any number.
static int month_length(int year, int month) {
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int index = (month + 11) % 12;
    return days[index] + (index == 1 && leap(year));
}

// Days since 1970-01-01 of a date from 1970 on; month 1..13 (13 is January
// of the next year), day 0 the last of the month before. Counted year by
// year: the dates here lie between 1970 and 2242.
static int32_t days_from_civil(int year, int month, int day) {
    int32_t days = day - 1;
    for (int y = 1970; y < year; y++) days += 365 + leap(y);
    for (int m = 1; m < month; m++) days += month_length(year, m);
    return days;
}

struct Civil {
    int year, month, day;
};

static Civil civil_from_days(int32_t days) {
    Civil date = {1970, 1, 1};
    while (days >= 365 + leap(date.year)) days -= 365 + leap(date.year++);
    while (days >= month_length(date.year, date.month)) days -= month_length(date.year, date.month++);
    date.day += (int)days;
    return date;
}

// Whole days since 1970 of a time, its second of the day in *second. A time
// before 1970 counts as 1970's first second: its year is all that the
// callers then use.
static int32_t days_of(int64_t time, uint32_t *second) {
    return (int32_t)divide(time < 0 ? 0 : (uint64_t)time, DAY, second);
}

static int64_t rule_change(const RuleDate &date, int year, int32_t offset) {
    bool by_month = date.kind == 'M';
    int32_t day = days_from_civil(year, by_month ? date.month : 1, 1);
    if (by_month) {
        int in_month = (date.day - (int)((day + 4) % 7) + 7) % 7 + (date.week - 1) * 7;
        if (in_month >= month_length(year, date.month)) in_month -= 7;
        day += in_month;
    } else {
        day += date.day;
        if (date.kind == 'J' && (date.day < 60 || !leap(year))) day--;
    }
    return (int64_t)day * DAY + date.time - offset;
}

// The rule's offset at a UTC instant; the changes are those of the UTC year.
static int32_t rule_offset(int64_t utc) {
    if (!rule.has_dst) return rule.std_offset;
    uint32_t second;
    int year = civil_from_days(days_of(utc, &second)).year;
    int64_t start = rule_change(rule.start, year, rule.std_offset);
    int64_t end = rule_change(rule.end, year, rule.dst_offset);
    bool dst = start < end ? utc >= start && utc < end : utc < end || utc >= start;
    return dst ? rule.dst_offset : rule.std_offset;
}

static void skip(const char *&text, char c) {
    if (*text == c) text++;
}

// Stops growing at five digits, so that absurd rules cannot overflow.
static int parse_number(const char *&text) {
    int n = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        if (n < 10000) n = n * 10 + *text - '0';
    return n;
}

// [+-]h[:mm[:ss]] in seconds.
static int32_t parse_time(const char *&text) {
    int sign = *text == '-' ? -1 : 1;
    if (*text == '-' || *text == '+') text++;
    int32_t seconds = 0;
    for (int unit = 3600;; unit /= 60) {
        seconds += parse_number(text) * unit;
        if (unit == 1 || *text != ':') return sign * seconds;
        text++;
    }
}

static bool starts_time(const char *&text) {
    char c = *text;
    return (c >= '0' && c <= '9') || c == '+' || c == '-';
}

// A zone name: three letters or more, or any text in angle brackets.
static bool parse_name(const char *&text) {
    const char *start = text;
    if (*text == '<') {
        while (*text && *text++ != '>') {
        }
        return true;
    }
    while ((*text | 32) >= 'a' && (*text | 32) <= 'z') text++;
    return text - start >= 3;
}

static void parse_date(const char *&text, RuleDate &date) {
    date.kind = *text == 'M' || *text == 'J' ? *text++ : 'D';
    if (date.kind == 'M') {
        date.month = parse_number(text);
        skip(text, '.');
        date.week = parse_number(text);
        skip(text, '.');
    }
    date.day = parse_number(text);
    date.time = 7200;
    if (*text == '/') text++, date.time = parse_time(text);
}

// "std offset [dst [offset] [,start[/time],end[/time]]]"; without change
// dates a daylight saving zone follows the US rules.
static bool parse_rule(const char *text) {
    if (!parse_name(text)) return false;
    rule.std_offset = -parse_time(text);
    rule.dst_offset = rule.std_offset + 3600;
    rule.has_dst = parse_name(text);
    if (!rule.has_dst) return true;
    if (starts_time(text)) rule.dst_offset = -parse_time(text);
    if (*text != ',') text = ",M3.2.0,M11.1.0";
    text++;
    parse_date(text, rule.start);
    skip(text, ',');
    parse_date(text, rule.end);
    return true;
}

// Zone files store their numbers big-endian; the hosts are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the zone file readers swap bytes");

static uint32_t read_u32(const uint8_t *bytes) {
    uint32_t value;
    __builtin_memcpy(&value, bytes, 4);
    return __builtin_bswap32(value);
}

// A signed time or offset of 4 or 8 bytes.
static int64_t read_signed(const uint8_t *bytes, int size) {
    if (size == 4) return (int32_t)read_u32(bytes);
    uint64_t value;
    __builtin_memcpy(&value, bytes, 8);
    return (int64_t)__builtin_bswap64(value);
}

// A TZif file: the version 1 block, or for version 2 and later the second
// block with 64-bit times and its footer. Every count is checked against
// the bytes read.
static bool load_tzif(const char *path) {
    int handle = host_open_read(path);
    if (handle < 0) return false;
    long length = host_read(handle, zone_file, ZONE_FILE_SIZE);
    host_close(handle);
    if (length < 0) return false;
    zone_file[length] = 0;
    const uint8_t *block = zone_file, *end = zone_file + length;
    for (int size = 4;; size = 8) {
        if (end - block < 44 || read_u32(block) != 0x545A6966) return false;  // "TZif"
        // The counts of UT flags, standard flags, leap seconds, times, types and
        // name bytes; a byte each, and more for leap seconds, times and types.
        // None can exceed the file's size, so their sum stays small.
        uint32_t counts[6], data = 0;
        for (int i = 0; i < 6; i++) {
            counts[i] = read_u32(block + 20 + 4 * i);
            if (counts[i] > ZONE_FILE_SIZE) return false;
            data += counts[i];
        }
        uint32_t count = counts[3], types = counts[4];
        data += counts[2] * (size + 3) + count * size + types * 5;
        if (types == 0 || data > (uint32_t)(end - block - 44)) return false;
        const uint8_t *next = block + 44 + data;
        if (size == 4 && block[4] >= '2') {
            block = next;
            continue;
        }
        table.times = block + 44;
        table.indices = table.times + count * size;
        table.types = table.indices + count;
        for (uint32_t i = 0; i < count; i++)
            if (table.indices[i] >= types) return false;
        table.count = count;
        table.time_size = size;
        // At the file's end *next is the 0 behind the bytes read.
        table.has_rule = count && size == 8 && *next == '\n' && parse_rule((const char *)next + 1);
        return true;
    }
}

void zone_load(const char *tz) {
    static const char *const zone_folder = "/usr/share/zoneinfo/";
    static char path[512];
    table = {};
    table.has_rule = true;
    rule = {};
    const char *name = tz ? tz : "/etc/localtime";
    if (*name == ':') name++;
    if (!*name) return;
    if (*name != '/') {
        append_text(path, append_text(path, 0, sizeof path, zone_folder), sizeof path, name);
        name = path;
    }
    if (!load_tzif(name) && tz) parse_rule(tz);
}

int32_t zone_offset(int64_t utc) {
    uint32_t i = 0;
    while (i < table.count && read_signed(table.times + i * table.time_size, table.time_size) <= utc) i++;
    if (i == table.count && table.has_rule) return rule_offset(utc);
    return (int32_t)read_signed(table.types + 6 * (i ? table.indices[i - 1] : 0), 4);
}

int64_t zone_utc_from_local(int64_t local) {
    // The offset a day earlier is the one before any change near this time.
    int32_t before = zone_offset(local - DAY);
    int64_t utc = local - before;
    int32_t at = zone_offset(utc);
    if (at != before && zone_offset(local - at) == at) utc = local - at;
    return utc;
}

uint32_t dos_stamp_from_utc(int64_t utc) {
    if (utc < 0) utc = 0;
    if (utc > (int64_t)1 << 33) utc = (int64_t)1 << 33;
    int64_t local = utc + zone_offset(utc);
    uint32_t second;
    Civil date = civil_from_days(days_of(local, &second));
    int seconds = (int)second;
    return dos_stamp_pack(DosTime{date.year, date.month, date.day, seconds / 3600, seconds / 60 % 60, seconds % 60});
}

int64_t utc_from_dos_stamp(uint32_t stamp) {
    // Months from year 0: month 0 is December before, 13 January after.
    DosTime d = dos_stamp_unpack(stamp);
    int months = d.year * 12 + d.month - 1;
    int64_t local = (int64_t)days_from_civil(months / 12, months % 12 + 1, d.day) * DAY + d.hour * 3600 +
                    d.minute * 60 + d.second;
    return zone_utc_from_local(local);
}
