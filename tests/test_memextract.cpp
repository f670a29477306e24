// test_memextract.cpp -- memextract: stored and deflated blocks, the
// unsupported method, bad CRCs, inflate failures, overflowing blocks, and
// the state it must leave as it found it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "api/entry.h"
#include "extract/memextract.h"
#include "io/crc32.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::crc32_of;
using kt_test::deflate_raw;

namespace {

constexpr uint32_t CRC_SENTINEL = 0x12345678u;  // crc32val before every call
constexpr uint8_t FILL = 0xAA;                  // buffer bytes before the call

// The 6-byte head (method, CRC) followed by the data.
std::string block_of(uint16_t method, uint32_t crc, const std::string &data)
{
    std::string b;
    b += char(method & 0xFF);
    b += char(method >> 8);
    for (int i = 0; i < 4; i++) {
        b += char((crc >> (8 * i)) & 0xFF);
    }
    return b + data;
}

// Text that deflates to several blocks and does not repeat trivially.
std::string sample_text(size_t n)
{
    std::string s;
    unsigned x = 1;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 977) + ((x & 0x100) ? " " : "\n");
    }
    s.resize(n);
    return s;
}

struct Call {
    int result;
    std::string out, err;
    std::vector<uint8_t> buffer;  // size bytes, then 64 guard bytes
};

// Runs memextract over a buffer of `size` bytes followed by guard bytes,
// all filled with FILL; checks the state it must restore.
Call run(const std::string &block, uint32_t size)
{
    Call c;
    c.buffer.assign(size + 64, FILL);
    crc32val = CRC_SENTINEL;
    auto cap = capture([&] {
        return memextract(c.buffer.data(), size, reinterpret_cast<const uint8_t *>(block.data()),
                          uint32_t(block.size()));
    });
    c.result = cap.result;
    c.out = cap.out;
    c.err = cap.err;
    EXPECT_EQ(mem_mode, 0);
    EXPECT_EQ(crc32val, CRC_SENTINEL);
    for (size_t i = size; i < c.buffer.size(); i++) {
        EXPECT_EQ(c.buffer[i], FILL) << "written past the buffer at " << i;
        if (c.buffer[i] != FILL) break;
    }
    return c;
}

std::string head(const Call &c, size_t n)
{
    return std::string(reinterpret_cast<const char *>(c.buffer.data()), n);
}

char hex_line[80];
const char *bad_crc_line(uint32_t computed, uint32_t expected)
{
    snprintf(hex_line, sizeof hex_line, "(Bad extra field CRC %08lx, should be %08lx)\n",
             (unsigned long)computed, (unsigned long)expected);
    return hex_line;
}

const char INVALID[] = "error:  invalid compressed data for the inflate format\n";
const char NO_MEMORY[] = "error:  not enough memory for inflate operation\n";

}  // namespace

// One row per block: what the call returns and prints, and what the
// buffer holds afterwards.
struct Row {
    const char *name;
    std::string block;
    uint32_t size;
    int result;
    std::string out, err;
    std::string contents;  // expected first bytes of the buffer (size bytes)
};

TEST(Memextract, TableOfBlocks)
{
    const std::string hello = "hello, memory";
    const std::string text = sample_text(5000);
    const std::string big = sample_text(100000);  // past 65536: full 32-bit offsets
    const std::string untouched(hello.size(), char(FILL));
    // A deflate stream of a final block of the reserved type 3.
    const std::string type3("\x07\x00", 2);
    // A final stored block whose length and its complement disagree.
    const std::string badlen("\x01\x05\x00\x00\x00", 5);

    const Row rows[] = {
        {"stored, right CRC", block_of(0, crc32_of(hello), hello), uint32_t(hello.size()), 0,
         "", "", hello},
        {"deflated, exactly size bytes", block_of(8, crc32_of(text), deflate_raw(text)),
         uint32_t(text.size()), 0, "", "", text},
        {"deflated, fixed codes only", block_of(8, crc32_of(hello), deflate_raw(hello, 9, 4)),
         uint32_t(hello.size()), 0, "", "", hello},
        {"deflated, larger than 65536", block_of(8, crc32_of(big), deflate_raw(big, 9)),
         uint32_t(big.size()), 0, "", "", big},
        {"method 1: unsupported", block_of(1, crc32_of(hello), hello), uint32_t(hello.size()), 1,
         "", "warning:  unsupported extra field compression type--skipping\n", untouched},
        {"stored, wrong CRC", block_of(0, 0xDEADBEEF, hello), uint32_t(hello.size()), 1,
         bad_crc_line(crc32_of(hello), 0xDEADBEEF), "", hello},
        {"deflated, block type 3", block_of(8, 0, type3), 4, 2, "", INVALID, std::string(4, char(FILL))},
        {"deflated, stored length mismatch", block_of(8, 0, badlen), 4, 2, "", INVALID,
         std::string(4, char(FILL))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Call c = run(row.block, row.size);
        EXPECT_EQ(c.result, row.result);
        EXPECT_EQ(c.out, row.out);
        EXPECT_EQ(c.err, row.err);
        EXPECT_TRUE(head(c, row.contents.size()) == row.contents);
    }
}

// The deflated data expands past size: the sink refuses the output buffer
// that would pass the end (506 inside) and the CRC check decides: 1.  The
// first 2048 bytes fit; the next 2048 would pass 3000 and are dropped; the
// last 904 fit at the position where the dropped ones would have begun.
TEST(Memextract, OverflowingBlockIsCutAndFailsItsCrc)
{
    const std::string text = sample_text(5000);
    const uint32_t size = 3000;
    Call c = run(block_of(8, crc32_of(text), deflate_raw(text)), size);
    EXPECT_EQ(c.result, 1);
    std::string expected = text.substr(0, 2048) + text.substr(4096, 904);
    expected.resize(size, char(FILL));
    EXPECT_EQ(c.out, bad_crc_line(crc32_of(expected), crc32_of(text)));
    EXPECT_EQ(c.err, "");
    EXPECT_TRUE(head(c, size) == expected);
}

// Stored data longer than size is copied up to size; the CRC of those bytes
// decides.
TEST(Memextract, StoredBlockLongerThanSizeCopiesOnlySize)
{
    const std::string data = "0123456789abcdef";
    Call fits = run(block_of(0, crc32_of("01234"), data), 5);
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(head(fits, 5), "01234");

    Call whole = run(block_of(0, crc32_of(data), data), 5);
    EXPECT_EQ(whole.result, 1);
    EXPECT_EQ(whole.out, bad_crc_line(crc32_of("01234"), crc32_of(data)));
}

// Expanded data shorter than size leaves the rest of the buffer as it was,
// and that rest enters the CRC.
TEST(Memextract, ShortDataLeavesTheRestInTheCrc)
{
    std::string filled = "abc" + std::string(5, char(FILL));
    Call c = run(block_of(0, crc32_of(filled), "abc"), 8);
    EXPECT_EQ(c.result, 0);
    Call d = run(block_of(8, crc32_of("abc"), deflate_raw("abc")), 8);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.out, bad_crc_line(crc32_of(filled), crc32_of("abc")));
}

// A block without its whole head reads nothing and writes nothing.
TEST(Memextract, BlockShorterThanItsHead)
{
    for (uint32_t n = 0; n < MEMBLOCK_HEAD; n++) {
        SCOPED_TRACE(n);
        std::string block = block_of(0, 0, "").substr(0, n);
        Call c = run(block, 4);
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(head(c, 4), std::string(4, char(FILL)));
    }
}

// Called before any entry point: the output buffer is allocated here, and
// it is the one later calls work in.
TEST(Memextract, AllocatesTheOutputBufferWhenNoneExists)
{
    free(outbuf);  // as in a process that has made no entry-point call yet
    outbuf = outout = nullptr;
    const std::string text = sample_text(3000);
    Call c = run(block_of(8, crc32_of(text), deflate_raw(text)), uint32_t(text.size()));
    EXPECT_EQ(c.result, 0);
    ASSERT_NE(outbuf, nullptr);
    EXPECT_EQ(outout, outbuf);
    uint8_t *first = outbuf;
    Call again = run(block_of(8, crc32_of(text), deflate_raw(text)), uint32_t(text.size()));
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(outbuf, first);
}

// Lack of memory inside inflate: result 5 and its own text.  The child
// process uses up its heap under a data limit first, so the decoder's
// tables cannot be allocated; it exits with memextract's result (100 when
// the state was not restored).
[[noreturn, maybe_unused]] static void inflate_with_heap_used_up(const std::string &block, uint32_t size)
{
    static std::vector<uint8_t> buffer;
    buffer.assign(size, 0);
    output_attach();  // the output buffer exists before the heap is used up
    struct rlimit lim = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_DATA, &lim);
    // Every size class down to 1 byte, so no free list keeps a chunk; the
    // volatile keeps the compiler from dropping allocations never used.
    void *volatile kept = nullptr;
    for (size_t n = 1u << 20; n > 65536; n /= 2) {
        while ((kept = malloc(n)) != nullptr) {
        }
    }
    for (size_t n = 65536; n > 0; n--) {
        while ((kept = malloc(n)) != nullptr) {
        }
    }
    crc32val = CRC_SENTINEL;
    int r = memextract(buffer.data(), size, reinterpret_cast<const uint8_t *>(block.data()),
                       uint32_t(block.size()));
    _exit(mem_mode != 0 || crc32val != CRC_SENTINEL ? 100 : r);
}

TEST(Memextract, InflateWithoutMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator does not honour RLIMIT_DATA";
#else
    const std::string text = sample_text(20000);  // dynamic blocks: tables are built
    const std::string block = block_of(8, crc32_of(text), deflate_raw(text));
    EXPECT_EXIT(inflate_with_heap_used_up(block, uint32_t(text.size())),
                ::testing::ExitedWithCode(5), NO_MEMORY);
#endif
}
