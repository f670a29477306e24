// test_input.cpp -- the archive input: opening, readbuf and ReadByte over
// block boundaries, repositioning inside and outside the block held, the
// end of the data, the memory source and FillBitBuffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "api/entry.h"
#include "io/input.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// A file of n bytes whose byte i is (i * 7 + i / 256) & 0xFF, so that
// bytes of different blocks differ.
std::string pattern_bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

struct Input : ::testing::Test {
    TempDir dir;
    std::string data;

    // Writes the file, opens it and sets up the buffers as KtUnzip does.
    void open_file(const std::string &bytes)
    {
        data = bytes;
        write_file("in.bin", bytes);
        strcpy(zipfn, "in.bin");
        ziplen = static_cast<int>(bytes.size());
        ASSERT_EQ(setup_buffers(), 0);
        cur_zipfile_bufstart = 0;
        ASSERT_EQ(open_input_file(), 0);
    }
    void TearDown() override
    {
        if (zipfd > 0)
            close(zipfd);
    }
    int position() const { return cur_zipfile_bufstart + static_cast<int>(inptr - inbuf); }
    std::string read(unsigned n, int *got = nullptr)
    {
        std::string out(n, '\0');
        int r = readbuf(&out[0], n);
        if (got)
            *got = r;
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return out;
    }
};

TEST_F(Input, OpenMissingFilePrintsItsPath)
{
    strcpy(zipfn, "no/such.zip");
    Captured c = capture([] { return open_input_file(); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, "error:  can't open zipfile [ no/such.zip ]\n");
    EXPECT_EQ(c.out, "");
}

// A program run with standard input closed would get descriptor 0 for the
// archive; it is moved above 2, and close-on-exec, and 0 stays closed.
TEST_F(Input, ArchiveNeverOpensOnDescriptorZero)
{
    write_file("in.bin", "xyz");
    strcpy(zipfn, "in.bin");
    Captured c = capture([&] {
        close(0);
        int r = open_input_file();
        char got[4] = {};
        ssize_t n = r == 0 ? ::read(zipfd, got, 3) : -1;
        bool cloexec = (fcntl(zipfd, F_GETFD) & FD_CLOEXEC) != 0;
        bool zero_closed = fcntl(0, F_GETFD) == -1;
        return r == 0 && zipfd > 2 && cloexec && zero_closed && n == 3 &&
                       std::string(got) == "xyz" ? 0 : 1;
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
}

TEST_F(Input, ReadbufAcrossBlockBoundaryAndAtTheEnd)
{
    open_file(pattern_bytes(5000));
    // A sequential refill adds 2048 to the block start, so the reading
    // starts with a reposition, as every reader of the library does.
    ASSERT_EQ(reposition_input(0), 0);
    EXPECT_EQ(cur_zipfile_bufstart, 0);
    EXPECT_EQ(read(2000), data.substr(0, 2000));
    EXPECT_EQ(read(100), data.substr(2000, 100));  // crosses into block 1
    EXPECT_EQ(cur_zipfile_bufstart, 2048);
    EXPECT_EQ(position(), 2100);
    int got = 0;
    EXPECT_EQ(read(4000, &got), data.substr(2100));  // up to the end: short count
    EXPECT_EQ(got, 2900);
    EXPECT_EQ(cur_zipfile_bufstart, 4096);
    EXPECT_EQ(read(10, &got), "");
    EXPECT_EQ(got, 0);
    EXPECT_EQ(readbuf(nullptr, 0), 0);
}

TEST_F(Input, RepositionInsideTheBlockHeldMakesNoSystemCall)
{
    open_file(pattern_bytes(5000));
    ASSERT_EQ(reposition_input(2100), 0);
    EXPECT_EQ(cur_zipfile_bufstart, 2048);
    EXPECT_EQ(incnt, 2048 - 52);
    // With the descriptor gone, only the buffer can serve the next moves.
    int fd = zipfd;
    zipfd = -1;
    ASSERT_EQ(reposition_input(2048 + 10), 0);
    EXPECT_EQ(incnt, 2038);
    EXPECT_EQ(read(4), data.substr(2058, 4));
    ASSERT_EQ(reposition_input(4095), 0);
    EXPECT_EQ(read(1), data.substr(4095, 1));
    zipfd = fd;
    ASSERT_EQ(reposition_input(10), 0);  // another block: read from the file
    EXPECT_EQ(cur_zipfile_bufstart, 0);
    EXPECT_EQ(read(3), data.substr(10, 3));
}

TEST_F(Input, RepositionNegativePrintsSeekMessage)
{
    open_file(pattern_bytes(100));
    Captured c = capture([] { return reposition_input(-1); });
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err,
              "error:  attempt to seek before beginning of zipfile\n" + kt_test::REPORT);
}

TEST_F(Input, RepositionBeyondTheDataIsTheEndOfTheFile)
{
    open_file(pattern_bytes(3000));  // last block holds 952 bytes
    struct {
        const char *what;
        int64_t position;
        int result;
    } rows[] = {
        {"later block, nothing there", 6144, 51},
        {"far beyond the 32-bit positions", int64_t(1) << 33, 51},
    };
    for (const auto &r : rows)
        EXPECT_EQ(reposition_input(r.position), r.result) << r.what;

    // Into the last block, past its 952 bytes: no byte is delivered, and
    // nothing outside the data read (the buffer's stale rest) leaks out.
    ASSERT_EQ(reposition_input(2048), 0);
    memset(inbuf + 952, 'X', 2048 - 952);  // stand-in for stale buffer bytes
    ASSERT_EQ(reposition_input(2048 + 1500), 0);
    EXPECT_EQ(incnt, 0);
    int got = -1;
    EXPECT_EQ(read(8, &got), "");
    EXPECT_EQ(got, 0);
    csize = 5;
    uint16_t b = 0x1234;
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(b, 0x1234);
    // The bytes that are there can still be reached.
    ASSERT_EQ(reposition_input(2048 + 950), 0);
    EXPECT_EQ(read(8, &got), data.substr(2998));
}

TEST_F(Input, SmallFileHeldWholeServesEveryPosition)
{
    open_file(pattern_bytes(700));
    ASSERT_EQ(reposition_input(0), 0);
    int fd = zipfd;
    zipfd = -1;  // no more system reads
    for (int pos : {699, 0, 350})
        ASSERT_EQ(reposition_input(pos), 0) << pos;
    EXPECT_EQ(read(5), data.substr(350, 5));
    zipfd = fd;
}

TEST_F(Input, ReadByteCountsDownCsizeAndGoesNegative)
{
    open_file(pattern_bytes(3000));
    ASSERT_EQ(reposition_input(2046), 0);
    csize = 3;
    uint16_t b = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ReadByte(&b), 8);
        EXPECT_EQ(b, static_cast<uint8_t>(data[2046 + i])) << i;  // across the block edge
    }
    EXPECT_EQ(cur_zipfile_bufstart, 2048);
    b = 0xABCD;
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(csize, -1);
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(csize, -2);
    EXPECT_EQ(b, 0xABCD);
    EXPECT_EQ(position(), 2049);  // nothing was read past the member

    // A local header may claim -2^31 bytes: csize stops at the bottom.
    csize = INT_MIN;
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(csize, INT_MIN);
}

TEST_F(Input, ReadByteAtTheEndOfTheFile)
{
    open_file(pattern_bytes(10));
    ASSERT_EQ(reposition_input(9), 0);
    csize = 100;
    uint16_t b = 0;
    EXPECT_EQ(ReadByte(&b), 8);
    EXPECT_EQ(b, static_cast<uint8_t>(data[9]));
    b = 7;
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(b, 7);
}

TEST_F(Input, MemorySourceLeavesTheArchiveInputAlone)
{
    open_file(pattern_bytes(100));
    ASSERT_EQ(reposition_input(5), 0);
    const uint8_t block[] = {0x00, 0xFF, 0x7F};
    set_memory_source(block, sizeof block);
    mem_mode = 1;
    csize = 0;
    uint8_t *ptr_before = inptr;
    int cnt_before = incnt;
    uint16_t b = 0;
    for (uint8_t expected : block) {
        ASSERT_EQ(ReadByte(&b), 8);
        EXPECT_EQ(b, expected);
    }
    EXPECT_EQ(ReadByte(&b), 0);
    EXPECT_EQ(ReadMemoryByte(&b), 0);
    EXPECT_EQ(csize, 0);
    EXPECT_EQ(inptr, ptr_before);
    EXPECT_EQ(incnt, cnt_before);
    mem_mode = 0;
}

TEST_F(Input, FillBitBufferTakesWholeBytesUpTo32Bits)
{
    const uint8_t block[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    set_memory_source(block, sizeof block);
    mem_mode = 1;
    bitbuf = 0x5;
    bits_left = 3;
    EXPECT_EQ(FillBitBuffer(), 0);
    // 3 bits held: three bytes bring it to 27, which stops the filling.
    EXPECT_EQ(bits_left, 27);
    EXPECT_EQ(bitbuf, 0x5u | (0x01u << 3) | (0x02u << 11) | (0x03u << 19));
    EXPECT_EQ(zipeof, 0);

    bits_left = 0;
    bitbuf = 0;
    EXPECT_EQ(FillBitBuffer(), 0);  // two bytes left
    EXPECT_EQ(bits_left, 16);
    EXPECT_EQ(bitbuf, 0x0504u);
    EXPECT_EQ(zipeof, 0);
    EXPECT_EQ(FillBitBuffer(), 0);  // none left
    EXPECT_EQ(bits_left, 16);
    EXPECT_EQ(zipeof, 1);
    mem_mode = 0;
}

TEST_F(Input, ReadSignatureClearsTheOldBytes)
{
    open_file("PK");
    memcpy(sig, "PK\1\2", 4);
    ASSERT_EQ(reposition_input(0), 0);
    EXPECT_EQ(read_signature(), 2);
    EXPECT_EQ(std::string(sig, 4), std::string("PK\0\0", 4));
    EXPECT_EQ(sig[4], 0);
}

// The input state a reading leaves: what reads of 2048 bytes would leave,
// whether the blocks came from the read-ahead or not.
struct InputState {
    int bufstart, offset, count, csize_;
    std::string held;   // inbuf's bytes from its start to inptr + incnt
    bool operator==(const InputState &o) const
    {
        return bufstart == o.bufstart && offset == o.offset && count == o.count &&
               csize_ == o.csize_ && held == o.held;
    }
};
std::ostream &operator<<(std::ostream &o, const InputState &s)
{
    return o << "bufstart " << s.bufstart << " offset " << s.offset << " incnt " << s.count
             << " csize " << s.csize_ << " held " << s.held.size();
}
InputState input_state()
{
    return {cur_zipfile_bufstart, static_cast<int>(inptr - inbuf), incnt, csize,
            std::string(reinterpret_cast<char *>(inbuf), static_cast<size_t>(inptr - inbuf) + incnt)};
}

// Repositioning and reading across the read-ahead's edges (it holds 128 KiB
// at a time): the bytes and the state are those of aligned reads of 2048.
TEST_F(Input, ReadAheadDeliversWhatBlockReadsWould)
{
    open_file(pattern_bytes(3 * 131072 + 777));
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        int at = static_cast<int>(rng() % data.size());
        if (round % 3 == 0)   // near an edge of the read-ahead
            at = std::min(static_cast<int>(data.size()) - 1,
                          static_cast<int>(131072 * (1 + rng() % 3)) - 3000 +
                              static_cast<int>(rng() % 6000));
        ASSERT_EQ(reposition_input(at), 0) << at;
        EXPECT_EQ(cur_zipfile_bufstart, at / 2048 * 2048);
        unsigned n = rng() % 9000;
        int got = 0;
        std::string bytes = read(n, &got);
        ASSERT_EQ(bytes, data.substr(static_cast<size_t>(at), n)) << at << " " << n;
        int end = at + got;   // the block holding the last byte read (the next at its end)
        int block = got == 0 ? at / 2048 * 2048 : (end - 1) / 2048 * 2048;
        EXPECT_EQ(cur_zipfile_bufstart, block) << at << " " << n;
        EXPECT_EQ(position(), end);
        EXPECT_EQ(incnt, std::min(2048, static_cast<int>(data.size()) - block) - (end - block));
    }
}

// A caller may put another file under the descriptor between calls: the
// next repositioning reads the new file, not the bytes read ahead.
TEST_F(Input, ReadAheadNoticesAnotherFileUnderTheDescriptor)
{
    open_file(pattern_bytes(100000));
    ASSERT_EQ(reposition_input(100), 0);
    EXPECT_EQ(read(4), data.substr(100, 4));
    std::string other = pattern_bytes(100001).substr(1);   // same size, other bytes
    write_file("other.bin", other);
    int fd = open("other.bin", O_RDONLY);
    ASSERT_GT(fd, 0);
    ASSERT_EQ(dup2(fd, zipfd), zipfd);
    close(fd);
    ASSERT_EQ(reposition_input(50000), 0);
    EXPECT_EQ(read(6), other.substr(50000, 6));
}

// The member's bytes at hand, taken in runs of any length, leave the input
// as ReadByte leaves it after as many bytes, across blocks of inbuf and the
// read-ahead's edges, up to the member's end.
TEST_F(Input, BytesAtHandTakenAsReadByteTakesThem)
{
    open_file(pattern_bytes(300000));
    std::mt19937 rng(9);
    for (int round = 0; round < 40; ++round) {
        const int at = static_cast<int>(rng() % 200000);
        const int size = static_cast<int>(rng() % 100000);
        std::vector<uint32_t> runs;
        ASSERT_EQ(reposition_input(at), 0);
        csize = size;
        std::string taken;
        for (;;) {
            const uint8_t *p;
            uint32_t n = input_at_hand(&p);
            if (n == 0) {   // a refill: one byte the ordinary way
                uint16_t b;
                if (ReadByte(&b) != 8)
                    break;
                taken.push_back(static_cast<char>(b));
                runs.push_back(0);
                continue;
            }
            uint32_t run = 1 + rng() % (rng() % 2 ? n : std::min(n, 5000u));
            taken.append(reinterpret_cast<const char *>(p), run);
            input_take(run);
            runs.push_back(run);
        }
        InputState fast = input_state();
        EXPECT_EQ(taken, data.substr(static_cast<size_t>(at), static_cast<size_t>(size)));

        ASSERT_EQ(reposition_input(at), 0);
        csize = size;
        uint16_t b;
        for (uint32_t run : runs) {
            for (uint32_t i = 0; i < std::max(run, 1u); ++i)
                ASSERT_EQ(ReadByte(&b), 8);
        }
        EXPECT_EQ(ReadByte(&b), 0);
        EXPECT_EQ(fast, input_state()) << "round " << round;
    }
}

}  // namespace
