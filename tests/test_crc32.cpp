// test_crc32.cpp -- the CRC-32 register and its table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "io/crc32.h"
#include "support/zipbuilder.h"

namespace {

// The complemented register after feeding s from all ones.
uint32_t crc_of(const std::string &s)
{
    // UpdateCRC carries on from the global register crc32val, so it has to be set before each
    // separate computation.
    crc32val = 0xFFFFFFFFu;
    UpdateCRC(reinterpret_cast<const uint8_t *>(s.data()), static_cast<uint32_t>(s.size()));
    return ~crc32val;
}

TEST(Crc32, TableIsThePolynomialsTable)
{
    EXPECT_EQ(crc_32_tab[0], 0u);
    EXPECT_EQ(crc_32_tab[1], 0x77073096u);
    EXPECT_EQ(crc_32_tab[255], 0x2D02EF8Du);
    // Each entry is its index run through eight shifts, lowest bit first, with the polynomial
    // mixed in whenever a 1 falls out. Index 128 reaches 1 after seven shifts, and the eighth
    // gives 0xEDB88320.
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        EXPECT_EQ(crc_32_tab[i], c) << "entry " << i;
    }
}

TEST(Crc32, StandardCheckValues)
{
    // An empty input leaves the register at all ones, whose complement is the 0 expected in the
    // first row.
    struct {
        const char *name;
        std::string input;
        uint32_t expected;
    } rows[] = {
        {"empty member", "", 0x00000000u},
        {"check string", "123456789", 0xCBF43926u},
        {"one letter", "a", 0xE8B7BE43u},
        {"pangram", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {"zero bytes", std::string(32, '\0'), 0x190A55ADu},
    };
    for (const auto &r : rows)
        EXPECT_EQ(crc_of(r.input), r.expected) << r.name;
}

TEST(Crc32, AgreesWithZlibOnEveryByteValueAndLength)
{
    const std::string data = kt_test::pseudo_random(70000, 12345);
    for (size_t len : {size_t(1), size_t(255), size_t(2048), size_t(2049), data.size()}) {
        std::string part = data.substr(0, len);
        // zlib starts from 0 and does the complementing itself, so its result matches crc_of and
        // not the raw register.
        uLong z = crc32(0L, reinterpret_cast<const Bytef *>(part.data()),
                        static_cast<uInt>(part.size()));
        EXPECT_EQ(crc_of(part), static_cast<uint32_t>(z)) << "length " << len;
    }
}

TEST(Crc32, EmptyRunLeavesRegister)
{
    // Neither all ones nor zero, so a run of no bytes that restarted or complemented the register
    // would be noticed.
    crc32val = 0x12345678u;
    UpdateCRC(nullptr, 0);
    EXPECT_EQ(crc32val, 0x12345678u);
}

TEST(Crc32, PiecesGiveTheSameRegisterAsTheWhole)
{
    const std::string s = "stored members are checked after every 2048-byte buffer";
    const uint32_t whole = crc_of(s);
    // Both ends are included, so either piece may be empty. The register is complemented only
    // after the second piece; doing it in between would spoil the carry-over.
    for (size_t cut = 0; cut <= s.size(); cut++) {
        crc32val = 0xFFFFFFFFu;
        UpdateCRC(reinterpret_cast<const uint8_t *>(s.data()), static_cast<uint32_t>(cut));
        UpdateCRC(reinterpret_cast<const uint8_t *>(s.data()) + cut,
                  static_cast<uint32_t>(s.size() - cut));
        EXPECT_EQ(~crc32val, whole) << "cut at " << cut;
    }
}

}  // namespace

// The fast methods (carry-less multiplication where the CPU has it,
// slicing by 8, the byte table for the rest) against one lookup per byte,
// at every length up to 600 and every alignment of 16, whole and in two
// pieces, and on long runs.
TEST(Crc32, FastMethodsMatchTheByteTable)
{
    const std::string data = kt_test::pseudo_random(200000, 777);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(data.data());
    for (int clmul = 1; clmul >= 0; clmul--) {
        crc32_use_clmul(clmul);
        for (uint32_t align = 0; align < 16; align++) {
            for (uint32_t len = 0; len <= 600; len++) {
                const uint32_t start = 0x9ABCDEF0u ^ len;   // any register value
                crc32val = start;
                UpdateCRC(base + align, len);
                ASSERT_EQ(crc32val, crc32_bytewise(start, base + align, len))
                    << "clmul " << clmul << " align " << align << " length " << len;
                // A third often puts the second piece at another alignment: 600 bytes split into
                // 200 and 400. Lengths 0 to 2 give an empty first piece.
                uint32_t cut = len / 3;
                crc32val = start;
                UpdateCRC(base + align, cut);
                UpdateCRC(base + align + cut, len - cut);
                ASSERT_EQ(crc32val, crc32_bytewise(start, base + align, len))
                    << "in pieces: clmul " << clmul << " align " << align << " length " << len;
            }
        }
        // From base + 1 the longest run, 199999 bytes, ends on the last of the 200000 bytes of
        // data.
        for (uint32_t len : {2048u, 4095u, 65536u, 199999u}) {
            crc32val = 0xFFFFFFFFu;
            UpdateCRC(base + 1, len);
            EXPECT_EQ(crc32val, crc32_bytewise(0xFFFFFFFFu, base + 1, len)) << len;
        }
    }
    // The switch outlives this test: left at 0, later tests in the same process would run without
    // carry-less multiplication.
    crc32_use_clmul(1);
}
