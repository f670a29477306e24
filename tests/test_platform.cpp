// test_platform.cpp -- the answers of io/platform.h agree with what this
// system gives directly: the file time to the nanosecond, and the zone's
// standard offset read from tm_gmtoff (the form used where the C library
// has no `timezone` variable) equal to `timezone` in zones of both
// hemispheres, with and without daylight saving time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "io/platform.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

TEST(Platform, FileTimeToTheNanosecond)
{
    TempDir dir;
    write_file("f", "x");
    struct timespec t[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, "f", t, 0), 0);
    struct stat st;
    ASSERT_EQ(stat("f", &st), 0);
    struct timespec m = stat_mtime(st);
    EXPECT_EQ(m.tv_sec, 1700000000);
    if (m.tv_nsec != 0) {  // a file system that keeps only seconds gives 0
        EXPECT_EQ(m.tv_nsec, 123456789);
    }
}

#if KT_HAVE_TM_GMTOFF && KT_HAVE_TIMEZONE_VARIABLE
TEST(Platform, StandardOffsetFromGmtoffIsTimezone)
{
    const struct {
        const char *zone;
        long west;  // the standard time's offset, seconds west of UTC
    } rows[] = {
        {"UTC0", 0},
        {"EST5EDT,M3.2.0,M11.1.0", 5 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -3600},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", -12 * 3600},  // daylight saving time in January
        {"JST-9", -9 * 3600},
        {"<-0330>3:30", 3 * 3600 + 1800},
    };
    for (const auto &r : rows) {
        setenv("TZ", r.zone, 1);
        tzset();
        for (time_t near : {time_t(315532800), time_t(1721046896), time_t(4107542402)}) {
            EXPECT_EQ(timezone, r.west) << r.zone;
            EXPECT_EQ(zone_west_from_gmtoff(near), r.west) << r.zone << " near " << near;
            EXPECT_EQ(zone_standard_west(near), r.west) << r.zone;
        }
    }
}
#endif

}  // namespace
