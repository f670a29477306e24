// test_unreduce.cpp -- the decoder of reduced members: the follower sets
// and their coding, the DLE sequences of each compression factor, matches
// before the member's start, the end of the member, and damaged data.
//
// Streams are written bit by bit (BitWriter) or by the tests' reduce token
// writer; the shared fixtures from another encoder are in test_legacy.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/unreduce.h"
#include "io/output.h"
#include "support/bitwriter.h"
#include "support/capture.h"
#include "support/legacy_encoder.h"
#include "support/member_decoding.h"

using namespace kt_test;

namespace {

constexpr unsigned DLE = 144;

Decoded run(unsigned factor, const std::string &data, int size, int member_csize = -1)
{
    return decode_alone(unreduce, uint16_t(factor + 1), data, size, member_csize);
}

// Follower sets from a list of (byte, followers).
FollowerSets sets_of(std::initializer_list<std::pair<uint8_t, std::string>> entries)
{
    FollowerSets s(256);
    for (const auto &e : entries)
        s[e.first].assign(e.second.begin(), e.second.end());
    return s;
}

// Empty sets for the bytes 255 down to `above` + 1 (6 bits each).
void empty_sets_down_to(BitWriter &w, unsigned above)
{
    for (unsigned j = 255; j > above; j--)
        w.put(0, 6);
}

// Streams written bit by bit, with the factor-independent codings.
TEST(Unreduce, FollowerCodingBitByBit)
{
    TempDir dir;
    struct Row {
        const char *name;
        std::string data;
        int size;
        std::string output;
        int result;
    };
    std::vector<Row> rows;
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(1, 6).put('q', 8);  // set of 0: one follower, q
        w.put(0, 1).put(0, 1);    // a follower, index 0 (one bit for a set of one)
        w.put('r', 8);            // after q (empty set): 8 plain bits
        rows.push_back({"a set of one takes a 1-bit index", w.finish(), 2, "qr", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(1, 6).put('q', 8);
        w.put(0, 1).put(1, 1);  // index 1 in a set of one
        rows.push_back({"index 1 in a set of one", w.finish(), 1, "", 1});
    }
    {
        BitWriter w;
        w.put(1, 6).put('y', 8);  // set of 255: y (the first set written)
        for (unsigned j = 254; j > 0; j--)
            w.put(0, 6);
        w.put(1, 6).put('z', 8);  // set of 0: z (the last)
        w.put(0, 1).put(0, 1);    // the first byte: index 0 of the set of 0
        rows.push_back({"sets come from 255 down to 0", w.finish(), 1, "z", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(3, 6).put('a', 8).put('b', 8).put('c', 8);
        w.put(0, 1).put(2, 2);  // index 2 of 3: c
        w.put('c', 8);          // after c (empty set): plain
        rows.push_back({"a set of three takes 2-bit indexes", w.finish(), 2, "cc", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(3, 6).put('a', 8).put('b', 8).put('c', 8);
        w.put(0, 1).put(3, 2);  // index 3 of 3
        rows.push_back({"index past a set of three", w.finish(), 1, "", 1});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(1, 6).put('a', 8);
        w.put(1, 1).put('x', 8);  // 1: a plain byte although the set is not empty
        rows.push_back({"a plain byte beside a set", w.finish(), 1, "x", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(32, 6);  // set of 0: 32 followers
        for (unsigned i = 0; i < 32; i++)
            w.put('A' + i, 8);
        w.put(0, 1).put(31, 5);  // index 31 (5 bits): the last
        rows.push_back(
            {"a set of 32 takes 5-bit indexes", w.finish(), 1, std::string(1, char('A' + 31)), 0});
    }
    {
        BitWriter w;
        w.put(33, 6);  // set of 255: 33 followers
        for (unsigned i = 0; i < 33; i++)
            w.put('A', 8);
        for (unsigned j = 254; j-- > 0;)
            w.put(0, 6);
        w.put('a', 8);
        rows.push_back({"a set of 33", w.finish(), 1, "", 1});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(0, 6);
        w.put(DLE, 8).put(0, 8);  // DLE 0: the byte 144 itself
        w.put(DLE, 8).put(0, 8);
        rows.push_back({"DLE 0 stands for 144", w.finish(), 2, "\x90\x90", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(0, 6);
        w.put('a', 8).put('b', 8);
        w.put(DLE, 8).put(0x01, 8);  // factor 1: length 1 + 3, distance high 0
        w.put(0x01, 8);              // distance low 1: distance 2
        rows.push_back({"a match after plain bytes", w.finish(), 6, "ababab", 0});
    }
    {
        BitWriter w;
        empty_sets_down_to(w, 0);
        w.put(0, 6);
        w.put('a', 8);
        w.put(DLE, 8).put(0x01, 8);  // a match of 4 ...
        rows.push_back({"data that runs out in a match", w.finish(), 5, "", 1});
    }
    rows.push_back({"size 0 reads nothing", "", 0, "", 0});
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Decoded d = run(1, r.data, r.size);
        EXPECT_EQ(d.result, r.result);
        EXPECT_EQ(d.output, r.output);
    }
}

// The byte that a follower set is chosen by is the last of the
// intermediate stream: after a match, its distance byte.
TEST(Unreduce, SetsFollowTheIntermediateBytes)
{
    TempDir dir;
    // a b DLE 0x01 0x01 (a match of 4 at distance 2), then k coded by the
    // set of 0x01 (the distance byte), not that of b (the last output byte).
    FollowerSets sets = sets_of({{0x01, "k"}, {'b', "z"}});
    std::string intermediate = std::string("ab") + char(DLE) + "\x01\x01" + "k";
    Decoded d = run(1, code_followers(sets, intermediate), 7);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.output, "ababab"
                        "k");
}

struct Factor {
    unsigned factor;
    unsigned max_length;    // 2^(8-F) - 1 + 255 + 3
    unsigned max_distance;  // 256 * 2^F
};
const Factor FACTORS[] = {{1, 385, 512}, {2, 321, 1024}, {3, 289, 2048}, {4, 273, 4096}};

// Lengths and distances at the edges of each factor's range: the length
// field just below all ones (no extra byte), all ones (extra byte 0) and
// the longest; distance 1 (overlapping its own output), 256, 257 and the
// farthest.
TEST(Unreduce, MatchesAtTheLimitsOfEachFactor)
{
    TempDir dir;
    for (const Factor &f : FACTORS) {
        SCOPED_TRACE(f.factor);
        unsigned mask = (1u << (8 - f.factor)) - 1;
        std::vector<ReduceToken> t;
        for (char c : pseudo_random(f.max_distance + 10, f.factor))
            t.push_back(rlit(uint8_t(c)));
        for (ReduceToken m :
             {rmatch(1, 4), rmatch(256, 4), rmatch(257, 3), rmatch(f.max_distance, mask + 2),
              rmatch(f.max_distance, mask + 3), rmatch(f.max_distance - 1, mask + 4),
              rmatch(7, f.max_length), rmatch(f.max_distance, f.max_length), rlit(DLE), rlit('.')})
            t.push_back(m);
        Reduced r = reduce(f.factor, t);
        Decoded d = run(f.factor, r.data, int(r.output.size()));
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == r.output) << "output differs";
        EXPECT_EQ(d.output.size(),
                  f.max_distance + 10 + 4 + 4 + 3 + 3 * mask + 9 + 2 * f.max_length + 2);
    }
}

// Output positions a match reaches before the member's first byte are
// zeros, whatever an earlier member left in the window; the part of a match
// after the start is copied.
TEST(Unreduce, MatchesBeforeTheStartProduceZeros)
{
    TempDir dir;
    for (const Factor &f : FACTORS) {
        SCOPED_TRACE(f.factor);
        struct Case {
            const char *name;
            std::vector<ReduceToken> tokens;
        } cases[] = {
            {"first token a match", {rmatch(300, 10), rlit('x')}},
            {"farthest distance", {rmatch(f.max_distance, f.max_length), rlit('x')}},
            {"straddling the start", {rlit('a'), rlit('b'), rlit('c'), rmatch(5, 9)}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            memset(area, 0xAA, sizeof area);  // an earlier member's bytes
            Reduced r = reduce(f.factor, c.tokens);
            Decoded d = run(f.factor, r.data, int(r.output.size()));
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.output, r.output);
        }
    }
    Reduced r = reduce(2, {rlit('q'), rmatch(3, 8)});
    EXPECT_EQ(r.output, std::string("q\0\0q\0\0q\0\0", 9));
}

// The size cuts a match that would pass it; bytes after the member's size
// are not read.
TEST(Unreduce, TheSizeEndsDecoding)
{
    TempDir dir;
    Reduced r = reduce(3, {rlit('a'), rmatch(1, 100), rlit('b')});
    Decoded cut = run(3, r.data, 50);
    EXPECT_EQ(cut.result, 0);
    EXPECT_EQ(cut.output, std::string(50, 'a'));
    Decoded padded = run(3, r.data + std::string(64, '\xff'), int(r.output.size()));
    EXPECT_EQ(padded.result, 0);
    EXPECT_EQ(padded.output, r.output);
    EXPECT_GT(padded.csize_left, 50);
}

// Streams of the token writer over data that wraps the window many times.
TEST(Unreduce, EncoderStreamsDecodeToTheirData)
{
    TempDir dir;
    std::string mixed;
    for (int i = 0; mixed.size() < 150000; i++)
        mixed += (i % 3 == 0) ? pseudo_random(700, uint32_t(i + 1)) : word_text(1200, uint32_t(i));
    mixed += std::string(5000, char(DLE)) + std::string(3000, 'r');
    for (const Factor &f : FACTORS) {
        SCOPED_TRACE(f.factor);
        Reduced r = reduce(f.factor, reduce_matches(f.factor, mixed));
        ASSERT_TRUE(r.output == mixed);
        Decoded d = run(f.factor, r.data, int(mixed.size()));
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == mixed) << "output differs, " << d.output.size() << " bytes";
    }
}

// Truncated at every position, a member fails, and passes on nothing
// beyond its size.
TEST(Unreduce, EveryTruncationFails)
{
    TempDir dir;
    std::string input = word_text(2500, 5);
    Reduced r = reduce(4, reduce_matches(4, input));
    for (size_t n = 0; n < r.data.size(); n++) {
        SCOPED_TRACE(n);
        Decoded d = run(4, r.data.substr(0, n), int(input.size()));
        EXPECT_EQ(d.result, 1);
        EXPECT_LE(d.output.size(), input.size());
    }
}

// Damaged streams end, and a member passes on no more than its size:
// random bit flips in a sound member, and random bytes declared as a
// member of a gigabyte.
TEST(Unreduce, DamagedStreamsEnd)
{
    TempDir dir;
    std::string input = word_text(50000, 6) + pseudo_random(20000, 7);
    Reduced r = reduce(2, reduce_matches(2, input));
    std::string flips = pseudo_random(4 * 200, 8);
    for (int i = 0; i < 200; i++) {
        std::string data = bit_flipped(r.data, flips, i);
        Decoded d = run(2, data, int(input.size()));
        ASSERT_TRUE(d.result == 0 || d.result == 1) << d.result;
        EXPECT_LE(d.output.size(), input.size());
        if (d.result == 0) {
            EXPECT_EQ(d.output.size(), input.size());
        }
    }
    for (uint32_t seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        Decoded d = run(1 + seed % 4, pseudo_random(2000, seed), 1 << 30);
        EXPECT_EQ(d.result, 1);
        EXPECT_LT(d.output.size(), 1u << 24);
    }
}

// A member that decodes to more than its declared size: the sink passes on
// nothing beyond the bound, and unreduce stops at the first window flush
// that overflows it, long before its data is used up.
TEST(Unreduce, OutputBeyondTheBoundStopsDecoding)
{
    TempDir dir;
    std::string input = word_text(300000, 9);
    Reduced r = reduce(4, reduce_matches(4, input));
    output_bound(40000);
    Decoded d = run(4, r.data, int(input.size()));
    output_unbound();
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == input.substr(0, 40000));
    EXPECT_GT(d.csize_left, int(r.data.size()) / 2);
}

// The method gives the factor: the same intermediate bytes decode
// differently under each.  DLE 0xC1 0x05: factor 1, length 0x41 + 3 = 68
// from 256 + 5 + 1 = 262 back; factor 2, length 1 + 3 = 4 from 3 * 256 + 6;
// factors 3 and 4 likewise with 5 and 4 length bits.
TEST(Unreduce, TheMethodGivesTheFactor)
{
    TempDir dir;
    std::string intermediate = pseudo_random(4000, 3);
    for (char &c : intermediate)
        if (uint8_t(c) == DLE)
            c = 'd';
    intermediate += std::string(1, char(DLE)) + "\xC1\x05";
    std::string data = code_followers(FollowerSets(256), intermediate);
    struct Row {
        unsigned factor;
        unsigned length;
        unsigned distance;
    } rows[] = {{1, 68, 262}, {2, 4, 3 * 256 + 6}, {3, 4, 6 * 256 + 6}, {4, 4, 12 * 256 + 6}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.factor);
        std::string want = intermediate.substr(0, 4000);
        for (unsigned k = 0; k < r.length; k++)
            want.push_back(want[want.size() - r.distance]);
        Decoded d = run(r.factor, data, int(want.size()));
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == want);
    }
    Decoded none = decode_alone(unreduce, 6, data, 10);
    EXPECT_EQ(none.result, 1);
}

}  // namespace
