// test_exact_times.cpp -- exact times from the extra field: the NTFS block
// (0x000a), the extended timestamp (0x5455) and the older Unix block
// (0x5855), read in UTC whatever the zone; given to files, folders (after
// their contents, deepest first) and links; compared by freshen and
// update.  Archives come from the builder (every form and damaged form)
// and from bsdtar, 7-Zip, Python's zipfile and jar where installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "api/entry.h"
#include "directory/fields.h"
#include "extract/timestamps.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

void set_zone(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

constexpr uint64_t NTFS_1970 = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
uint64_t ntfs(int64_t seconds, uint32_t ticks = 0)
{
    return NTFS_1970 + uint64_t(seconds) * 10000000u + ticks;
}

// NTFS block: reserved, then attribute tag 1 of `size` bytes (24 sound).
std::string ntfs_block(uint64_t m, uint64_t a, uint64_t c, uint16_t tag = 1, uint16_t size = 24)
{
    return extra_block(0x000a, le(0, 4) + le(tag, 2) + le(size, 2) + le(m, 8) + le(a, 8) + le(c, 8));
}
// Extended timestamp: flags, then the times given (as many as the caller wrote).
std::string ut_block(uint8_t flags, std::initializer_list<uint32_t> times)
{
    std::string d(1, char(flags));
    for (uint32_t t : times)
        d += le(t, 4);
    return extra_block(0x5455, d);
}
std::string ux_block(uint32_t a, uint32_t m, bool ids = false)
{
    return extra_block(0x5855, le(a, 4) + le(m, 4) + (ids ? le(1000, 2) + le(1000, 2) : ""));
}

constexpr int64_t T = 1520071201;  // 2018-03-03 10:00:01 UTC

TEST(ExactTimes, ExtraFieldForms)
{
    struct {
        const char *what;
        std::string extra;
        int64_t mtime;    // -1: none
        uint32_t mnsec;
        int64_t atime;    // -1: none
    } rows[] = {
        {"NTFS, 100 ns kept", ntfs_block(ntfs(T, 1234567), ntfs(T + 5), ntfs(T)), T, 123456700, T + 5},
        {"NTFS, 0 means absent (7-Zip)", ntfs_block(ntfs(T, 1000000), 0, 0), T, 100000000, -1},
        {"NTFS before 1970", ntfs_block(ntfs(-86400), 0, 0), -86400, 0, -1},
        {"NTFS, wrong tag", ntfs_block(ntfs(T), 0, 0, 2), -1, 0, -1},
        {"NTFS, wrong size", ntfs_block(ntfs(T), 0, 0, 1, 20), -1, 0, -1},
        {"NTFS, attribute past the block", extra_block(0x000a, le(0, 4) + le(1, 2) + le(24, 2) + le(ntfs(T), 8)),
         -1, 0, -1},
        {"NTFS, reserved bytes only", extra_block(0x000a, le(0, 4)), -1, 0, -1},
        {"NTFS, beyond the year 9999", ntfs_block(~0ull, ~0ull, 0), -1, 0, -1},
        {"NTFS, tag 1 after another attribute",
         extra_block(0x000a, le(0, 4) + le(9, 2) + le(2, 2) + "xx" + le(1, 2) + le(24, 2) +
                                 le(ntfs(T), 8) + le(0, 8) + le(0, 8)),
         T, 0, -1},
        {"UT, modification only", ut_block(1, {uint32_t(T)}), T, 0, -1},
        {"UT, all three (bsdtar, both headers)", ut_block(7, {uint32_t(T), uint32_t(T + 9), 1}), T, 0, T + 9},
        {"UT, central form: flags of three, one time", ut_block(7, {uint32_t(T)}), T, 0, -1},
        {"UT, access only", ut_block(2, {uint32_t(T + 3)}), -1, 0, T + 3},
        {"UT, cut short", extra_block(0x5455, "\1\1\2"), -1, 0, -1},
        {"UT, empty", extra_block(0x5455, ""), -1, 0, -1},
        {"UT, after 2038 (unsigned)", ut_block(1, {0xF0000000u}), 0xF0000000ll, 0, -1},
        {"UT, time 0 absent", ut_block(3, {0, uint32_t(T)}), -1, 0, T},
        {"UX", ux_block(uint32_t(T + 1), uint32_t(T)), T, 0, T + 1},
        {"UX with UID and GID", ux_block(uint32_t(T + 1), uint32_t(T), true), T, 0, T + 1},
        {"UX, short", extra_block(0x5855, le(uint32_t(T), 4) + "ab"), -1, 0, -1},
        {"NTFS wins over UT", ut_block(1, {uint32_t(T - 100)}) + ntfs_block(ntfs(T, 5), 0, 0), T, 500, -1},
        {"UT wins over UX", ux_block(uint32_t(T - 50), uint32_t(T - 50)) + ut_block(1, {uint32_t(T)}), T, 0,
         T - 50},
        {"value by value: NTFS modification, UT access",
         ntfs_block(ntfs(T), 0, 0) + ut_block(3, {uint32_t(T - 7), uint32_t(T + 7)}), T, 0, T + 7},
        {"a damaged NTFS block leaves UT's", ut_block(1, {uint32_t(T)}) + ntfs_block(ntfs(1), 0, 0, 1, 8), T, 0,
         -1},
        {"no time blocks", extra_block(0x7875, "\1\4\0\0\0\0\4\0\0\0\0"), -1, 0, -1},
        {"block cut by the field's end", ut_block(1, {uint32_t(T)}).substr(0, 7), -1, 0, -1},
    };
    for (const auto &r : rows) {
        ExtraFacts f;
        read_extra(reinterpret_cast<const uint8_t *>(r.extra.data()), unsigned(r.extra.size()), &f);
        EXPECT_EQ(f.times.modified.source != TIME_NONE, r.mtime != -1) << r.what;
        if (r.mtime != -1) {
            EXPECT_EQ(f.times.modified.seconds, r.mtime) << r.what;
            EXPECT_EQ(f.times.modified.nanoseconds, r.mnsec) << r.what;
        }
        EXPECT_EQ(f.times.accessed.source != TIME_NONE, r.atime != -1) << r.what;
        if (r.atime != -1) {
            EXPECT_EQ(f.times.accessed.seconds, r.atime) << r.what;
        }
    }
}

struct stat status(const std::string &path)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The MS-DOS time of T in the zone the archive was "made" in (UTC here),
// which a reader in another zone would take nine hours off.
uint16_t dos_date_of_t() { return dos_date(2018, 3, 3); }
uint16_t dos_time_of_t() { return dos_time(10, 0, 0); }

void set_mtime(const char *path, int64_t seconds, long nsec)
{
    struct timespec ts[2] = {{time_t(seconds), nsec}, {time_t(seconds), nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path, ts, 0), 0);
}

// Where the exact time sits: central, local, both (central wins), none.
TEST(ExactTimes, FilesGetTheExactTimeInAnyZone)
{
    TempDir dir;
    set_zone("JST-9");  // not the zone the archive was made in
    struct {
        const char *what;
        std::string central, local;
        int64_t mtime;
        long nsec;
        int64_t atime;
    } rows[] = {
        {"UT in both headers", ut_block(3, {uint32_t(T)}), ut_block(3, {uint32_t(T), uint32_t(T + 60)}), T, 0,
         T + 60},
        {"NTFS in the central header", ntfs_block(ntfs(T, 1000000), 0, 0), "", T, 100000000, T},
        {"only the local header", "", ux_block(uint32_t(T + 2), uint32_t(T)), T, 0, T + 2},
        {"central wins over local", ut_block(1, {uint32_t(T)}), ntfs_block(ntfs(T - 1000), 0, 0), T, 0, T},
        {"damaged: the MS-DOS time", ut_block(1, {}), ntfs_block(ntfs(T), 0, 0, 3), -2, 0, -2},
        {"none: the MS-DOS time, local reading", "", "", -2, 0, -2},
    };
    int n = 0;
    for (const auto &r : rows) {
        std::string name = "f" + std::to_string(n++);
        ZipBuilder z;
        Member &m = z.add_stored(name, "data");
        m.time(dos_date_of_t(), dos_time_of_t());
        m.central.extra = r.central;
        m.local.extra = r.local;
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, 0) << r.what << c.err;
        struct stat st = status(name);
        int64_t dos = dos_to_unix_time(dos_date_of_t(), dos_time_of_t());  // in JST
        EXPECT_EQ(st.st_mtim.tv_sec, r.mtime == -2 ? dos : r.mtime) << r.what;
        EXPECT_EQ(st.st_mtim.tv_nsec, r.nsec) << r.what;
        EXPECT_EQ(st.st_atim.tv_sec, r.atime == -2 ? dos : r.atime) << r.what;
    }
    EXPECT_EQ(dos_to_unix_time(dos_date_of_t(), dos_time_of_t()), T - 1 - 9 * 3600);
}

// Folder entries before and after their contents: each folder gets its
// recorded time once everything in it is written, deepest first; a link
// gets its time on itself.
TEST(ExactTimes, FoldersAfterTheirContentsAndLinksOnThemselves)
{
    TempDir dir;
    set_zone("America/New_York");
    for (bool folders_first : {true, false}) {
        SCOPED_TRACE(folders_first);
        system("rm -rf proj");
        ZipBuilder z;
        auto add_folders = [&] {
            z.add_dir("proj/").central.extra = ut_block(1, {uint32_t(T - 3000)});
            z.add_dir("proj/sub/").central.extra = ut_block(1, {uint32_t(T - 2000)});
        };
        if (folders_first)
            add_folders();
        z.add_stored("proj/sub/f.txt", "f").central.extra = ut_block(1, {uint32_t(T)});
        z.add_symlink("proj/ln", "sub/f.txt").central.extra = ut_block(1, {uint32_t(T - 1000)});
        z.add_stored("proj/g.txt", "g").central.extra = ut_block(1, {uint32_t(T)});
        if (!folders_first)
            add_folders();
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, 0) << c.err;
        EXPECT_EQ(status("proj").st_mtim.tv_sec, T - 3000);
        EXPECT_EQ(status("proj/sub").st_mtim.tv_sec, T - 2000);
        EXPECT_EQ(status("proj/sub/f.txt").st_mtim.tv_sec, T);
        struct stat ln = status("proj/ln");
        EXPECT_TRUE(S_ISLNK(ln.st_mode));
        EXPECT_EQ(ln.st_mtim.tv_sec, T - 1000);
        EXPECT_EQ(status("proj/sub/f.txt").st_mtim.tv_sec, T);  // the link's target untouched
    }
}

// A folder that was there gets the entry's time, except under "never
// overwrite".
TEST(ExactTimes, ExistingFoldersUnderNeverOverwrite)
{
    TempDir dir;
    ZipBuilder z;
    z.add_dir("d/").central.extra = ut_block(1, {uint32_t(T)});
    ASSERT_EQ(mkdir("d", 0755), 0);
    set_mtime("d", T - 100, 0);
    EXPECT_EQ(run(z, "*", "n").result, 0);
    EXPECT_EQ(status("d").st_mtim.tv_sec, T - 100);
    EXPECT_EQ(run(z, "*", "o").result, 0);
    EXPECT_EQ(status("d").st_mtim.tv_sec, T);
}

TEST(ExactTimes, FoldersAreStampedWhenTheWalkEndsEarly)
{
    TempDir dir;
    ZipBuilder z;
    z.add_dir("d/").central.extra = ut_block(1, {uint32_t(T)});
    z.add_stored("d/x", "x");
    z.end.total_entries = 3;  // a third central header is missing
    Captured c = run(z, "*", "o");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(status("d").st_mtim.tv_sec, T);
}

// The folder list grows in one block: 3000 folders, each stamped.
TEST(ExactTimes, ManyFolders)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 3000; i++)
        z.add_dir("top/d" + std::to_string(i) + "/").central.extra = ut_block(1, {uint32_t(T + i)});
    Captured c = run(z, "*", "oq");
    EXPECT_EQ(c.result, 0) << c.err;
    for (int i : {0, 1, 1999, 2999})
        EXPECT_EQ(status("top/d" + std::to_string(i)).st_mtim.tv_sec, T + i) << i;
}

// Update and freshen against files a second older and newer than the
// exact time, and at the 100 ns of NTFS.
TEST(ExactTimes, UpdateAndFreshenCompareTheExactTime)
{
    TempDir dir;
    set_zone("JST-9");
    struct {
        const char *what;
        std::string extra;
        int64_t file_seconds;
        long file_nsec;
        bool replaced;  // under u and under f
    } rows[] = {
        {"UT, file a second older", ut_block(1, {uint32_t(T)}), T - 1, 0, true},
        {"UT, file a second newer", ut_block(1, {uint32_t(T)}), T + 1, 0, false},
        {"UT, same second, later within it", ut_block(1, {uint32_t(T)}), T, 900000000, false},
        {"NTFS, file 100 ns older", ntfs_block(ntfs(T, 5000000), 0, 0), T, 499999900, true},
        {"NTFS, same time", ntfs_block(ntfs(T, 5000000), 0, 0), T, 500000000, false},
        {"NTFS, file a second newer", ntfs_block(ntfs(T, 5000000), 0, 0), T + 1, 0, false},
        // Without an exact time the MS-DOS time (9 hours off in this zone)
        // decides: the file, at the exact instant, is older than that.
        {"MS-DOS only, 9 hours off", "", T, 0, false},
    };
    for (const char *options : {"uo", "fo"}) {
        for (const auto &r : rows) {
            ZipBuilder z;
            Member &m = z.add_stored("u.txt", "new");
            m.time(dos_date_of_t(), dos_time_of_t());
            m.central.extra = r.extra;
            write_file("u.txt", "old");
            set_mtime("u.txt", r.file_seconds, r.file_nsec);
            Captured c = run(z, "*", options);
            EXPECT_EQ(c.result, 0) << r.what << c.err;
            EXPECT_EQ(read_file("u.txt"), r.replaced ? "new" : "old") << options << ": " << r.what;
        }
    }
}

// ---- producers ----

// A tree made in UTC: proj/ (2018-03-03 00:00:00), proj/sub/ (01:00:00),
// proj/sub/f.txt (10:00:01.1234567), proj/ln -> sub/f.txt (05:00:00).
void make_tree()
{
    system("rm -rf proj && mkdir -p proj/sub && echo hi > proj/sub/f.txt && "
           "ln -s sub/f.txt proj/ln");
    set_mtime("proj/sub/f.txt", T, 123456700);
    struct timespec ln[2] = {{T - 5 * 3600 - 1, 0}, {T - 5 * 3600 - 1, 0}};
    utimensat(AT_FDCWD, "proj/ln", ln, AT_SYMLINK_NOFOLLOW);
    set_mtime("proj/sub", T - 9 * 3600 - 1, 0);
    set_mtime("proj", T - 10 * 3600 - 1, 0);
}

struct Producer {
    const char *name;
    const char *probe;    // exits 0 when the producer is installed
    const char *command;  // makes a.zip from proj in the current folder, in UTC
    long precision_ns;    // of the exact times it records; 0: MS-DOS time only
    bool folders_timed;   // records folder times
    bool links;           // stores links as links
};

void PrintTo(const Producer &p, std::ostream *os) { *os << p.name; }

class FromProducers : public ::testing::TestWithParam<Producer> {};

TEST_P(FromProducers, RecordedTimesInAnotherZone)
{
    const Producer &p = GetParam();
    if (!have(p.probe))
        GTEST_SKIP() << p.name << " not found";
    TempDir dir;
    make_tree();
    ASSERT_EQ(system(p.command), 0) << p.command;
    system("rm -rf proj");
    set_zone("Asia/Tokyo");
    Captured c = capture([] { return KtUnzip("a.zip", "*", "o", nullptr); });
    EXPECT_EQ(c.result, 0) << c.err;
    struct stat f = status("proj/sub/f.txt");
    if (p.precision_ns == 0) {
        // The MS-DOS time (10:00:00, the odd second cut), made in UTC and
        // read in Tokyo: nine hours off, as the format's local time must be.
        EXPECT_EQ(f.st_mtim.tv_sec, T - 1 - 9 * 3600);
        return;
    }
    EXPECT_EQ(f.st_mtim.tv_sec, T);
    EXPECT_EQ(f.st_mtim.tv_nsec / p.precision_ns, 123456700 / p.precision_ns);
    if (p.folders_timed) {
        EXPECT_EQ(status("proj/sub").st_mtim.tv_sec, T - 9 * 3600 - 1);
        EXPECT_EQ(status("proj").st_mtim.tv_sec, T - 10 * 3600 - 1);
    }
    if (p.links) {
        struct stat ln = status("proj/ln");
        EXPECT_TRUE(S_ISLNK(ln.st_mode));
        EXPECT_EQ(ln.st_mtim.tv_sec, T - 5 * 3600 - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Producers, FromProducers,
    ::testing::Values(
        Producer{"bsdtar", "command -v bsdtar >/dev/null",
                 "TZ=UTC bsdtar --format zip -cf a.zip proj", 1000000000, true, true},
        Producer{"7z", "command -v 7z >/dev/null", "TZ=UTC 7z a -tzip a.zip proj >/dev/null",
                 100, true, true},
        Producer{"python3 zipfile", "python3 -c 'import zipfile' 2>/dev/null",
                 "TZ=UTC python3 -c \"import zipfile, os\n"
                 "with zipfile.ZipFile('a.zip', 'w') as z:\n"
                 "    [z.write(os.path.join(r, n)) for r, ds, fs in os.walk('proj') for n in ds + fs]\"",
                 0, false, false},
        // jar records no exact time for times the MS-DOS form can hold.
        Producer{"jar", "command -v jar >/dev/null", "TZ=UTC jar cfM a.zip proj >/dev/null 2>&1",
                 0, false, false}),
    [](const ::testing::TestParamInfo<Producer> &info) {
        std::string s = info.param.name;
        for (char &c : s)
            if (!isalnum((unsigned char)c))
                c = '_';
        return s;
    });

}  // namespace
