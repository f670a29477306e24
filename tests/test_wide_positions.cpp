// test_wide_positions.cpp -- what needs 64-bit file positions and times,
// whatever the width of the machine's words: an archive behind 3 GiB of
// other bytes, a ZIP64 offset of 2^32, members dated after 2038 stamped
// and compared right, and a deflated member of more than 2 GiB extracted
// whole.  A 32-bit build without 64-bit off_t and time_t fails every one
// (the archive is not found, the offset is cut to the first member, the
// dates wrap to 1914 and 1964, the write stops at 2 GiB - 1).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

constexpr int64_t GIB = int64_t(1) << 30;
constexpr int64_t MIB = int64_t(1) << 20;

// The archive of z written at `at` in path, the bytes before it a hole.
void write_at(const std::string &path, const ZipBuilder &z, int64_t at)
{
    std::string bytes = z.build();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
}

int64_t mtime_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

TEST(WidePositions, ArchiveBehindThreeGiB)
{
    TempDir dir;
    ZipBuilder z;
    z.add_deflated("a.txt", "after three gigabytes\n");
    write_at("t.zip", z, 3 * GIB);
    Captured c = capture([] { return KtUnzip("t.zip", "*", "oq", nullptr); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, extra_bytes_message(3 * GIB));
    EXPECT_EQ(read_file("a.txt"), "after three gigabytes\n");
}

// A ZIP64 extra field puts the local header at 2^32, past the end of the
// file: refused, never read at offset 0 where the member really is.
TEST(WidePositions, Zip64OffsetOfFourGiBIsRefused)
{
    TempDir dir;
    ZipBuilder z;
    Member &m = z.add_stored("a.txt", "at offset 0");
    m.central.local_header_offset = 0xFFFFFFFFu;
    m.central.extra = zip64_extra({uint64_t(1) << 32});
    m.needed(45);
    Captured c = run(z, "*", "tq");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, "file #0:  bad zipfile offset (lseek)\n");
}

// Dates after 2038: the files get them, and -u compares with them.
TEST(WidePositions, DatesAfter2038)
{
    TempDir dir;
    setenv("TZ", "UTC0", 1);
    tzset();
    const struct {
        const char *name;
        uint16_t date, time;
        int64_t expected;  // seconds since 1970, UTC
    } rows[] = {
        {"2050", dos_date(2050, 6, 1), dos_time(12, 0, 0), INT64_C(2537697600)},
        {"2100", dos_date(2100, 3, 1), dos_time(0, 0, 2), INT64_C(4107542402)},
    };
    ZipBuilder z;
    for (const auto &r : rows)
        z.add_stored(r.name, "new").time(r.date, r.time);
    Captured c = run(z, "*", "oqq");
    ASSERT_EQ(c.result, 0) << c.err;
    for (const auto &r : rows)
        EXPECT_EQ(mtime_of(r.name), r.expected) << r.name;

    // Files of 2049 are older than either entry: update replaces them.
    for (const auto &r : rows) {
        write_file(r.name, "old");
        struct timespec t[2] = {{2493072000, 0}, {2493072000, 0}};  // 2049-01-01
        ASSERT_EQ(utimensat(AT_FDCWD, r.name, t, 0), 0);
    }
    c = capture([] { return KtUnzip("t.zip", "*", "uoqq", nullptr); });
    EXPECT_EQ(c.result, 0) << c.err;
    for (const auto &r : rows)
        EXPECT_EQ(read_file(r.name), "new") << r.name;
}

// 2 GiB + 64 MiB of zeros, deflated by zlib a chunk at a time (a 32-bit
// process could not hold them), extracted to a file of that size.
TEST(WidePositions, DeflatedMemberPastTwoGiB)
{
#if defined(__SANITIZE_ADDRESS__) || defined(KT_SANITIZED)
    GTEST_SKIP() << "minutes under the sanitizers; the regular build extracts it";
#endif
    TempDir dir;
    const int64_t size = 2 * GIB + 64 * MIB;
    const std::string chunk(MIB, '\0');
    z_stream s = {};
    ASSERT_EQ(deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed;
    uLong crc = crc32(0, nullptr, 0);
    char out[65536];
    for (int64_t done = 0; done < size; done += MIB) {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.data()), MIB);
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.data()));
        s.avail_in = MIB;
        int flush = done + MIB >= size ? Z_FINISH : Z_NO_FLUSH;
        int r;
        do {
            s.next_out = reinterpret_cast<Bytef *>(out);
            s.avail_out = sizeof out;
            r = deflate(&s, flush);
            packed.append(out, sizeof out - s.avail_out);
        } while (s.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    }
    deflateEnd(&s);

    ZipBuilder z;
    z.add_raw("zeros", 8, packed, static_cast<uint32_t>(size), static_cast<uint32_t>(crc));
    Captured c = run(z, "*", "oqq");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    struct stat st;
    ASSERT_EQ(stat("zeros", &st), 0);
    EXPECT_EQ(static_cast<int64_t>(st.st_size), size);
    unlink("zeros");
}

}  // namespace
