// test_end_record.cpp -- the backward search for the end record: small
// files read whole, the tail and its look-ahead, block edges, the 65557-byte
// reach, and the hit nearest to the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/entry.h"
#include "directory/end_record.h"
#include "directory/headers.h"
#include "io/input.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

const std::string SIG("PK\5\6", 4);

// A 22-byte end record with recognisable bytes after the signature.
std::string record()
{
    std::string r = SIG;
    for (int i = 0; i < 18; ++i)
        r += static_cast<char>('a' + i);
    return r;
}

// size filler bytes ('x') with s written at position at.
std::string file_with(size_t size, size_t at, const std::string &s)
{
    std::string f(size, 'x');
    f.replace(at, s.size(), s);
    f.resize(size);
    return f;
}

struct EndSearch : ::testing::Test {
    TempDir dir;

    void SetUp() override
    {
        ASSERT_EQ(setup_buffers(), 0);
        memcpy(end_central_sig, SIG.data(), 5);
    }
    void TearDown() override
    {
        if (zipfd > 0)
            close(zipfd);
    }
    Captured search(const std::string &bytes)
    {
        write_file("a.zip", bytes);
        strcpy(zipfn, "a.zip");
        ziplen = static_cast<int>(bytes.size());
        cur_zipfile_bufstart = 0;
        EXPECT_EQ(open_input_file(), 0);
        return capture([] { return find_end_central_dir(); });
    }
    int found_at() const { return cur_zipfile_bufstart + static_cast<int>(inptr - inbuf); }
};

TEST_F(EndSearch, FoundRecordIsReadWholeFromItsPosition)
{
    struct {
        const char *what;
        size_t size;
        size_t at;
    } rows[] = {
        {"empty archive of 22 bytes", 22, 0},
        {"small file, record at the end", 1000, 978},
        {"small file, record in the middle", 1000, 400},
        {"exactly 2048 bytes, record at the end", 2048, 2026},
        {"exactly 2048 bytes, record at 0", 2048, 0},
        {"tail of 1 not read, record ends in it", 2049, 2027},
        {"tail of 1 not read, record in the block", 2049, 100},
        {"tail of 19 read, record crosses into it", 2048 + 19, 2045},
        {"signature two bytes before the block end, tail of 20", 2048 + 20, 2046},
        {"record inside a tail of 30", 2048 + 30, 2048 + 8},
        {"record in the second block from the end", 3 * 2048 + 5, 2048 + 7},
    };
    for (const auto &r : rows) {
        std::string bytes = file_with(r.size, r.at, record());
        Captured c = search(bytes);
        EXPECT_EQ(c.result, 0) << r.what;
        EXPECT_EQ(c.err, "") << r.what;
        EXPECT_EQ(found_at(), static_cast<int>(r.at)) << r.what;
        // readbuf continues the record from the file where the buffer ends.
        std::string rec(22, '\0');
        EXPECT_EQ(readbuf(&rec[0], 22), 22) << r.what;
        EXPECT_EQ(rec, record()) << r.what;
        close(zipfd);
        zipfd = -1;
    }
}

TEST_F(EndSearch, NoSignatureWithinReach)
{
    struct {
        const char *what;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"21 bytes", file_with(21, 0, SIG)},
        {"signature too near the end of a small file", file_with(100, 79, record())},
        {"no signature in a large file", std::string(10000, 'x')},
        {"record beyond the 65557-byte reach", file_with(70000, 4000, record())},
    };
    for (const auto &r : rows) {
        Captured c = search(r.bytes);
        EXPECT_EQ(c.result, 1) << r.what;
        EXPECT_EQ(c.err, not_found_message("a.zip")) << r.what;
        EXPECT_EQ(c.out, "") << r.what;
        close(zipfd);
        zipfd = -1;
    }
}

TEST_F(EndSearch, ReachCoversARecordWithTheLongestComment)
{
    // 70000 bytes, tail 368: 32 blocks reach back to position 4096; the
    // record with a 65535-byte comment starts at 70000 - 65557 = 4443.
    ZipBuilder z;
    z.prefix = std::string(4443, 'x');
    z.end.comment = std::string(65535, 'c');
    std::string bytes = z.build();
    ASSERT_EQ(bytes.size(), 70000u);
    Captured c = search(bytes);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(found_at(), 4443);
}

TEST_F(EndSearch, HitNearestTheEndWins)
{
    // A comment that holds the signature's bytes followed by 18 more.
    std::string fake = record();
    std::string bytes = record() + std::string(3, 'x') + fake + "tail";
    Captured c = search(bytes);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(found_at(), 25);
}

TEST_F(EndSearch, UnreadShortTailLeavesNoStaleLookAhead)
{
    // A 'P' in the last byte of the last whole block; the tail of 10 bytes
    // is not read.  Stale look-ahead bytes from an earlier search must not
    // complete a signature there.
    std::string bytes = file_with(2048 + 10, 2047, "P");
    memcpy(hold, "K\5\6", 3);
    Captured c = search(bytes);
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, not_found_message("a.zip"));
}

TEST_F(EndSearch, ShortReadFails)
{
    // ziplen says more than the file holds: the read comes up short.
    write_file("a.zip", record());
    strcpy(zipfn, "a.zip");
    ziplen = 100;
    ASSERT_EQ(open_input_file(), 0);
    Captured c = capture([] { return find_end_central_dir(); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, not_found_message("a.zip"));
}

}  // namespace
