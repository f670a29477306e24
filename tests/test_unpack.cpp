// test_unpack.cpp -- unpacking one member: stored data through the buffer
// edges, status lines, the CRC check, symbolic links, standard output,
// local methods without a decoder, and the results of write errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/run_setup.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

std::string bad_crc(uint32_t got, uint32_t want)
{
    char line[64];
    snprintf(line, sizeof line, " Bad CRC %08x  (should be %08x)\n", got, want);
    return line;
}

std::vector<int> progress_seen;
int record_progress(int offset)
{
    progress_seen.push_back(offset);
    return 0;
}

}  // namespace

// Stored data of every size around the 2048-byte buffers, starting at
// several places of an input block: written byte for byte, one write (and
// one progress report) per full buffer and one for the rest.
TEST(UnpackStored, ThroughBufferEdges)
{
    TempDir dir;
    for (size_t size : {0, 1, 2047, 2048, 2049, 4096, 5000, 10000}) {
        for (size_t lead : {0, 1000, 2017}) {
            ZipBuilder z;
            z.add_stored("lead", std::string(lead, 'x'));  // moves the member's data
            std::string content = pseudo_random(size, 12345);
            z.add_stored("data", content);
            progress_seen.clear();
            Captured c = run(z, "*", "qqo", "", record_progress);
            SCOPED_TRACE("size " + std::to_string(size) + " lead " + std::to_string(lead));
            EXPECT_EQ(c.result, 0);
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(read_file("data"), content);
            std::vector<int> expected;
            if (lead > 0)
                expected.push_back((int)lead);
            for (size_t at = 2048; at <= size; at += 2048)
                expected.push_back((int)at);
            if (size % 2048 != 0)
                expected.push_back((int)size);
            EXPECT_EQ(progress_seen, expected);
        }
    }
}

// Status lines and the CRC check by option letters, for a good member and
// for one whose data was altered.
struct StatusRow {
    const char *name;
    const char *options;
    bool damaged;
    std::string out;
    int result;
};

class UnpackStatus : public ::testing::TestWithParam<StatusRow> {};

const std::string GOOD = "hello, world\n";
const uint32_t GOOD_CRC = 0xf4247453;     // CRC-32 of GOOD, as the damaged entry computes it
const uint32_t CLAIMED_CRC = 0x12345678;  // what the damaged entry's headers say

TEST_P(UnpackStatus, Row)
{
    const StatusRow &row = GetParam();
    TempDir dir;
    ASSERT_EQ(crc32_of(GOOD), GOOD_CRC);
    ZipBuilder z;
    Member &m = z.add_stored("a.txt", GOOD).time(dos_date(2001, 2, 3), dos_time(4, 5, 6));
    if (row.damaged)
        m.crc(CLAIMED_CRC);
    int fds = open_descriptors();
    Captured c = run(z, "*", row.options);
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(c.out, row.out);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(open_descriptors(), fds);

    bool to_file = !strchr(row.options, 't') && !strchr(row.options, 'c');
    EXPECT_EQ(exists("a.txt"), to_file);
    if (to_file) {
        // Written whole and timed, even when the CRC differs.
        EXPECT_EQ(read_file("a.txt"), GOOD);
        struct tm tm = {};
        tm.tm_year = 101;
        tm.tm_mon = 1;
        tm.tm_mday = 3;
        tm.tm_hour = 4;
        tm.tm_min = 5;
        tm.tm_sec = 6;
        tm.tm_isdst = -1;
        struct stat st;
        ASSERT_EQ(stat("a.txt", &st), 0);
        EXPECT_EQ(st.st_mtime, mktime(&tm));
    }
}

const std::string BAD = bad_crc(GOOD_CRC, CLAIMED_CRC);
const std::string NAMED = "a.txt                 : ";

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackStatus,
    ::testing::Values(
        StatusRow{"extract", "", false, extracting("a.txt") + "\n", 0},
        StatusRow{"extract_q", "q", false, extracting("a.txt") + "\n", 0},
        StatusRow{"extract_qq", "qq", false, "", 0},
        StatusRow{"test", "t", false, testing_line("a.txt") + " OK\n", 0},
        StatusRow{"test_qq", "tqq", false, "", 0},
        StatusRow{"stdout", "c", false, extracting("a.txt") + "\n" + GOOD + "\n", 0},
        StatusRow{"stdout_qq", "cqq", false, GOOD, 0},
        StatusRow{"extract_bad", "", true, extracting("a.txt") + BAD, 103},
        StatusRow{"extract_q_bad", "q", true, extracting("a.txt") + NAMED + BAD, 103},
        StatusRow{"extract_qq_bad", "qq", true, NAMED + BAD, 103},
        StatusRow{"test_bad", "t", true, testing_line("a.txt") + BAD, 103},
        StatusRow{"test_qq_bad", "tqq", true, NAMED + BAD, 103},
        StatusRow{"stdout_bad", "c", true, extracting("a.txt") + "\n" + GOOD + BAD, 103}),
    [](const ::testing::TestParamInfo<StatusRow> &info) { return std::string(info.param.name); });

TEST(UnpackStdout, MembersFollowEachOtherWithoutFiles)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("d/x", "first");
    z.add_stored("y", "second");
    z.add_symlink("ln", "target");  // to standard output a link is its text
    Captured c = run(z, "*", "c");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, extracting("d/x") + "\nfirst\n" + extracting("y") + "\nsecond\n" +
                         extracting("ln") + "\ntarget\n");
    EXPECT_FALSE(exists("d"));
    EXPECT_FALSE(exists("y"));
    EXPECT_FALSE(exists("ln"));
}

// A stored Unix link member becomes a link at the mapped name.
TEST(UnpackLink, StoredLinkIsCreated)
{
    TempDir dir;
    ZipBuilder z;
    z.add_symlink("d/ln", "../target");
    Captured c = run(z, "*", "");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, extracting("d/ln") + "\n");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(link_target("d/ln"), "../target");

    c = run(z, "*", "t");  // testing checks it like any member and creates nothing
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, testing_line("d/ln") + " OK\n");
}

TEST(UnpackLink, ExistingNameReplacedOnlyWithOverwrite)
{
    TempDir dir;
    ZipBuilder z;
    z.add_symlink("ln", "target");
    write_file("old", "");
    ASSERT_EQ(symlink("old", "ln"), 0);  // newer than the entry of 1980

    Captured c = run(z, "*", "", "y\n");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "replace ln? [y]es, [n]o, [A]ll, [N]one, [r]ename: "
                     "symlink error: File exists\n");
    EXPECT_EQ(c.out, extracting("ln") + "\n");
    EXPECT_EQ(link_target("ln"), "old");

    c = run(z, "*", "o");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(link_target("ln"), "target");
}

// The target is the member's data, all of it: a target of another size
// than the central directory declares makes no link and fails the member.
struct LinkRow {
    const char *name;
    std::string data;
    uint32_t ucsize;
    uint32_t crc;
    std::string target;
    int result;
};

class UnpackLinkTarget : public ::testing::TestWithParam<LinkRow> {};

TEST_P(UnpackLinkTarget, Row)
{
    const LinkRow &row = GetParam();
    TempDir dir;
    ZipBuilder z;
    Member &m = z.add_symlink("ln", row.data).crc(row.crc);
    m.local.uncompressed_size = m.central.uncompressed_size = row.ucsize;
    Captured c = run(z, "*", "qq");
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(link_target("ln"), row.target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnpackLinkTarget,
    ::testing::Values(LinkRow{"whole", "target", 6, crc32_of("target"), "target", 0},
                      LinkRow{"longer_than_declared", "target", 3, crc32_of("tar"), "", 2},
                      LinkRow{"shorter_than_declared", "target", 0x7FFFFFFF, crc32_of("target"),
                              "", 2},
                      LinkRow{"bad_crc_still_created", "target", 6, 1, "target", 103}),
    [](const ::testing::TestParamInfo<LinkRow> &info) { return std::string(info.param.name); });

// A local method without a decoder (central header and local header
// disagree) creates, truncates and replaces nothing.
TEST(UnpackMethod, LocalMethodWithoutDecoderTouchesNothing)
{
    TempDir dir;
    for (uint16_t method : {7, 98}) {
        SCOPED_TRACE(method);
        ZipBuilder z;
        z.add_stored("new.txt", "data").local.compression_method = method;
        z.add_stored("old.txt", "data").local.compression_method = method;
        z.add_stored("ok.txt", "fine");
        write_file("old.txt", "keep");
        std::filesystem::remove("ok.txt");
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.err, "new.txt:  unknown compression method\n"
                         "old.txt:  unknown compression method\n");
        EXPECT_EQ(c.out, extracting("ok.txt") + "\n");
        EXPECT_FALSE(exists("new.txt"));
        EXPECT_EQ(read_file("old.txt"), "keep");
        EXPECT_EQ(read_file("ok.txt"), "fine");

        c = run(z, "*", "t");
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.out, testing_line("new.txt") + testing_line("old.txt") +
                             testing_line("ok.txt") + " OK\n");
    }
}

// Write errors, simulated by a file-size limit: a write that passes it
// comes out short.  The question takes its answer from standard input.
class UnpackWriteError : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
    }
    void TearDown() override { setrlimit(RLIMIT_FSIZE, &saved_); }

    // Runs the extraction with files limited to limit bytes.
    Captured run_limited(const ZipBuilder &z, rlim_t limit, const std::string &input)
    {
        z.write("t.zip");
        return capture(
            [&] {
                struct rlimit small = saved_;
                small.rlim_cur = limit;
                setrlimit(RLIMIT_FSIZE, &small);
                int r = KtUnzip("t.zip", "*", "", nullptr);
                setrlimit(RLIMIT_FSIZE, &saved_);
                return r;
            },
            input);
    }

    struct rlimit saved_ = {};
};

const std::string BIG = pseudo_random(5000, 12345);
const std::string FULL = "\nbig:  write error (disk full?).  Continue? (y/n/^C) ";

// Going on after a write error while decoding drops the rest of the member
// (so its CRC differs) and goes on with the next member.
TEST_F(UnpackWriteError, WhileDecodingGoOn)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("big", BIG);
    z.add_stored("small", "ok");
    Captured c = run_limited(z, 3000, "y\n");
    EXPECT_EQ(c.result, 103);
    EXPECT_EQ(c.err, FULL);
    // The buffer whose write failed is in the CRC; the one after it is not.
    EXPECT_EQ(c.out, extracting("big") + bad_crc(crc32_of(BIG.substr(0, 4096)), crc32_of(BIG)) +
                         extracting("small") + "\n");
    EXPECT_EQ(read_file("big"), BIG.substr(0, 3000));
    EXPECT_EQ(read_file("small"), "ok");
}

TEST_F(UnpackWriteError, WhileDecodingStop)
{
    for (const char *answer : {"n\n", "Y\n", ""}) {  // 'y' alone goes on; no answer stops
        SCOPED_TRACE(answer);
        TempDir dir;
        ZipBuilder z;
        z.add_stored("big", BIG);
        z.add_stored("small", "ok");
        z.add_stored("third", "x");
        z.end.total_entries = 2;  // the end check would warn, were it reached
        Captured c = run_limited(z, 3000, answer);
        EXPECT_EQ(c.result, 504);
        EXPECT_EQ(c.err, FULL);
        EXPECT_EQ(c.out, extracting("big"));
        EXPECT_FALSE(exists("small"));
    }
}

// The final flush of the last, partly filled buffer fails.
TEST_F(UnpackWriteError, AtTheFinalFlush)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("big", BIG.substr(0, 2200));
    z.add_stored("small", "ok");
    Captured c = run_limited(z, 2100, "y\n");
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, FULL + "big:  probably corrupt\n");
    EXPECT_EQ(c.out, extracting("big") + extracting("small") + "\n");
    EXPECT_EQ(read_file("small"), "ok");

    std::filesystem::remove("big");
    std::filesystem::remove("small");
    c = run_limited(z, 2100, "n\n");
    EXPECT_EQ(c.result, 505);
    EXPECT_EQ(c.err, FULL);
    EXPECT_EQ(c.out, extracting("big"));
}

// Without a progress callback the writes of a member are batched; with one
// each 2048-byte buffer is written and reported.  A write error anywhere
// (in the first buffers, at a batch's edge, in the last partly filled
// buffer) ends the same way in both: the same question, result, status
// lines, CRC and bytes in the file.
TEST_F(UnpackWriteError, BatchedWritesFailAsBufferByBufferWrites)
{
    const std::string data = pseudo_random(300000, 12345);
    const size_t size = data.size();
    const size_t whole = size / 2048 * 2048;   // before the last, partly filled buffer
    struct {
        const char *what;
        rlim_t limit;
    } rows[] = {
        {"in the first buffer", 1000},
        {"at the first buffer's end", 2048},
        {"in the second batch", 131072 + 100},
        {"at the first batch's end", 131072},
        {"at the last whole buffer's end", whole},
        {"in the last buffer", size - 100},
    };
    for (const auto &r : rows) {
        for (bool deflated : {false, true}) {
            for (const char *answer : {"y\n", "n\n"}) {
                SCOPED_TRACE(std::string(r.what) + (deflated ? " deflated " : " stored ") +
                             answer);
                ZipBuilder z;
                if (deflated)
                    z.add_deflated("big", data + data.substr(0, 50000), 1);
                else
                    z.add_stored("big", data);
                z.add_stored("small", "ok");
                Captured got[2];   // batched, then buffer by buffer
                std::string file[2];
                for (int reported = 0; reported < 2; reported++) {
                    TempDir dir;
                    z.write("t.zip");
                    got[reported] = capture(
                        [&] {
                            struct rlimit small = saved_;
                            small.rlim_cur = r.limit;
                            setrlimit(RLIMIT_FSIZE, &small);
                            int res = KtUnzip("t.zip", "*", "", reported ? record_progress
                                                                         : nullptr);
                            setrlimit(RLIMIT_FSIZE, &saved_);
                            return res;
                        },
                        answer);
                    file[reported] = read_file("big");
                }
                EXPECT_EQ(got[0].result, got[1].result);
                EXPECT_EQ(got[0].out, got[1].out);
                EXPECT_EQ(got[0].err, got[1].err);
                EXPECT_EQ(file[0], file[1]);
                EXPECT_NE(got[1].err, "");   // the write did fail
            }
        }
    }
}

// A link target whose buffer cannot be allocated fails like a decoder out
// of memory, and nothing is created.  The target claims 256 MiB, held in a
// hole of a sparse archive; the child process runs with too little address
// space for it.
TEST(UnpackLink, TargetBufferNotAllocated)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit does not work with AddressSanitizer";
#else
    TempDir dir;
    const uint32_t huge = 256u << 20;
    ZipBuilder z;
    Member &m = z.add_symlink("ln", "");
    m.local.compressed_size = m.central.compressed_size = huge;
    m.local.uncompressed_size = m.central.uncompressed_size = huge;
    const size_t local_size = 30 + 2;  // local header and name; the data is the hole
    z.end.central_dir_offset = (uint32_t)(local_size + huge);
    std::string bytes = z.build();
    int fd = open("t.zip", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), local_size), (ssize_t)local_size);
    ASSERT_EQ(pwrite(fd, bytes.data() + local_size, bytes.size() - local_size,
                     (off_t)(local_size + huge)),
              (ssize_t)(bytes.size() - local_size));
    close(fd);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        if (!f || fscanf(f, "%ld", &pages) != 1)
            _exit(99);
        fclose(f);
        struct rlimit as = {};
        as.rlim_cur = as.rlim_max = (rlim_t)pages * sysconf(_SC_PAGESIZE) + (64u << 20);
        setrlimit(RLIMIT_AS, &as);
        Captured c = capture([] { return KtUnzip("t.zip", "*", "", nullptr); });
        write_file("child.out", c.out);
        write_file("child.err", c.err);
        _exit(c.result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(read_file("child.out"), extracting("ln"));
    EXPECT_EQ(read_file("child.err"), "\n  error:  not enough memory for the link target\n");
    EXPECT_FALSE(exists("ln"));
#endif
}
