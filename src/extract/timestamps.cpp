// timestamps.cpp -- MS-DOS date and time words, the member's exact times,
// the newer-file test of the overwrite decision, and giving extracted
// files, links and folders their entry's times.
//
// Format notes: the date word packs (year - 1980) << 9 | month << 5 | day,
// the time word hour << 11 | minute << 5 | seconds / 2, both in the local
// time of the machine that made the entry, so the resolution is two
// seconds.  Fields are not validated: a day of 0 is the last day of the
// month before, a minute of 60 runs into the next hour.
#include "extract/timestamps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/run_state.h"
#include "directory/headers.h"
#include "extract/mapname.h"
#include "io/output.h"
#include "io/platform.h"
#include "io/visible.h"
#include "io/messages.h"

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
    t += zone_standard_west(t);
    struct tm local;  // the instant in local time, for its DST flag
    if (localtime_r(&t, &local) && local.tm_isdst > 0)
        t -= 3600;
    return t;
}

// ---- the member's times ----
// Exact times come from the extra field in UTC: no zone enters them.  The
// MS-DOS time is the fallback, read in the local zone as above.
static EntryTimes member_times;  // exact times of the member being extracted

void set_member_times(const EntryTimes &times)
{
    member_times = times;
}

void clear_member_times(void)
{
    member_times = EntryTimes{};
}

// Whether the exact time fits the system's time type (32 bits on some).
static bool usable(const ExactTime &t)
{
    return t.source != TIME_NONE && (int64_t)(time_t)t.seconds == t.seconds;
}

// The member's access and modification times, for utimensat.
static void member_timespecs(struct timespec times[2])
{
    if (usable(member_times.modified)) {
        times[1].tv_sec = (time_t)member_times.modified.seconds;
        times[1].tv_nsec = (long)member_times.modified.nanoseconds;
    } else {
        times[1].tv_sec = dos_to_unix_time(lrec.last_mod_date, lrec.last_mod_time);
        times[1].tv_nsec = 0;
    }
    if (usable(member_times.accessed)) {
        times[0].tv_sec = (time_t)member_times.accessed.seconds;
        times[0].tv_nsec = (long)member_times.accessed.nanoseconds;
    } else {
        times[0] = times[1];
    }
}

// -1 path's status cannot be queried (as a rule: nothing there); 1 the
// existing file is as new as the member or newer; 0 it is older.  The
// status is that of the name itself, not of a link's target: a link is
// what extraction would replace.  An exact time is compared at its own
// precision (whole seconds, or the 100 ns of NTFS); the MS-DOS time at its
// two seconds, the file's time rounded up to that grid.
int check_for_newer(const char *path)
{
    const char *leaf = path;  // the name in the folder name mapping opened
    int dirfd = AT_FDCWD;     // that folder, when path is the path it mapped
    if (path == filename)
        dirfd = output_place(&leaf);
    if (fstatat(dirfd, leaf, &statbuf, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const ExactTime &t = member_times.modified;
    if (usable(t)) {
        int64_t file_seconds = stat_mtime(statbuf).tv_sec;  // the existing file's time
        if (file_seconds != t.seconds || t.source != TIME_NTFS)
            return file_seconds >= t.seconds ? 1 : 0;
        return int64_t(stat_mtime(statbuf).tv_nsec) / 100 >= int64_t(t.nanoseconds) / 100 ? 1 : 0;
    }
    time_t existing = statbuf.st_mtime;  // rounded up to the two-second grid
    if (existing & 1)
        existing++;
    return existing >= dos_to_unix_time(lrec.last_mod_date, lrec.last_mod_time) ? 1 : 0;
}

static void report_time_failure(const char *path)
{
    say(MSG_ERR, KT_MSG_ERROR, "error:  can't set the time for %s\n", visible_text(path));
}

// Closes outfd and, unless the output went to standard output, gives the
// file the member's times (access and modification).  The times are set
// through the descriptor before it is closed, so a link put at the name in
// the meantime is never followed; a failure is reported and does not change
// the member's result.
void set_file_time_and_close(void)
{
    if (cflag) {
        close_output();
        return;
    }
    struct timespec times[2];  // access, modification
    member_timespecs(times);
    int r = futimens(outfd, times);
    close_output();
    if (r != 0)
        report_time_failure(filename);
}

// The link is reached through the folder name mapping opened for it, when
// path is the path it mapped.
void set_link_time(const char *path)
{
    struct timespec times[2];  // access, modification
    member_timespecs(times);
    const char *leaf = path;  // the link's name in its folder
    int dirfd = AT_FDCWD;     // that folder
    if (path == filename)
        dirfd = output_place(&leaf);
    if (utimensat(dirfd, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
        report_time_failure(path);
}

// ---- folder times ----
struct FolderTime {
    size_t path;              // offset of its path in folder_paths
    unsigned depth;           // separators in the path: deeper folders go first
    struct timespec times[2]; // access, modification
};

static FolderTime *folders = nullptr;  // the folders remembered in this walk
static size_t folder_count = 0;
static size_t folder_room = 0;         // records allocated
static char *folder_paths = nullptr;   // their paths, each ending in a zero byte
static size_t paths_used = 0;
static size_t paths_room = 0;

// Sets a folder's times, on the folder itself, its path resolved afresh
// from the extraction folder (a link put in its place, or on the path to
// it, is not followed).  A folder removed since is no failure of this call.
static void stamp_folder(const char *path, const struct timespec times[2])
{
    if (set_time_beneath(path, times) != 0 && errno != ENOENT)
        report_time_failure(path);
}

// Grows *block to hold `need` units of `unit` bytes, doubling; false when
// that passes FOLDER_MEMORY or no memory is left.
static bool grow(void **block, size_t *room, size_t need, size_t unit)
{
    if (need <= *room)
        return true;
    size_t want = *room ? *room : 256;
    while (want < need)
        want *= 2;
    if (want * unit > FOLDER_MEMORY)
        return false;
    void *p = realloc(*block, want * unit);
    if (!p)
        return false;
    *block = p;
    *room = want;
    return true;
}

void remember_folder(const char *path)
{
    size_t len = strlen(path);  // without the trailing '/'
    while (len > 1 && path[len - 1] == '/')
        len--;
    struct timespec times[2];
    member_timespecs(times);
    void *records = folders, *paths = folder_paths;
    bool kept = grow(&records, &folder_room, folder_count + 1, sizeof(FolderTime));
    folders = static_cast<FolderTime *>(records);
    kept = kept && grow(&paths, &paths_room, paths_used + len + 1, 1);
    folder_paths = static_cast<char *>(paths);
    if (!kept) {
        char one[4096 + 1];  // the path alone, without the '/'
        if (len < sizeof one) {
            memcpy(one, path, len);
            one[len] = '\0';
            stamp_folder(one, times);
        }
        return;
    }
    FolderTime &f = folders[folder_count++];
    f.path = paths_used;
    f.depth = 0;
    for (size_t i = 0; i < len; i++)
        f.depth += path[i] == '/';
    f.times[0] = times[0];
    f.times[1] = times[1];
    memcpy(folder_paths + paths_used, path, len);
    folder_paths[paths_used + len] = '\0';
    paths_used += len + 1;
}

// Deeper first; of one depth, the later one first.
static int deeper_first(const void *a, const void *b)
{
    const FolderTime *x = static_cast<const FolderTime *>(a);
    const FolderTime *y = static_cast<const FolderTime *>(b);
    if (x->depth != y->depth)
        return x->depth > y->depth ? -1 : 1;
    return x->path > y->path ? -1 : x->path < y->path ? 1 : 0;
}

void stamp_folders(void)
{
    if (folder_count > 1)
        qsort(folders, folder_count, sizeof *folders, deeper_first);
    for (size_t i = 0; i < folder_count; i++)
        stamp_folder(folder_paths + folders[i].path, folders[i].times);
    forget_folders();
}

void forget_folders(void)
{
    free(folders);
    free(folder_paths);
    folders = nullptr;
    folder_paths = nullptr;
    folder_count = folder_room = paths_used = paths_room = 0;
}
