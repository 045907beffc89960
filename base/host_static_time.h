// Local time without a C library: the host's zone rules (a TZif file or a
// POSIX TZ rule string) and the conversions between UTC instants and DOS
// local stamps. Plain code over host.h, so the tests can build it against
// the POSIX host and compare it with the C library.
#ifndef ZUPSFX_DRIVER_HOST_STATIC_TIME_H
#define ZUPSFX_DRIVER_HOST_STATIC_TIME_H

#include <stdint.h>

// Loads the zone rules from TZ's value, or from /etc/localtime when tz is
// null. A name is looked up under /usr/share/zoneinfo, a value starting with
// '/' is a path (a leading ':' is dropped), anything that is no zone file is
// read as a POSIX rule string; UTC when nothing fits.
void zone_load(const char *tz);

// Seconds east of UTC of local time at a UTC instant.
int32_t zone_offset(int64_t utc);

// The UTC instant of a local time (seconds since 1970 counted as if local
// time were UTC). A time that is skipped or repeated by a change of offset
// takes the offset in effect before the change.
int64_t zone_utc_from_local(int64_t local);

// DOS stamps: time in the low 16 bits, date in the high 16 bits. Instants
// before 1980 local time give the earliest DOS date, instants after 2107 the
// latest. Out-of-range fields of a stamp carry over as in mktime.
uint32_t dos_stamp_from_utc(int64_t utc);
int64_t utc_from_dos_stamp(uint32_t stamp);

#endif
