// test_output.cpp -- the output sink: file creation (modes, links, append
// mode), buffer flushing with its progress offsets, the write-error
// dialogue on a full disk, text conversion across buffer boundaries, and
// the memory sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/entry.h"
#include "extract/admit.h"
#include "io/crc32.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::read_file;
using kt_test::TempDir;
using kt_test::write_file;

namespace {

std::vector<int> offsets;  // what the progress callback received

// Bound to pCallBack in SetUp. Since offsets is a global shared by the tests, a test that runs
// several members must clear it between them if it checks the progress values.
int record_offset(int offset)
{
    offsets.push_back(offset);
    return 0;
}

// A member's output state as member unpacking leaves it before decoding:
// a fresh 2049-byte buffer (malloc'd, so the sanitizer sees its end), the
// CRC register at all ones, no write error, a callback that records.
struct Sink : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        // The spare byte past OUTBUFSIZ is for text conversion, which may have to put a held CR in
        // front of a full buffer.
        outbuf = static_cast<uint8_t *>(malloc(OUTBUFSIZ + 1));
        outout = outbuf;
        // put() and flush_buffer() write through outptr and outcnt, which are not set here by
        // hand; the tests count on this call to leave them at the start of an empty buffer.
        output_start_member();
        // The settings are globals that tests change and do not put back. A disk_full left at 1 or
        // 2 by a write-error test, for example, would make the next test's output be dropped
        // instead of written.
        disk_full = 0;
        CR_flag = 0;
        tflag = aflag = yflag = mem_mode = unpacking_link = 0;
        crc32val = 0xFFFFFFFFu;
        pCallBack = record_offset;
        offsets.clear();
        pInfo = info;
        pInfo->file_mode = 0100644;
        strcpy(filename, "out.bin");
    }
    void TearDown() override { free(outbuf); }
};

// Adds bytes the way stored data is added: one at a time, flushing at 2048.
void put(const std::string &s)
{
    // FlushOutput has to rewind outptr and outcnt itself, because this loop goes on storing
    // through them. The flush comes at exactly 2048, so data of an exact multiple leaves outcnt at
    // 0, and any shorter rest waits for the caller's own FlushOutput. Flush results are not looked
    // at here.
    for (unsigned char c : s) {
        *outptr++ = c;
        if (++outcnt == OUTBUFSIZ)
            FlushOutput();
    }
}

// Hands one buffer of exactly these bytes to FlushOutput.
int flush_buffer(const std::string &s)
{
    // The bytes go to outptr and not to outbuf, because a Ctrl-Z held from the buffer before may
    // still wait at the front. After "A" and Ctrl-Z, outcnt is 1 and a following "B" must land
    // behind it. Held and new bytes together must fit in the buffer.
    memcpy(outptr, s.data(), s.size());
    outptr += s.size();
    outcnt += static_cast<uint32_t>(s.size());
    return FlushOutput();
}

// Passes data through the window in stretches of `stretch` bytes, as a
// decoder does, then makes the member's final flush.
void through_window(const std::string &data, size_t stretch)
{
    // The last stretch is what remains: 10000 bytes in stretches of 2047 make four full ones and
    // one of 1812. A stretch must not exceed WSIZE, as it is copied whole to the start of the
    // window.
    for (size_t at = 0; at < data.size(); at += stretch) {
        size_t n = std::min(stretch, data.size() - at);
        memcpy(area, data.data() + at, n);
        flush(static_cast<unsigned>(n));
    }
    // flush() writes full buffers only as they fill, so the tail of the data, under 2048 bytes,
    // reaches the sink through this call.
    FlushOutput();
}

std::string pattern(size_t n)
{
    // The period of 23 does not divide the buffer size: 2048 is 89 * 23 + 1, so each buffer starts
    // one letter after the one before ('a', 'b', 'c'), and a swapped or repeated buffer shows. The
    // letters 'a' to 'w' include no CR, LF or Ctrl-Z, so text conversion leaves them alone.
    std::string s;
    for (size_t i = 0; i < n; i++)
        s.push_back(static_cast<char>('a' + i % 23));
    return s;
}

mode_t mode_of(const char *path)
{
    struct stat st;
    // lstat reports a link itself and not its target, which the link tests depend on. The 0 for a
    // missing file cannot equal an expected value, since those carry the S_IFREG type bit.
    if (lstat(path, &st) != 0)
        return 0;
    return st.st_mode;
}

// ---- create_output_file ----

// The process's file-creation mask applies to every file, as it does for
// every program that creates files: an archive's 0666, 0777 or sticky
// modes do not make world-writable files under the usual masks.
TEST_F(Sink, NewFileGetsTheEntrysBitsLessTheMaskAndSetIdBits)
{
    // Expected bits are the entry's permission and sticky bits with the mask's bits and the set-ID
    // bits removed. 0101777 under 022 gives 01755; 0106755 carries 04000 and 02000, and both go
    // even with no mask.
    struct {
        const char *name;
        int file_mode;
        mode_t mask;
        mode_t expected;
    } rows[] = {
        {"mask 022 on 0640", 0100640, 022, 0640},
        {"writable for all under 022", 0100666, 022, 0644},
        {"writable for all under 077", 0100666, 077, 0600},
        {"every bit under 022", 0100777, 022, 0755},
        {"every bit under 077", 0100777, 077, 0700},
        {"sticky under 022", 0101777, 022, 01755},
        {"sticky under 077", 0101777, 077, 01700},
        {"no mask: the bits as stored", 0100777, 0, 0777},
        {"set-user-ID and set-group-ID dropped", 0106755, 0, 0755},
        {"set-group-ID alone dropped", 0102664, 0, 0664},
        {"MS-DOS mode without type bits", 0444, 022, 0444},
    };
    for (const auto &r : rows) {
        pInfo->file_mode = r.file_mode;
        mode_t old = umask(r.mask);
        auto c = capture([] { return create_output_file(); });
        // umask can only be read by setting it, so one call both restores the old mask and returns
        // the one in force after creation. Comparing that with r.mask shows whether
        // create_output_file changed it for good.
        mode_t now = umask(old);
        EXPECT_EQ(c.result, 0) << r.name;
        EXPECT_EQ(now, r.mask) << r.name << ": the process's mask is unchanged";
        close(outfd);
        EXPECT_EQ(mode_of("out.bin"), S_IFREG | r.expected) << r.name;
        // The next row must create its file afresh; otherwise it would go through the replacement
        // of an old copy, which has its own test.
        unlink("out.bin");
    }
}

TEST_F(Sink, ExistingReadOnlyFileIsReplacedByANewOne)
{
    // Opening a 0444 file for writing fails for an ordinary user, so the old copy has to be
    // removed first. The new mode of 0600 differs from 0444, which tells a new file from an old
    // one rewritten in place.
    write_file("out.bin", "old contents");
    chmod("out.bin", 0444);
    struct stat before;
    lstat("out.bin", &before);
    pInfo->file_mode = 0100600;
    ASSERT_EQ(create_output_file(), 0);
    put("new");
    FlushOutput();
    close(outfd);
    EXPECT_EQ(read_file("out.bin"), "new");
    EXPECT_EQ(mode_of("out.bin"), S_IFREG | 0600);
}

TEST_F(Sink, LinkAtTheNameIsDeletedNotFollowed)
{
    mkdir("outside", 0755);
    write_file("outside/victim", "keep me");
    // Two kinds of link are tried. Following the first would overwrite an existing file; following
    // the dangling one would create its missing target, as open with O_CREAT does. In both cases
    // the name must end up as a regular file.
    symlink("outside/victim", "out.bin");
    symlink("outside/created", "dangling");

    ASSERT_EQ(create_output_file(), 0);
    put("member data");
    FlushOutput();
    close(outfd);
    EXPECT_EQ(read_file("outside/victim"), "keep me");
    EXPECT_TRUE(S_ISREG(mode_of("out.bin")));
    EXPECT_EQ(read_file("out.bin"), "member data");

    strcpy(filename, "dangling");
    ASSERT_EQ(create_output_file(), 0);
    close(outfd);
    EXPECT_TRUE(S_ISREG(mode_of("dangling")));
    EXPECT_EQ(access("outside/created", F_OK), -1) << "the link's target was created";
}

TEST_F(Sink, CreationFailures)
{
    // A directory with a file in it cannot be removed by unlink or rmdir, so the old copy stays in
    // the way and the result is 102. A missing parent directory fails later, at the creation
    // itself, with 101.
    mkdir("full_dir", 0755);
    write_file("full_dir/x", "x");
    struct {
        const char *name;
        const char *path;
        int expected;
        const char *message;
    } rows[] = {
        {"old copy is a directory with files", "full_dir", 102,
         "\nfull_dir:  cannot delete old copy\n"},
        {"directory missing", "no_dir/f", 101, "\nno_dir/f:  cannot create\n"},
    };
    for (const auto &r : rows) {
        strcpy(filename, r.path);
        auto c = capture([] { return create_output_file(); });
        EXPECT_EQ(c.result, r.expected) << r.name;
        EXPECT_EQ(c.err, r.message) << r.name;
        EXPECT_EQ(c.out, "") << r.name;
    }
    EXPECT_EQ(read_file("full_dir/x"), "x");
}

TEST_F(Sink, CreationClearsAHeldCarriageReturn)
{
    // A CR held from an earlier member would otherwise be put in front of the new file's first
    // byte when text is converted.
    CR_flag = 1;
    ASSERT_EQ(create_output_file(), 0);
    close(outfd);
    EXPECT_EQ(CR_flag, 0);
}

TEST_F(Sink, AppendModeKeepsAnExistingFileAndCreatesAMissingOne)
{
    yflag = 1;
    write_file("out.bin", "old,");
    chmod("out.bin", 0600);
    // The entry's 0755 differs from the existing file's 0600, so the mode check below tells which
    // of them was applied.
    pInfo->file_mode = 0100755;
    ASSERT_EQ(create_output_file(), 0);
    put("new");
    FlushOutput();
    close(outfd);
    EXPECT_EQ(read_file("out.bin"), "old,new");
    EXPECT_EQ(mode_of("out.bin"), S_IFREG | 0600) << "an appended file keeps its bits";
    ASSERT_EQ(offsets.size(), 1u);
    // "old," is 4 bytes and "new" adds 3. The reported offset counts the bytes that were there
    // before, not just those of this member.
    EXPECT_EQ(offsets[0], 7) << "the offset is the file's end";

    strcpy(filename, "missing.bin");
    // The mask is changed only around the creation, where it takes effect: 0755 less 077 is 0700.
    mode_t old = umask(077);
    ASSERT_EQ(create_output_file(), 0);
    umask(old);
    put("fresh");
    FlushOutput();
    close(outfd);
    EXPECT_EQ(read_file("missing.bin"), "fresh");
    EXPECT_EQ(mode_of("missing.bin"), S_IFREG | 0700) << "the mask applies to a new file";
}

TEST_F(Sink, AppendModeRefusesALinkAtTheName)
{
    yflag = 1;
    write_file("victim", "keep me");
    symlink("victim", "out.bin");
    auto c = capture([] { return create_output_file(); });
    // Append mode has to keep what is at the name, so a link is neither replaced nor followed;
    // creation fails with 101 and both the link and its target stay as they were.
    EXPECT_EQ(c.result, 101);
    EXPECT_EQ(c.err, "\nout.bin:  cannot create\n");
    EXPECT_EQ(read_file("victim"), "keep me");
    EXPECT_TRUE(S_ISLNK(mode_of("out.bin")));
}

// ---- FlushOutput and flush ----

TEST_F(Sink, FiveThousandBytesAreWrittenInThreeBuffers)
{
    const std::string data = pattern(5000);
    ASSERT_EQ(create_output_file(), 0);
    put(data);
    // 5000 is 2 * 2048 + 904: put() has flushed twice and the last 904 bytes still wait.
    EXPECT_EQ(outcnt, 904u);
    EXPECT_EQ(FlushOutput(), 0);
    close(outfd);
    EXPECT_EQ(offsets, (std::vector<int>{2048, 4096, 5000}));
    EXPECT_EQ(outpos, 5000u);
    EXPECT_EQ(read_file("out.bin"), data);
    // The register starts at all ones and holds the CRC uncomplemented, so it is inverted before
    // it is compared with a finished CRC-32.
    EXPECT_EQ(~crc32val, kt_test::crc32_of(data));
}

TEST_F(Sink, ExactlyOneBufferLeavesTheFinalFlushNothing)
{
    ASSERT_EQ(create_output_file(), 0);
    put(pattern(2048));
    EXPECT_EQ(outcnt, 0u);
    EXPECT_EQ(FlushOutput(), 0) << "an empty buffer";
    close(outfd);
    // A second entry here would mean that the empty final flush reported progress again.
    EXPECT_EQ(offsets, (std::vector<int>{2048}));
    EXPECT_EQ(read_file("out.bin").size(), 2048u);
}

TEST_F(Sink, FullWindowIsSixteenWrites)
{
    const std::string data = pattern(WSIZE);
    ASSERT_EQ(create_output_file(), 0);
    // A flush of no bytes must leave the buffer, the progress and the file untouched.
    flush(0);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(outcnt, 0u);
    memcpy(area, data.data(), WSIZE);
    flush(WSIZE);
    close(outfd);
    ASSERT_EQ(offsets.size(), 16u);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(offsets[i], 2048 * (i + 1));
    // The window is a whole number of buffers, so nothing is left over and the file is complete
    // without a final FlushOutput.
    EXPECT_EQ(outcnt, 0u);
    EXPECT_EQ(read_file("out.bin"), data);
}

TEST_F(Sink, StretchesOfAnySizeArriveInOrder)
{
    const std::string data = pattern(10000);
    // Sizes just under, at and just over 2048 put the stretch ends on both sides of the buffer
    // boundary, while 31 and 37 make the two drift against each other. Each round's
    // create_output_file replaces the file of the round before.
    for (size_t stretch : {1, 31, 37, 2047, 2048, 2049, 9999}) {
        outptr = outbuf;
        outcnt = 0;
        crc32val = 0xFFFFFFFFu;
        ASSERT_EQ(create_output_file(), 0);
        through_window(data, stretch);
        close(outfd);
        EXPECT_EQ(read_file("out.bin"), data) << "stretch " << stretch;
        EXPECT_EQ(~crc32val, kt_test::crc32_of(data)) << "stretch " << stretch;
    }
}

TEST_F(Sink, TestingAndLinksComputeTheCrcAndWriteNothing)
{
    const std::string data = pattern(5000);
    for (int as_link : {0, 1}) {
        tflag = !as_link;
        unpacking_link = as_link;
        crc32val = 0xFFFFFFFFu;
        outpos = 0;
        offsets.clear();
        // The file is opened directly, so outfd is a working descriptor and a stray write would
        // show up as contents in "probe".
        outfd = open("probe", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        put(data);
        EXPECT_EQ(FlushOutput(), 0);
        close(outfd);
        EXPECT_TRUE(offsets.empty()) << "link " << as_link;
        EXPECT_EQ(read_file("probe"), "") << "link " << as_link;
        EXPECT_EQ(outpos, 5000u);
        EXPECT_EQ(~crc32val, kt_test::crc32_of(data)) << "link " << as_link;
    }
}

// ---- write errors ----

struct WriteErrorRow {
    const char *name;
    const char *answer;  // standard input
    // 1 means go on without writing this member's remaining data, 2 means stop. Either value makes
    // later FlushOutput calls drop their buffers.
    int disk_full;       // what the answer chooses
};

TEST_F(Sink, WriteErrorAsksAndLaterBuffersAreDropped)
{
    const WriteErrorRow rows[] = {
        {"y goes on", "y\n", 1},
        {"yes goes on", "yes\n", 1},
        {"n stops", "n\n", 2},
        {"upper-case Y stops", "Y\n", 2},
        {"empty line stops", "\n", 2},
        {"end of input stops", "", 2},
    };
    const std::string data = pattern(2048);
    for (const auto &r : rows) {
        disk_full = 0;
        output_start_member();
        crc32val = 0xFFFFFFFFu;
        offsets.clear();
        // /dev/full opens normally but fails each write with "no space left", which gives a full
        // disk without filling one.
        outfd = open("/dev/full", O_WRONLY);
        ASSERT_GE(outfd, 0);
        memcpy(outbuf, data.data(), 2048);
        outptr = outbuf + 2048;
        outcnt = 2048;
        auto c = capture([] { return FlushOutput(); }, r.answer);
        // The failed call returns 508 with the bytes already in the CRC but the buffer not yet
        // passed on. The call after it returns 507, empties the buffer and moves outpos on to
        // 2048. It must not add to the CRC, or these same bytes would count twice.
        EXPECT_EQ(c.result, 508) << r.name;
        EXPECT_EQ(c.err, "\nout.bin:  write error (disk full?).  Continue? (y/n/^C) ") << r.name;
        EXPECT_EQ(disk_full, r.disk_full) << r.name;
        EXPECT_EQ(outcnt, 2048u) << r.name << ": the buffer is kept";
        EXPECT_EQ(outpos, 0u) << r.name;
        EXPECT_TRUE(offsets.empty()) << r.name << ": no progress after a failed write";
        const uint32_t crc_after = crc32val;
        EXPECT_EQ(~crc_after, kt_test::crc32_of(data)) << r.name;

        auto again = capture([] { return FlushOutput(); });
        EXPECT_EQ(again.result, 507) << r.name;
        EXPECT_EQ(again.err, "") << r.name << ": asked once";
        EXPECT_EQ(outcnt, 0u) << r.name;
        EXPECT_EQ(outpos, 2048u) << r.name;
        EXPECT_EQ(crc32val, crc_after) << r.name << ": dropped bytes stay out of the CRC";
        close(outfd);
    }
}

TEST_F(Sink, FlushLoopEndsAfterAFailedWrite)
{
    outfd = open("/dev/full", O_WRONLY);
    const std::string data = pattern(WSIZE);
    memcpy(area, data.data(), WSIZE);
    auto c = capture([] {
        // The first buffer fails and is kept, so the loop inside flush() meets a buffer that is
        // still full. It has to get past that and drop the rest; one question and an outpos of
        // WSIZE show that it did.
        flush(WSIZE);
        return 0;
    }, "y\n");
    close(outfd);
    EXPECT_EQ(disk_full, 1);
    EXPECT_EQ(c.err, "\nout.bin:  write error (disk full?).  Continue? (y/n/^C) ");
    EXPECT_EQ(outpos, WSIZE) << "every byte is passed on, dropped ones included";
    EXPECT_TRUE(offsets.empty());
}

// A file-size limit makes the disk full after 3000 bytes: the second
// buffer is written in part and then refused.  The limit is set in a child
// process, with SIGXFSZ ignored so that the write fails instead of killing.
TEST_F(Sink, FileSizeLimitStopsAMemberHalfway)
{
    int in_pipe[2], report[2];
    ASSERT_EQ(pipe(in_pipe), 0);
    ASSERT_EQ(pipe(report), 0);
    // The answer is put in the pipe before the fork and the writing end closed, so the child reads
    // "y" and then end of input, and cannot wait for more.
    ASSERT_EQ(write(in_pipe[1], "y\n", 2), 2);
    close(in_pipe[1]);
    int err_fd = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // The first buffer ends at 2048, within the limit. Of the second only 952 bytes fit, and
        // the attempt to write the rest fails.
        struct rlimit lim = {3000, 3000};
        setrlimit(RLIMIT_FSIZE, &lim);
        dup2(in_pipe[0], 0);
        dup2(err_fd, 2);
        int results[5];
        results[0] = create_output_file();
        for (int i = 1; i <= 3; i++) {
            // After the failed second flush the buffer is kept full, so OUTBUFSIZ - outcnt is 0 in
            // the third round and nothing is added; that flush only drops what is there and
            // returns 507.
            memset(outptr, 'x', OUTBUFSIZ - outcnt);
            outcnt = OUTBUFSIZ;
            results[i] = FlushOutput();
        }
        results[4] = disk_full;
        close(outfd);
        fflush(stderr);
        if (write(report[1], results, sizeof results) != sizeof results)
            _exit(2);
        // _exit leaves without running destructors or the test framework's own ending in the
        // child, so the parent's temporary directory is not removed under it. It also skips
        // flushing stdio, hence the fflush above.
        _exit(0);
    }
    close(err_fd);
    // With the parent's copy of the writing end closed, the read below gets end of file if the
    // child dies early, instead of blocking.
    close(report[1]);
    int results[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(read(report[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(results[2], 508);
    EXPECT_EQ(results[3], 507);
    EXPECT_EQ(results[4], 1);
    EXPECT_EQ(read_file("out.bin").size(), 3000u);
    EXPECT_EQ(read_file("stderr.txt"),
              "\nout.bin:  write error (disk full?).  Continue? (y/n/^C) ");
    close(in_pipe[0]);
    close(report[0]);
}

// ---- text conversion ----

struct TextRow {
    const char *name;
    std::vector<std::string> buffers;  // as FlushOutput receives them
    std::string written;
};

// Kept as a separate string because a hex escape takes in all hex digits that follow: "\x1aB"
// would be read as one escape, not as Ctrl-Z and a B.
const std::string Z = "\x1a";  // Ctrl-Z

TEST_F(Sink, TextConversionTable)
{
    const TextRow rows[] = {
        {"CR LF becomes LF", {"A\r\nB"}, "A\nB"},
        {"pair across two buffers", {"A\r", "\nB"}, "A\nB"},
        {"lone CR inside kept", {"A\rB"}, "A\rB"},
        {"CR ending a buffer, no LF after", {"A\r", "B"}, "A\rB"},
        {"CR CR LF", {"\r\r\n"}, "\r\n"},
        {"CR LF CR LF", {"\r\n\r\n"}, "\n\n"},
        {"CR ending the data dropped", {"A\r"}, "A"},
        {"final Ctrl-Z not written", {"A" + Z}, "A"},
        {"CR before the final Ctrl-Z dropped", {"A\r" + Z}, "A"},
        {"Ctrl-Z inside kept", {"A" + Z + "B"}, "A" + Z + "B"},
        {"Ctrl-Z ending a buffer, not the member", {"A" + Z, "B"}, "A" + Z + "B"},
        {"CR Ctrl-Z ending a buffer, LF after", {"A\r" + Z, "\nB"}, "A\r" + Z + "\nB"},
        {"member of one Ctrl-Z", {Z}, ""},
        {"lone LF kept", {"A\nB"}, "A\nB"},
    };
    aflag = 1;
    for (const auto &r : rows) {
        strcpy(filename, "out.bin");
        // A row that ends in Ctrl-Z leaves that byte waiting in the buffer, so the buffer is
        // emptied by hand before the next row. A held CR is cleared by create_output_file.
        outptr = outbuf;
        outcnt = 0;
        crc32val = 0xFFFFFFFFu;
        ASSERT_EQ(create_output_file(), 0);
        std::string all;
        for (const auto &b : r.buffers) {
            all += b;
            EXPECT_EQ(flush_buffer(b), 0) << r.name;
        }
        // This call brings no new bytes, so a CR or Ctrl-Z still held proves to be the end of the
        // data and stays unwritten.
        EXPECT_EQ(FlushOutput(), 0) << r.name;
        close(outfd);
        EXPECT_EQ(read_file("out.bin"), r.written) << r.name;
        // The CRC is that of the decoded bytes, dropped ones included. A held Ctrl-Z goes through
        // FlushOutput more than once but must be counted a single time.
        EXPECT_EQ(~crc32val, kt_test::crc32_of(all)) << r.name << ": each byte once";
    }
}

// A buffer of 2048 bytes after a held CR grows to 2049: the conversion runs
// in place and must stay inside the buffer's spare byte.
TEST_F(Sink, HeldCarriageReturnLengthensAFullBuffer)
{
    aflag = 1;
    const std::string first = pattern(2047) + "\r";
    const std::string second = pattern(2048);
    ASSERT_EQ(create_output_file(), 0);
    put(first + second);
    FlushOutput();
    close(outfd);
    EXPECT_EQ(read_file("out.bin"), first + second);
    // The first write leaves out its final CR, hence 2047. The second buffer starts with 'a' and
    // not LF, so the CR goes out in front of it: 2049 bytes, ending at 4096.
    EXPECT_EQ(offsets, (std::vector<int>{2047, 4096}));
}

// What conversion writes for a whole member, wherever its buffers end.
std::string converted(std::string s)
{
    // The Ctrl-Z must go first, since it hides a CR before it: "A", CR, Ctrl-Z shrinks to "A", CR
    // and then to "A". At most one of each is removed.
    if (!s.empty() && s.back() == '\x1a')
        s.pop_back();
    if (!s.empty() && s.back() == '\r')
        s.pop_back();
    std::string w;
    for (size_t i = 0; i < s.size(); i++) {
        // Only a CR directly before an LF is skipped, so CR CR LF becomes CR LF.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        w.push_back(s[i]);
    }
    return w;
}

TEST_F(Sink, TextConversionAgreesWhateverTheStretches)
{
    aflag = 1;
    const char alphabet[] = {'a', '\r', '\n', '\x1a'};
    uint32_t x = 7;
    for (int round = 0; round < 8; round++) {
        std::string data;
        size_t n = 3000 + 1700 * round;
        for (size_t i = 0; i < n; i++) {
            // A linear congruential generator with a fixed seed gives the same data on each run.
            // Its low bits repeat with short periods, so the letter is picked from bit 16 upward.
            x = x * 1103515245u + 12345u;
            data.push_back(alphabet[(x >> 16) % 4]);
        }
        // Put the awkward bytes at the buffer boundaries.
        data[2047] = (round & 1) ? '\r' : '\x1a';
        // The three bits of round choose the bytes independently: 3 puts CR and LF on either side
        // of the first buffer boundary, 0 puts Ctrl-Z on both sides, and 4 to 7 also end the data
        // in Ctrl-Z.
        data[2048] = (round & 2) ? '\n' : '\x1a';
        if (round & 4)
            data.back() = '\x1a';
        for (size_t stretch : {31, 37, 2048, 4096}) {
            outptr = outbuf;
            outcnt = 0;
            crc32val = 0xFFFFFFFFu;
            ASSERT_EQ(create_output_file(), 0);
            through_window(data, stretch);
            close(outfd);
            EXPECT_EQ(read_file("out.bin"), converted(data))
                << "round " << round << ", stretch " << stretch;
            EXPECT_EQ(~crc32val, kt_test::crc32_of(data))
                << "round " << round << ", stretch " << stretch;
        }
    }
}

// To standard output no file is created between members, so a Ctrl-Z held
// at the end of one member must not be mistaken for the next member's
// first byte, which then enters the CRC as usual.
TEST_F(Sink, HeldCtrlZDoesNotLeakIntoTheNextMembersCrc)
{
    aflag = 1;
    ASSERT_EQ(create_output_file(), 0);
    put(Z);
    FlushOutput();
    EXPECT_EQ(outcnt, 1u) << "the Ctrl-Z waits";
    // The next member: reset as member unpacking does.
    output_start_member();
    // create_output_file is left out on purpose, so only output_start_member can forget the held
    // byte. If it were still taken as held, the new Ctrl-Z would be missing from the CRC.
    crc32val = 0xFFFFFFFFu;
    put(Z + "x");
    FlushOutput();
    close(outfd);
    EXPECT_EQ(~crc32val, kt_test::crc32_of(Z + "x"));
    // The first member's Ctrl-Z was its last byte and so is not in the file; the one seen here
    // belongs to the second.
    EXPECT_EQ(read_file("out.bin"), Z + "x");
}

// ---- memory sink ----

TEST_F(Sink, MemorySinkTakesDataAtFullOffsets)
{
    // 70000 is more than 16 bits can hold, so an offset cut to 16 bits would wrap and overwrite
    // the start. The window passes it on as 32768, 32768 and 4464 bytes.
    const std::string data = pattern(70000);
    std::vector<uint8_t> buffer(70000, 0);
    set_memory_sink(buffer.data(), 70000);
    mem_mode = 1;
    // An arbitrary value rather than the usual start, so that any update of the register would
    // show.
    crc32val = 0x1234u;
    through_window(data, WSIZE);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), data);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(crc32val, 0x1234u) << "no CRC in memory mode";
    EXPECT_EQ(outpos, 70000u);
}

TEST_F(Sink, MemorySinkRefusesABufferThatDoesNotFitWhole)
{
    std::vector<uint8_t> buffer(3000, '.');
    set_memory_sink(buffer.data(), 3000);
    mem_mode = 1;
    EXPECT_EQ(flush_buffer(std::string(2048, 'a')), 0);
    // 952 bytes are free after the first buffer, so the second is refused whole with 506. The
    // later 500 bytes fit and go in at 2048, right behind the first buffer.
    EXPECT_EQ(flush_buffer(std::string(2048, 'b')), 506);
    EXPECT_EQ(outcnt, 0u) << "the buffer is dropped";
    EXPECT_EQ(buffer[2048], '.') << "nothing of it is copied";
    EXPECT_EQ(flush_buffer(std::string(500, 'c')), 0);
    EXPECT_EQ(std::string(buffer.begin() + 2048, buffer.begin() + 2548), std::string(500, 'c'));
    EXPECT_EQ(buffer[2548], '.');
    // outpos also counts the refused buffer: 2048 + 2048 + 500. It is therefore not the place in
    // memory where the next bytes go.
    EXPECT_EQ(outpos, 4596u);
}

TEST_F(Sink, EmptyBufferIsNoWriteAndNoProgress)
{
    ASSERT_EQ(create_output_file(), 0);
    EXPECT_EQ(FlushOutput(), 0);
    close(outfd);
    EXPECT_TRUE(offsets.empty());
    EXPECT_EQ(crc32val, 0xFFFFFFFFu);
}

}  // namespace

// ---- the bound on a member's output ----

// While bounded, the window passes on no byte beyond the bound, whatever
// the stretches, and says so in output_overflow; exactly the declared size
// is no overflow.
TEST_F(Sink, BoundStopsTheOutputAtTheDeclaredSize)
{
    const std::string data = pattern(10000);
    // The limits lie at and around a buffer boundary and the data's full size, and include 0,
    // where the first byte is already too many.
    for (uint32_t limit : {0u, 1u, 2047u, 2048u, 2049u, 9999u, 10000u, 10001u}) {
        for (size_t stretch : {1, 2048, 3000, 10000}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " stretch " + std::to_string(stretch));
            // The round before may have left output_overflow at 1 and bytes counted, so the member
            // is started afresh before its bound is set.
            output_start_member();
            crc32val = 0xFFFFFFFFu;
            ASSERT_EQ(create_output_file(), 0);
            output_bound(limit);
            through_window(data, stretch);
            close(outfd);
            // substr stops at the end of the data, so a limit of 10001 keeps all 10000 bytes.
            std::string kept = data.substr(0, limit);
            EXPECT_EQ(read_file("out.bin"), kept);
            EXPECT_EQ(~crc32val, kt_test::crc32_of(kept));
            EXPECT_EQ(output_overflow, limit < data.size() ? 1 : 0);
            // With a limit of 10001 one byte of room is left. At 10000 the room is 0 with no
            // overflow, so a room of 0 alone does not mean that data was cut.
            EXPECT_EQ(output_room(), limit > data.size() ? limit - data.size() : 0);
        }
    }
    output_unbound();
    EXPECT_EQ(output_room(), UINT64_MAX);
}

// Text conversion writes fewer bytes than were decoded; the bound counts
// the decoded ones.
TEST_F(Sink, BoundCountsDecodedBytesUnderTextConversion)
{
    aflag = 1;
    std::string data;
    for (int i = 0; i < 1000; i++)
        data += "A\r\n";  // 3000 decoded bytes, 2000 written
    std::string lines;
    for (int i = 0; i < 999; i++)
        lines += "A\n";
    struct {
        uint32_t limit;
        std::string written;
        int overflow;
    } rows[] = {
        {3000, lines + "A\n", 0},
        {2999, lines + "A", 1},  // the CR that ends the data is not written
        {2000, lines.substr(0, 2 * 666) + "A", 1},  // 666 whole lines, then "A\r"
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.limit);
        output_start_member();
        crc32val = 0xFFFFFFFFu;
        ASSERT_EQ(create_output_file(), 0);
        output_bound(r.limit);
        // Each run takes two stretches of 1500. The limit of 2000 falls inside the second, which
        // is cut after 500 bytes; 2000 is 666 * 3 + 2, leaving "A" and a CR that ends the data.
        through_window(data, 1500);
        close(outfd);
        EXPECT_EQ(read_file("out.bin"), r.written);
        EXPECT_EQ(output_overflow, r.overflow);
    }
}
