// test_timestamps.cpp -- MS-DOS date and time words, the newer-file test,
// and the time given to an extracted file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "api/entry.h"
#include "directory/headers.h"
#include "extract/timestamps.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::dos_date;
using kt_test::dos_time;
using kt_test::TempDir;
using kt_test::write_file;

namespace {

void set_zone(const char *tz)
{
    // localtime_r need not look at TZ by itself, so tzset makes the change take effect. The zone
    // is process-wide and outlasts the test, which is why each test or fixture here sets its own.
    setenv("TZ", tz, 1);
    tzset();
}

// Expected instants are 64-bit whatever time_t is, so that an expected
// value cannot overflow the way a 32-bit result would.
constexpr int64_t DAY = 86400;

// Days from 1970-01-01 to a proleptic Gregorian date: the civil-day count
// of years of 400 starting in March, independent of the conversion tested.
int64_t days_from_civil(int64_t y, int m, int d)
{
    // January and February count as the last months of the year before, which puts the leap day at
    // the end of the counted year. 2000-03-01 gives era 5 and day 0 of it: 5 * 146097 - 719468 =
    // 11017, the value in the table below.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: -1
    // becomes -400 / 400 = -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;                          // 0 to 399
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: April
    // 155 / 5 = 31, May 308 / 5 = 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // 0 to 365
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // 0 to 146096
    return era * 146097 + doe - 719468;
}

TEST(DosTime, CalendarInUtc)
{
    set_zone("UTC0");
    const struct {
        const char *name;
        unsigned date, time;
        // Seconds since 1970. Fields out of range carry over: day 0 of February is 31 January, 30
        // days after 1980-01-01, and 01:60 is 02:00, or 7200 s.
        int64_t expected;
    } rows[] = {
        {"1980-01-01 00:00:00", 0x0021, 0, 315532800},
        {"2000-03-01, after the leap day", dos_date(2000, 3, 1), 0, 11017 * DAY},
        {"2000-02-29", dos_date(2000, 2, 29), 0, 11016 * DAY},
        {"2038-01-19 03:14:08, past 32 bits", dos_date(2038, 1, 19), dos_time(3, 14, 8),
         INT64_C(2147483648)},
        {"2050-06-01", dos_date(2050, 6, 1), 0, 29371 * DAY},
        {"2100-03-01, no leap day in 2100", dos_date(2100, 3, 1), 0, 47541 * DAY},
        {"2101-01-01", dos_date(2101, 1, 1), 0, 47847 * DAY},
        {"2107-12-31, the last day", dos_date(2107, 12, 31), 0, (47847 + 6 * 365 + 1 + 364) * DAY},
        {"seconds field 29 is 58 s", 0x0021, 29, 315532800 + 58},
        {"23:59:58", 0x0021, dos_time(23, 59, 58), 315532800 + 86398},
        {"day 0 is the day before", (0 << 9) | (2 << 5) | 0, 0, 315532800 + 30 * DAY},
        {"minute 60 runs into the next hour", 0x0021, (1 << 11) | (60 << 5), 315532800 + 7200},
        {"2024-07-15 12:34:56", dos_date(2024, 7, 15), dos_time(12, 34, 56), 1721046896},
    };
    for (const auto &r : rows)
        EXPECT_EQ(static_cast<int64_t>(dos_to_unix_time(r.date, r.time)), r.expected) << r.name;
}

TEST(DosTime, EveryValidDateAgreesWithTheCivilCalendar)
{
    static_assert(sizeof(time_t) == 8, "the build uses 64-bit time");
    set_zone("UTC0");
    // February has 29 here; the loop skips that day in common years.
    static constexpr int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int wrong = 0;
    for (int y = 1980; y <= 2107; y++)
        for (int m = 1; m <= 12; m++)
            for (int d = 1; d <= month_days[m - 1]; d++) {
                bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
                if (m == 2 && d == 29 && !leap)
                    continue;
                // 23:59:58 is the last time of day the two-second field can hold, so a slip of
                // even two seconds forward would land on the next day.
                int64_t expected = days_from_civil(y, m, d) * DAY + 23 * 3600 + 59 * 60 + 58;
                int64_t got = dos_to_unix_time(dos_date(y, m, d), dos_time(23, 59, 58));
                // The count rises only on a mismatch, and only the first five are printed; the
                // check after the loops fails on the total.
                if (got != expected && wrong++ < 5)
                    ADD_FAILURE() << y << "-" << m << "-" << d << ": " << got << ", not "
                                  << expected;
            }
    EXPECT_EQ(wrong, 0);
}

TEST(DosTime, MonthsOutsideTheTableStayWithinTheYear)
{
    set_zone("UTC0");
    // The month field is four bits wide, so these are the values left over besides 1 to 12.
    for (unsigned m : {0u, 13u, 14u, 15u}) {
        int64_t t = dos_to_unix_time((m << 5) | 1, 0);
        EXPECT_GE(t, 315532800) << "month " << m;
        // 1980 is a leap year, hence 366 days.
        EXPECT_LT(t, 315532800 + 366 * DAY) << "month " << m;
    }
}

TEST(DosTime, LocalZoneAndDaylightSavingTime)
{
    // A POSIX rule gives the offset west of UTC as positive and needs no zone database: daylight
    // time runs from the second Sunday of March to the first Sunday of November.
    set_zone("EST5EDT,M3.2.0,M11.1.0");
    // Winter: standard time, five hours west.
    EXPECT_EQ(dos_to_unix_time(0x0021, 0), 315532800 + 5 * 3600);
    // Summer: daylight saving time, four hours west.
    EXPECT_EQ(dos_to_unix_time(dos_date(2024, 7, 15), dos_time(12, 34, 56)),
              1721046896 + 4 * 3600);
    // The result is the instant whose local time is the entry's.
    time_t t = dos_to_unix_time(dos_date(2024, 7, 15), dos_time(12, 34, 56));
    struct tm local;
    localtime_r(&t, &local);
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_EQ(local.tm_min, 34);
    EXPECT_EQ(local.tm_sec, 56);
}

struct Newer : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        set_zone("UTC0");
        lrec.last_mod_date = dos_date(2020, 6, 1);
        lrec.last_mod_time = dos_time(10, 0, 18);
    }
    // The expected time comes from the conversion that the DosTime tests check on its own, so
    // these tests depend on it only as a reference point.
    time_t entry() { return dos_to_unix_time(lrec.last_mod_date, lrec.last_mod_time); }
};

void set_mtime(const char *path, time_t t)
{
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    // Without AT_SYMLINK_NOFOLLOW the time would go to a link's target, and the call would fail on
    // a dangling link. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(Newer, ComparesOnTheTwoSecondGrid)
{
    write_file("f", "x");
    const struct {
        const char *name;
        time_t offset;  // of the file's time from the entry's
        int expected;
    } rows[] = {
        {"same time counts as newer", 0, 1},
        {"odd second before rounds up to it", -1, 1},
        {"two seconds before is older", -2, 0},
        {"later", 100, 1},
        {"much older", -86400, 0},
    };
    for (const auto &r : rows) {
        set_mtime("f", entry() + r.offset);
        // The entry's time is 10:00:18. A file at 10:00:17 rounds up to 18 and counts as newer;
        // one at 10:00:16 is already even and stays older.
        EXPECT_EQ(check_for_newer("f"), r.expected) << r.name;
    }
    EXPECT_EQ(check_for_newer("missing"), -1);
}

TEST_F(Newer, ALinkIsJudgedByItsOwnTime)
{
    write_file("target", "x");
    set_mtime("target", entry() + 1000);
    symlink("target", "link");
    set_mtime("link", entry() - 1000);
    // The target is newer than the entry and the link older, so following the link would give 1.
    EXPECT_EQ(check_for_newer("link"), 0);
    symlink("nowhere", "dangling");
    set_mtime("dangling", entry() + 1000);
    EXPECT_EQ(check_for_newer("dangling"), 1) << "a dangling link exists";
}

struct SetTime : Newer {};

TEST_F(SetTime, FileGetsTheEntrysTimeAndIsClosed)
{
    strcpy(filename, "out.txt");
    outfd = open(filename, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GT(outfd, 0);
    // Kept so that the closing can be checked whatever the call leaves in outfd.
    const int fd = outfd;
    cflag = 0;
    auto c = capture([] {
        set_file_time_and_close();
        return 0;
    });
    EXPECT_EQ(c.err, "");
    struct stat st;
    ASSERT_EQ(stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_mtime, entry());
    EXPECT_EQ(st.st_atime, entry());
    // F_GETFD fails on a number that is no longer an open descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

TEST_F(SetTime, StandardOutputIsOnlyClosed)
{
    write_file("out.txt", "x");
    set_mtime("out.txt", 1000000000);
    strcpy(filename, "out.txt");
    // A duplicate, so that closing it leaves the test program's own standard output open.
    outfd = dup(1);
    const int fd = outfd;
    cflag = 1;
    set_file_time_and_close();
    // cflag is global, so it is put back for the tests that follow.
    cflag = 0;
    struct stat st;
    ASSERT_EQ(stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// The time goes to the file that was written, even when something put a
// link at its name meanwhile: the link's target keeps its time.
TEST_F(SetTime, ALinkPutAtTheNameIsNotFollowed)
{
    write_file("victim", "x");
    set_mtime("victim", 1000000000);
    strcpy(filename, "out.txt");
    outfd = open(filename, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The open descriptor stays with the file through the rename, so outfd now refers to
    // written.txt while filename leads to the link.
    rename("out.txt", "written.txt");
    symlink("victim", "out.txt");
    cflag = 0;
    set_file_time_and_close();
    struct stat st;
    ASSERT_EQ(stat("victim", &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(stat("written.txt", &st), 0);
    EXPECT_EQ(st.st_mtime, entry());
}

TEST_F(SetTime, FailureIsReported)
{
    strcpy(filename, "gone.txt");
    // Neither way to the file is open: the descriptor is invalid and no gone.txt was created.
    outfd = -1;
    cflag = 0;
    auto c = capture([] {
        set_file_time_and_close();
        return 0;
    });
    EXPECT_EQ(c.err, "error:  can't set the time for gone.txt\n");
    EXPECT_EQ(c.out, "");
}

}  // namespace
