// timestamps.cpp -- MS-DOS date and time words, the newer-file test of the
// overwrite decision, and giving an extracted file its entry's time.
//
// Format notes: the date word packs (year - 1980) << 9 | month << 5 | day,
// the time word hour << 11 | minute << 5 | seconds / 2, both in the local
// time of the machine that made the entry, so the resolution is two
// seconds.  Fields are not validated: a day of 0 is the last day of the
// month before, a minute of 60 runs into the next hour.
#include "extract/timestamps.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/headers.h"
#include "io/output.h"
#include "io/visible.h"

// Every MS-DOS date (1980 to 2107) is an instant after 2038: the build asks
// for 64-bit time on 32-bit systems.
static_assert(sizeof(time_t) == 8, "64-bit time_t (_TIME_BITS=64)");

// Days before each month of a common year, indexed by month - 1.
static constexpr int16_t days_before_month[12] = {
    0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334,
};

// The years the date word can hold are 1980 to 2107, in which the Gregorian
// rule reduces to: divisible by 4, except 2100.
static bool leap_year(int year)
{
    return year % 4 == 0 && year != 2100;
}

static bool zone_held = false;   // inside a walk (process_zipfile): refresh the zone once
static bool zone_fresh = false;  // the zone was refreshed since hold_time_zone

void hold_time_zone(bool on)
{
    zone_held = on;
    zone_fresh = false;
}

// The packed local date and time as a system time.
time_t dos_to_unix_time(unsigned date, unsigned time)
{
    int y = (date >> 9) & 0x7F;   // year - 1980
    int m = (date >> 5) & 0x0F;   // month, 1 to 12
    int d = date & 0x1F;          // day of the month
    int h = (time >> 11) & 0x1F;  // hour
    int n = (time >> 5) & 0x3F;   // minute
    int s2 = time & 0x1F;         // seconds / 2

    // Days from 1970-01-01 to the first day of the entry's year: the leap
    // years 1972 to 1979 + y, less 2100 once it has passed.
    int64_t days = 365 * (y + 10) + (y + 1979) / 4 - 492;
    if (1980 + y > 2100)
        days--;
    // Months 0 and 13 to 15 have no table entry: they count as January.
    if (m >= 1 && m <= 12)
        days += days_before_month[m - 1];
    days += d - 1;
    if (m >= 3 && leap_year(1980 + y))
        days++;

    time_t t = static_cast<time_t>(days) * 86400 + h * 3600 + n * 60 + s2 * 2;

    // The count took the local time as UTC: add the zone's standard offset
    // west of UTC, and an hour less where daylight saving time applies then.
    // The zone is refreshed for every conversion, except that inside one
    // walk over an archive once is enough (the refresh reads the zone
    // file's status each time, which would cost a system call per member).
    if (!(zone_held && zone_fresh)) {
        tzset();
        zone_fresh = true;
    }
    t += timezone;
    struct tm local;  // the instant in local time, for its DST flag
    if (localtime_r(&t, &local) && local.tm_isdst > 0)
        t -= 3600;
    return t;
}

// -1 path's status cannot be queried (as a rule: nothing there); 1 the
// existing file is as new as lrec's entry or newer; 0 it is older.  The
// status is that of the name itself, not of a link's target: a link is
// what extraction would replace.
int check_for_newer(const char *path)
{
    if (lstat(path, &statbuf) != 0)
        return -1;
    time_t existing = statbuf.st_mtime;  // rounded up to the two-second grid
    if (existing & 1)
        existing++;
    return existing >= dos_to_unix_time(lrec.last_mod_date, lrec.last_mod_time) ? 1 : 0;
}

// Closes outfd and, unless the output went to standard output, gives the
// file the entry's time (access and modification).  The times are set
// through the descriptor before it is closed, so a link put at the name in
// the meantime is never followed; a failure is reported and does not change
// the member's result.
void set_file_time_and_close(void)
{
    if (cflag) {
        close_output();
        return;
    }
    time_t t = dos_to_unix_time(lrec.last_mod_date, lrec.last_mod_time);
    struct timespec times[2] = {{t, 0}, {t, 0}};  // access, modification
    int r = futimens(outfd, times);
    close_output();
    if (r != 0)
        fprintf(stderr, "error:  can't set the time for %s\n", visible_text(filename));
}
