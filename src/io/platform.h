// platform.h -- what differs between the systems the library builds on,
// each answered by one small function.  The build's checks
// (cmake/Platform.cmake) write kt_config.h, which says which form applies.
#ifndef KT_IO_PLATFORM_H
#define KT_IO_PLATFORM_H

#include <sys/stat.h>

#include <ctime>

#include "kt_config.h"

// The modification time of a status record, to the nanosecond where the
// system keeps it (st_mtim, or st_mtimespec on macOS).
static inline struct timespec stat_mtime(const struct stat &st)
{
#if KT_HAVE_ST_MTIM
    return st.st_mtim;
#elif KT_HAVE_ST_MTIMESPEC
    return st.st_mtimespec;
#else
    struct timespec t = {st.st_mtime, 0};
    return t;
#endif
}

#if KT_HAVE_TM_GMTOFF
// The standard time's offset west of UTC from tm_gmtoff: that of January
// or July of the year of `near`, whichever is outside daylight saving time
// (January when both are, as in a zone that never leaves it).
static inline long zone_west_from_gmtoff(time_t near)
{
    struct tm local;
    if (localtime_r(&near, &local) == nullptr)
        return 0;
    long west = 0;  // of January, the fallback
    static const int months[2] = {0, 6};  // January, July
    for (int month : months) {
        struct tm probe = {};
        probe.tm_year = local.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 1;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        time_t at = mktime(&probe);
        struct tm seen;
        if (at == static_cast<time_t>(-1) || localtime_r(&at, &seen) == nullptr)
            continue;
        if (month == 0)
            west = -seen.tm_gmtoff;
        if (seen.tm_isdst <= 0)
            return -seen.tm_gmtoff;
    }
    return west;
}
#endif

// The local zone's standard offset, seconds west of UTC, once tzset() has
// run: the C library's `timezone` where it has that variable (on FreeBSD
// and macOS `timezone` is a function), else from tm_gmtoff.
static inline long zone_standard_west(time_t near)
{
#if KT_HAVE_TIMEZONE_VARIABLE
    (void)near;
    return timezone;
#else
    return zone_west_from_gmtoff(near);
#endif
}

#endif
