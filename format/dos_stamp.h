// DOS stamps, the format's time stamps: local time in 32 bits, the date in
// the high half (years from 1980 in 7 bits, month 4, day 5), the time in the
// low half (hours 5, minutes 6, seconds halved 5). One definition for the
// hosts that read and set file times and for the producing side.
#ifndef ZUPSFX_FORMAT_DOS_STAMP_H
#define ZUPSFX_FORMAT_DOS_STAMP_H

#include <stdint.h>

enum : uint32_t {
    DOS_STAMP_EARLIEST = 0x00210000,   // 1980-01-01 00:00:00
    DOS_STAMP_LATEST = 0xFF9FBF7D      // 2107-12-31 23:59:58
};

// A broken-down local time: the full year, month 1 to 12, day 1 to 31.
struct DosTime {
    int year, month, day, hour, minute, second;
};

// The stamp of a time; before 1980 the earliest stamp, after 2107 the latest.
// Odd seconds are rounded down.
inline uint32_t dos_stamp_pack(const DosTime &t) {
    if (t.year < 1980) return DOS_STAMP_EARLIEST;
    if (t.year > 2107) return DOS_STAMP_LATEST;
    return (uint32_t)(t.year - 1980) << 25 | (uint32_t)t.month << 21 | (uint32_t)t.day << 16 |
           (uint32_t)t.hour << 11 | (uint32_t)t.minute << 5 | (uint32_t)t.second / 2;
}

// The fields of a stamp as stored: a month, day, hour or minute out of its
// range is returned as it stands (callers carry it over as mktime does).
inline DosTime dos_stamp_unpack(uint32_t stamp) {
    return DosTime{(int)(stamp >> 25) + 1980, (int)(stamp >> 21 & 15), (int)(stamp >> 16 & 31),
                   (int)(stamp >> 11 & 31),   (int)(stamp >> 5 & 63),  (int)(stamp & 31) * 2};
}

#endif
