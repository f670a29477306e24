// test_unshrink.cpp -- the decoder of shrunk members: byte and string codes,
// the code not yet defined, the code size, partial clears (and strings whose
// prefix a clear freed), the end of the member, and damaged data.
//
// Streams are written code by code (ShrinkCodes) or by the tests' shrink
// encoder; the shared fixtures from another encoder are in test_legacy.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/unshrink.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/legacy_encoder.h"
#include "support/member_decoding.h"

using namespace kt_test;

namespace {

Decoded run(const std::string &data, int size, int member_csize = -1)
{
    return decode_alone(unshrink, 1, data, size, member_csize);
}

constexpr int GROW = -1;   // 256, 1
constexpr int CLEAR = -2;  // 256, 2

std::string codes(const std::vector<int> &list)
{
    ShrinkCodes c;
    for (int code : list) {
        if (code == GROW)
            c.grow();
        else if (code == CLEAR)
            c.clear();
        else
            c.put(unsigned(code));
    }
    return c.finish();
}

struct CodesRow {
    const char *name;
    std::vector<int> codes;
    int size;            // ucsize
    std::string output;  // flushed (nothing after a failure)
    int result;
};

// Each row's stream ends exactly where its codes end (the last byte padded
// with zero bits).
TEST(Unshrink, CodesTable)
{
    TempDir dir;
    // clang-format off
    const CodesRow rows[] = {
        {"byte codes", {'a', 'b', 'c'}, 3, "abc", 0},
        {"a string code", {'a', 'b', 257}, 4, "abab", 0},
        {"the code about to be defined", {'a', 257}, 3, "aaa", 0},
        {"the code about to be defined, after a string", {'a', 'b', 257, 259}, 7, "abababa", 0},
        {"a code past the one about to be defined", {'a', 'b', 259}, 8, "", 1},
        {"a string code first", {257}, 4, "", 1},
        {"control code then 0", {'a', 256, 0, 'b'}, 2, "", 1},
        {"control code then 3", {'a', 256, 3, 'b'}, 2, "", 1},
        {"control code then 256", {'a', 256, 256, 'b'}, 2, "", 1},
        {"grow: the next codes have 10 bits", {'a', GROW, 'b', 257, 258}, 6, "ababba", 0},
        {"grow to 13 bits", {'x', GROW, GROW, GROW, GROW, 'y', 257, 258}, 6, "xyxyyx", 0},
        {"a fifth grow", {'x', GROW, GROW, GROW, GROW, GROW, 'y'}, 2, "", 1},
        // 257 ab, 258 bc, 259 ca, 260 abc; the clear keeps 257 (prefix of
        // 260) and frees 258 to 260, which are then taken lowest first:
        // 258 cd (the string pending at the clear), 259 da, 260 abc.
        {"partial clear: leaves freed, lowest taken first",
         {'a', 'b', 'c', 257, 'c', CLEAR, 'd', 257, 258, 259},
         13, "abcabcdabcdda", 0},
        {"partial clear: a freed code is not defined",
         {'a', 'b', 'c', 257, 'c', CLEAR, 'd', 260}, 10, "", 1},
        // The clear frees 259 (ca, the previous code: nobody's prefix yet);
        // the pending string 258 is 259 plus x all the same, and 259 is
        // then xy, so 258 is xyx (not cax).
        {"partial clear: a string whose prefix the clear freed",
         {'a', 'b', 'c', 257, 259, CLEAR, 'x', 'y', 258}, 12, "abcabcaxyxyx", 0},
        // The clear frees 257 and 258; the pending string (257 plus c)
        // takes 257, the lowest free code, and so becomes its own prefix.
        {"partial clear: a string made its own prefix",
         {'a', 'b', 257, CLEAR, 'c', 257}, 8, "", 1},
        // 257 aa, 258 aaa (a chain): one clear frees 258 only, and the
        // pending string (258 plus b) takes 258 itself; a second clear
        // frees 257 too, which the pending string then takes: 257 is 258
        // plus b, and 258, taken next, is bc.
        {"one clear frees a chain's end", {'a', 257, 258, CLEAR, 'b', 'c', 257}, 10,
         "aaaaaabcaa", 0},
        {"two clears free a chain's two codes", {'a', 257, 258, CLEAR, CLEAR, 'b', 'c', 257}, 11,
         "aaaaaabcbcb", 0},
        {"partial clear first", {CLEAR, 'a', 'b', 257}, 4, "abab", 0},
        {"the size cuts the last string", {'a', 'b', 257}, 3, "aba", 0},
        {"size 0 reads nothing", {}, 0, "", 0},
        {"data that runs out", {'a', 'b', 'c'}, 4, "", 1},
    };
    // clang-format on
    for (const CodesRow &r : rows) {
        SCOPED_TRACE(r.name);
        Decoded d = run(codes(r.codes), r.size);
        EXPECT_EQ(d.result, r.result);
        EXPECT_EQ(d.output, r.output);
    }
}

// Compressed bytes after the member's size was produced are not looked at,
// and the member's size, not its data, ends decoding.
TEST(Unshrink, BytesLeftOverAreNotRead)
{
    TempDir dir;
    Decoded d = run(codes({'a', 'b', 257}) + std::string(100, '\xff'), 4);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.output, "abab");
    EXPECT_GT(d.csize_left, 90);
}

struct RoundTrip {
    const char *name;
    std::string input;
    ShrinkOptions options;
    unsigned min_clears;      // the stream has at least these partial clears
    unsigned min_full_codes;  // ... and codes sent while the table was full
};

// Streams of the tests' encoder over data that fills the table many times,
// with strings longer than the rest of the window (a run of one byte), the
// partial clears at every point, and a table that stays full.
TEST(Unshrink, EncoderStreamsDecodeToTheirData)
{
    TempDir dir;
    std::string mixed;
    for (int i = 0; mixed.size() < 200000; i++)
        mixed += (i % 3 == 0) ? pseudo_random(900, uint32_t(i + 1)) : word_text(1500, uint32_t(i));
    // clang-format off
    const RoundTrip rows[] = {
        {"text, clears when the table is full", word_text(250000, 1), {}, 2, 0},
        {"noise", pseudo_random(60000, 2), {}, 5, 0},
        {"text and noise, codes grown early", mixed, {true, 0, true}, 5, 0},
        {"a run of one byte", std::string(300000, 'z'), {}, 0, 0},
        {"a clear after every code", word_text(8000, 3), {true, 1, false}, 2000, 0},
        {"a clear after every 5 codes", mixed.substr(0, 30000), {true, 5, false}, 1000, 0},
        {"a full table and no clear", word_text(150000, 4), {false, 0, false}, 0, 5000},
    };
    // clang-format on
    for (const RoundTrip &r : rows) {
        SCOPED_TRACE(r.name);
        Shrunk s = shrink(r.input, r.options);
        EXPECT_GE(s.clears, r.min_clears);
        EXPECT_GE(s.full_codes, r.min_full_codes);
        Decoded d = run(s.data, int(r.input.size()));
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == r.input) << "output differs, " << d.output.size() << " bytes";
    }
}

// Truncated at every position, a member fails (its last code needs bits of
// the last byte) and passes on nothing beyond its size.
TEST(Unshrink, EveryTruncationFails)
{
    TempDir dir;
    std::string input = word_text(3000, 5);
    Shrunk s = shrink(input, {true, 40, false});
    for (size_t n = 0; n < s.data.size(); n++) {
        SCOPED_TRACE(n);
        Decoded d = run(s.data.substr(0, n), int(input.size()));
        EXPECT_EQ(d.result, 1);
        EXPECT_LE(d.output.size(), input.size());
    }
}

// Damaged streams end, and a member passes on no more than its size:
// random bit flips in a sound member, and random bytes declared as a
// member of a gigabyte.
TEST(Unshrink, DamagedStreamsEnd)
{
    TempDir dir;
    std::string input = word_text(50000, 6) + pseudo_random(20000, 7);
    Shrunk s = shrink(input, {true, 300, false});
    std::string flips = pseudo_random(4 * 200, 8);
    for (int i = 0; i < 200; i++) {
        std::string data = bit_flipped(s.data, flips, i);
        Decoded d = run(data, int(input.size()));
        ASSERT_TRUE(d.result == 0 || d.result == 1) << d.result;
        EXPECT_LE(d.output.size(), input.size());
        if (d.result == 0) {
            EXPECT_EQ(d.output.size(), input.size());
        }
    }

    for (uint32_t seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(seed);
        Decoded d = run(pseudo_random(2000, seed), 1 << 30);
        EXPECT_EQ(d.result, 1);
        EXPECT_LT(d.output.size(), 1u << 24);
    }
}

// A member that decodes to more than its declared size: the sink passes on
// nothing beyond the bound, and unshrink stops at the first window flush
// that overflows it, long before its data is used up.
TEST(Unshrink, OutputBeyondTheBoundStopsDecoding)
{
    TempDir dir;
    std::string input = word_text(400000, 9);
    Shrunk s = shrink(input);
    output_bound(40000);
    Decoded d = run(s.data, int(input.size()));
    output_unbound();
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == input.substr(0, 40000));
    EXPECT_GT(d.csize_left, int(s.data.size()) / 2);
}

}  // namespace
