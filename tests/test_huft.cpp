// test_huft.cpp -- building and freeing the Huffman decoding tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/huft.h"
#include "support/bitwriter.h"

namespace {

// Fixed literal/length bases and extra bits as inflate passes them: the
// last two symbols (286, 287) have extra bits 99 and decode as invalid.
const uint16_t length_base[31] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
const uint16_t length_extra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t distance_base[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                                    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                                    8193, 12289, 16385, 24577};
const uint16_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Result of following a code through the tables.
struct Found {
    const HuftEntry *leaf;  // the final entry (e 99 for an invalid code)
    unsigned bits;          // bits dropped on the way, the leaf's included
};

// Follows the code whose bits (first bit in bit 0) are in `code`.
Found lookup(const HuftEntry *root, int l, uint32_t code)
{
    const HuftEntry *t = root + (code & mask_bits[l]);
    unsigned used = 0;
    while (t->e > 16) {
        if (t->e == 99)
            return {t, used};
        used += t->b;
        code >>= t->b;
        t = t->v.t + (code & mask_bits[t->e - 16]);
    }
    return {t, used + t->b};
}

uint32_t reversed(uint32_t code, unsigned len)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < len; i++)
        r |= ((code >> i) & 1) << (len - 1 - i);
    return r;
}

// Every symbol's canonical code decodes to that symbol, with its code's
// length of bits dropped; returns the number of symbols checked.
unsigned expect_codes_decode(const std::vector<unsigned> &lengths, unsigned simple_count,
                             const uint16_t *bases, const uint16_t *extras,
                             const HuftEntry *root, int l)
{
    std::vector<uint32_t> codes = kt_test::canonical_codes(lengths);
    unsigned checked = 0;
    for (unsigned s = 0; s < lengths.size(); s++) {
        if (lengths[s] == 0)
            continue;
        Found f = lookup(root, l, reversed(codes[s], lengths[s]));
        if (s < simple_count || extras[s - simple_count] != 99) {
            EXPECT_EQ(f.bits, lengths[s]) << "symbol " << s << " lookup bits " << l;
        }
        if (s < simple_count) {
            EXPECT_EQ(f.leaf->e, s < 256 ? 16 : 15) << "symbol " << s;
            EXPECT_EQ(f.leaf->v.n, s) << "symbol " << s;
        } else {
            EXPECT_EQ(f.leaf->e, static_cast<uint8_t>(extras[s - simple_count])) << "symbol " << s;
            if (extras[s - simple_count] != 99) {
                EXPECT_EQ(f.leaf->v.n, bases[s - simple_count]) << "symbol " << s;
            }
        }
        checked++;
    }
    return checked;
}

std::vector<unsigned> fixed_literal_lengths()
{
    std::vector<unsigned> l(288);
    for (unsigned s = 0; s < 288; s++)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return l;
}

TEST(HuftBuild, AllLengthsZeroBuildsNothing)
{
    std::vector<unsigned> lengths(30, 0);
    HuftEntry *root = reinterpret_cast<HuftEntry *>(&lengths);   // must be overwritten
    int l = 6;
    hufts = 7;
    EXPECT_EQ(huft_build(lengths.data(), 30, 0, distance_base, distance_extra, &root, &l), 0);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(hufts, 7u);
}

TEST(HuftBuild, FixedLiteralLengthCode)
{
    std::vector<unsigned> lengths = fixed_literal_lengths();
    HuftEntry *root = nullptr;
    int l = 7;
    hufts = 0;
    ASSERT_EQ(huft_build(lengths.data(), 288, 257, length_base, length_extra, &root, &l), 0);
    EXPECT_EQ(l, 7);
    EXPECT_EQ(hufts, 497u);   // 129 + 76 * 3 + 28 * 5
    unsigned one_bit = 0, two_bit = 0;   // links to sub-tables of 1 and 2 bits
    for (unsigned i = 0; i < 128; i++) {
        one_bit += root[i].e == 17;
        two_bit += root[i].e == 18;
        if (root[i].e > 16) {
            EXPECT_EQ(root[i].b, 7) << "link " << i;
        }
    }
    EXPECT_EQ(one_bit, 76u);
    EXPECT_EQ(two_bit, 28u);
    EXPECT_EQ(expect_codes_decode(lengths, 257, length_base, length_extra, root, l), 288u);
    std::vector<uint32_t> codes = kt_test::canonical_codes(lengths);
    for (unsigned s : {286u, 287u})
        EXPECT_EQ(lookup(root, l, reversed(codes[s], 8)).leaf->e, 99) << "symbol " << s;
    EXPECT_EQ(huft_free(root), 0);
}

TEST(HuftBuild, FixedDistanceCodeIsIncomplete)
{
    std::vector<unsigned> lengths(30, 5);
    HuftEntry *root = nullptr;
    int l = 5;
    hufts = 0;
    ASSERT_EQ(huft_build(lengths.data(), 30, 0, distance_base, distance_extra, &root, &l), 1);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(hufts, 33u);
    for (unsigned i = 0; i < 32; i++) {
        if (i == 15 || i == 31) {   // bit-reversed 11110 and 11111
            EXPECT_EQ(root[i].e, 99) << i;
        } else {
            EXPECT_LE(root[i].e, 13) << i;
        }
    }
    EXPECT_EQ(root[-1].v.t, nullptr);   // one table: the chain ends at once
    expect_codes_decode(lengths, 0, distance_base, distance_extra, root, l);
    huft_free(root);
}

// Small codes with their exact tables, one row per case.
TEST(HuftBuild, SmallCodes)
{
    struct {
        const char *name;
        std::vector<unsigned> lengths;
        int wanted_bits;
        int result;
        int used_bits;
        std::vector<int> invalid;   // root indexes that must hold e 99
    } rows[] = {
        {"one 1-bit code is complete enough", {1, 0, 0}, 7, 0, 1, {1}},
        {"two 2-bit codes leave two unowned", {2, 2, 0}, 7, 1, 2, {1, 3}},
        {"lookup bits lowered to the longest", {2, 2, 2, 2}, 9, 0, 2, {}},
        {"lookup bits raised to the shortest", {3, 3, 3, 3, 3, 3, 3, 3}, 1, 0, 3, {}},
        {"complete 1-2-3-3", {1, 2, 3, 3}, 2, 0, 2, {}},
    };
    for (const auto &r : rows) {
        HuftEntry *root = nullptr;
        int l = r.wanted_bits;
        hufts = 0;
        std::vector<unsigned> lengths = r.lengths;
        int got = huft_build(lengths.data(), static_cast<unsigned>(lengths.size()),
                             static_cast<unsigned>(lengths.size()), nullptr, nullptr, &root, &l);
        EXPECT_EQ(got, r.result) << r.name;
        EXPECT_EQ(l, r.used_bits) << r.name;
        ASSERT_NE(root, nullptr) << r.name;
        for (int i : r.invalid)
            EXPECT_EQ(root[i].e, 99) << r.name << " index " << i;
        unsigned valid = 0;
        for (int i = 0; i < (1 << l); i++)
            valid += root[i].e != 99;
        EXPECT_EQ(valid, (1u << l) - r.invalid.size()) << r.name;
        expect_codes_decode(lengths, static_cast<unsigned>(lengths.size()), nullptr, nullptr,
                            root, l);
        huft_free(root);
    }
}

TEST(HuftBuild, OverSubscribedBuildsNothing)
{
    std::vector<unsigned> lengths = {1, 1, 1};
    HuftEntry sentinel;
    HuftEntry *root = &sentinel;
    int l = 7;
    hufts = 0;
    EXPECT_EQ(huft_build(lengths.data(), 3, 3, nullptr, nullptr, &root, &l), 2);
    EXPECT_EQ(root, &sentinel);
    EXPECT_EQ(l, 1);   // clamped before the check
    EXPECT_EQ(hufts, 0u);
}

TEST(HuftBuild, SymbolsAbove255AreEndOfBlockWhenSimple)
{
    std::vector<unsigned> lengths(258, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    lengths[257] = 2;
    HuftEntry *root = nullptr;
    int l = 9;
    ASSERT_EQ(huft_build(lengths.data(), 258, 258, nullptr, nullptr, &root, &l), 0);
    EXPECT_EQ(expect_codes_decode(lengths, 258, nullptr, nullptr, root, l), 3u);
    huft_free(root);
}

TEST(HuftFree, NullFreesNothing)
{
    EXPECT_EQ(huft_free(nullptr), 0);
}

// Random complete codes of up to 288 symbols and lengths up to 16, some
// made incomplete by dropping a symbol, built at every lookup width: each
// code decodes to its symbol, every unowned code to an invalid entry, and
// hufts counts exactly the entries of the chained tables.
TEST(HuftBuild, RandomCodesDecodeAtEveryLookupWidth)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 120; round++) {
        unsigned count = 2 + rng() % 287;
        unsigned max_len = (round % 3 == 0) ? 16 : 15;
        // Split random leaves of a complete code until it has `count` symbols.
        std::vector<unsigned> leaves = {1, 1};
        while (leaves.size() < count) {
            size_t pick = rng() % leaves.size();
            if (leaves[pick] >= max_len) {
                auto it = std::find_if(leaves.begin(), leaves.end(),
                                       [&](unsigned x) { return x < max_len; });
                if (it == leaves.end())
                    break;
                pick = static_cast<size_t>(it - leaves.begin());
            }
            leaves[pick]++;
            leaves.push_back(leaves[pick]);
        }
        std::vector<unsigned> lengths = leaves;
        lengths.resize(leaves.size() + rng() % 8, 0);   // unused symbols
        if (lengths.size() > N_MAX)
            lengths.resize(N_MAX);
        std::shuffle(lengths.begin(), lengths.end(), rng);
        bool incomplete = round % 4 == 1;
        if (incomplete) {
            auto it = std::max_element(lengths.begin(), lengths.end());
            *it = 0;
        }
        unsigned n = static_cast<unsigned>(lengths.size());
        unsigned longest = *std::max_element(lengths.begin(), lengths.end());
        if (longest == 0)
            continue;

        for (int wanted = 1; wanted <= 16; wanted++) {
            HuftEntry *root = nullptr;
            int l = wanted;
            hufts = 0;
            int r = huft_build(lengths.data(), n, n, nullptr, nullptr, &root, &l);
            EXPECT_EQ(r, (incomplete && longest > 1) ? 1 : 0) << "round " << round;
            ASSERT_NE(root, nullptr);
            expect_codes_decode(lengths, n, nullptr, nullptr, root, l);
            // Every bit pattern of `longest` bits reaches a leaf or an invalid
            // entry; the valid ones are exactly the owned share of the code space.
            uint32_t owned_patterns = 0;
            for (uint32_t code = 0; code < (1u << longest); code++)
                owned_patterns += lookup(root, l, code).leaf->e != 99;
            uint32_t kraft = 0;   // in units of 2^-longest
            for (unsigned x : lengths)
                if (x)
                    kraft += 1u << (longest - x);
            EXPECT_EQ(owned_patterns, kraft) << "round " << round;
            // The tables reached through links are the tables of the chain,
            // and their entries (chain entries included) are what hufts counts.
            std::vector<std::pair<const HuftEntry *, unsigned>> tables = {{root, 1u << l}};
            for (size_t t = 0; t < tables.size(); t++)
                for (unsigned i = 0; i < tables[t].second; i++) {
                    const HuftEntry &e = tables[t].first[i];
                    if (e.e > 16 && e.e != 99 &&
                        std::none_of(tables.begin(), tables.end(),
                                     [&](const auto &x) { return x.first == e.v.t; }))
                        tables.push_back({e.v.t, 1u << (e.e - 16)});
                }
            uint32_t entries = 0;
            for (const auto &t : tables)
                entries += t.second + 1;
            EXPECT_EQ(hufts, entries) << "round " << round;
            size_t chained = 0;
            for (const HuftEntry *t = root; t != nullptr; t = t[-1].v.t)
                chained++;
            EXPECT_EQ(chained, tables.size()) << "round " << round;
            huft_free(root);

            // Counting alone gives the same result, lookup bits, hufts and
            // reach as reserving the tables, and makes none.
            const unsigned symbol = static_cast<unsigned>(rng() % n);
            HuftEntry *reserved = nullptr;
            int reserved_bits = wanted, counted_bits = wanted;
            unsigned reserved_reach = 99, counted_reach = 99;
            hufts = 0;
            int rr = huft_reserve(lengths.data(), n, &reserved, &reserved_bits, symbol,
                                  &reserved_reach);
            const uint32_t reserved_hufts = hufts;
            hufts = 0;
            int rc = huft_count(lengths.data(), n, &counted_bits, symbol, &counted_reach);
            EXPECT_EQ(rc, rr) << "round " << round;
            EXPECT_EQ(counted_bits, reserved_bits) << "round " << round;
            EXPECT_EQ(hufts, reserved_hufts) << "round " << round;
            EXPECT_EQ(counted_reach, reserved_reach) << "round " << round;
            huft_free(reserved);
        }
    }
}

}  // namespace
