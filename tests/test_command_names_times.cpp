// test_command_names_times.cpp -- the command's listings show the times
// and names the library reads: exact times (in local time for -l and -v,
// ISO 8601 in UTC with a Z in --json), code page 437 names as UTF-8, folder
// entries written with backslashes as folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct Ran {
    int status;
    std::string out, err;
};

// Runs the command in the zone `tz`, standard input at its end.
Ran command(const std::vector<std::string> &args, const char *tz = "Asia/Tokyo")
{
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open("cmd.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("cmd.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        unsetenv("KTUNZIP");
        setenv("TZ", tz, 1);
        exec_command(args);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file("cmd.out"), read_file("cmd.err")};
}

constexpr uint32_t T = 1520071201;  // 2018-03-03 10:00:01 UTC, 19:00:01 in Tokyo

ZipBuilder timed_archive()
{
    ZipBuilder z;
    // bsdtar's form: the extended timestamp.
    z.add_stored("ut.txt", "u").time(dos_date(2018, 3, 3), dos_time(10, 0, 0)).central.extra =
        extra_block(0x5455, "\1" + le(T, 4));
    // 7-Zip's: NTFS, a tenth of a second and more.
    uint64_t ticks = 116444736000000000ull + uint64_t(T) * 10000000u + 1234567;
    z.add_stored("ntfs.txt", "n").time(dos_date(2018, 3, 3), dos_time(10, 0, 2)).central.extra =
        extra_block(0x000a, le(0, 4) + le(1, 2) + le(24, 2) + le(ticks, 8) + le(0, 8) + le(0, 8));
    // No exact time: the MS-DOS time as recorded.
    z.add_stored("dos.txt", "d").time(dos_date(2018, 3, 3), dos_time(10, 0, 0));
    return z;
}

TEST(CommandTimes, ListingsShowTheExactTime)
{
    TempDir dir;
    timed_archive().write("t.zip");
    Ran l = command({"-lq", "t.zip"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.out,
              "         1  2018-03-03 19:00:01  ut.txt\n"
              "         1  2018-03-03 19:00:01  ntfs.txt\n"
              "         1  2018-03-03 10:00:00  dos.txt\n");
    Ran v = command({"-vq", "t.zip"});
    EXPECT_NE(v.out.find("     0%  2018-03-03 19:00:01  f26d6a3e  -rw-r--r--  ut.txt\n"),
              std::string::npos)
        << v.out;
    Ran j = command({"--json", "t.zip"});
    const char *times[] = {"\"time\": \"2018-03-03T10:00:01Z\"",
                           "\"time\": \"2018-03-03T10:00:01.1234567Z\"",
                           "\"time\": \"2018-03-03T10:00:00\""};  // ORDER: the entries
    size_t at = 0;  // start of the entry's line
    for (const char *t : times) {
        size_t end = j.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << j.out;
        EXPECT_NE(j.out.substr(at, end - at).find(t), std::string::npos) << t << "\n" << j.out;
        at = end + 1;
    }
    // The same in another zone: -l follows the zone, --json does not.
    Ran ny = command({"-lq", "t.zip", "ut.txt"}, "America/New_York");
    EXPECT_EQ(ny.out, "         1  2018-03-03 05:00:01  ut.txt\n");
    EXPECT_EQ(command({"--json", "t.zip"}, "America/New_York").out, j.out);
}

TEST(CommandTimes, ExtractedFilesCarryTheExactTime)
{
    TempDir dir;
    timed_archive().write("t.zip");
    Ran x = command({"-qo", "t.zip"});
    EXPECT_EQ(x.status, 0) << x.err;
    struct stat st;
    ASSERT_EQ(stat("ut.txt", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, T);
    ASSERT_EQ(stat("ntfs.txt", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, T);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
}

TEST(CommandNames, CodePage437NamesEverywhere)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("r\x82sum\x82.txt", "cv").made_by(20, 0);
    z.write("n.zip");
    const std::string name = "r\xc3\xa9sum\xc3\xa9.txt";
    Ran l = command({"-lq", "n.zip"});
    EXPECT_EQ(l.out, "         2  1980-01-01 00:00:00  " + name + "\n");
    Ran v = command({"-vq", "n.zip"});
    EXPECT_NE(v.out.find("  " + name + "\n"), std::string::npos) << v.out;
    Ran j = command({"--json", "n.zip"});
    EXPECT_EQ(j.out.rfind("{\"name\": \"" + name + "\"", 0), 0u) << j.out;
    Ran x = command({"-o", "n.zip", "r\xc3\xa9*"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(read_file(name), "cv");
}

// A folder entry written with backslashes: made, counted and listed as a
// folder, and nothing fails.
TEST(CommandNames, BackslashFolderEntry)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("d\\e\\", "").made_by(20, 0).central.external_attributes = 0x10;
    z.add_stored("d\\e\\f.txt", "f").made_by(20, 0);
    z.write("b.zip");
    Ran x = command({"-o", "b.zip"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");
    struct stat st;
    EXPECT_TRUE(stat("d/e", &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_EQ(read_file("d/e/f.txt"), "f");
    Ran l = command({"-l", "b.zip"});
    EXPECT_NE(l.out.find("1 file, 1 folder"), std::string::npos) << l.out;
    Ran j = command({"--json", "b.zip"});
    EXPECT_NE(j.out.find("\"name\": \"d\\\\e\\\\\", "), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"type\": \"folder\""), std::string::npos) << j.out;
}

}  // namespace
