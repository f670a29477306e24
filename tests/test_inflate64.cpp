// test_inflate64.cpp -- the Deflate64 decoder (method 9) on streams written
// bit by bit: what Deflate64 changes against deflate (length symbol 285
// with 16 extra bits, distance codes 30 and 31, the 64 KiB history), and
// how damaged streams end.  Whole archives of 7-Zip are in test_methods.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "directory/headers.h"
#include "ktunzip.h"
#include "support/bitwriter.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The bytes a match of len from dist back appends to out.
std::string with_match(std::string out, size_t dist, size_t len)
{
    // Copying one byte at a time lets a match overlap its own output: with dist 1 and len 3, "a"
    // grows to "aaaa". dist must lie between 1 and out.size(), or the index falls outside the
    // string.
    for (size_t i = 0; i < len; ++i)
        out.push_back(out[out.size() - dist]);
    return out;
}

// These stay above ROWS, whose initializers read them: objects in one source file are constructed
// in order of definition. 65535 is the most a stored block's 16-bit length can hold.
const std::string P40K = pseudo_random(40000, 99);
const std::string P65K = pseudo_random(65535, 99);
const std::string P100 = pseudo_random(100, 99);

// An empty content marks a row that must fail, so a valid stream decoding to nothing can't be
// expressed here.
struct Row {
    const char *name;
    std::function<void(BitWriter &)> write;   // the stream
    std::string content;                      // what it decodes to; "" for a failure
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

const Row ROWS[] = {
    {"length 285 takes 16 extra bits from 3",
     [](BitWriter &w) {
         w.put(1, 1).put(1, 2);          // last, fixed
         w.fixed_literal('a');
         w.fixed_literal(285);
         // The literal plus 1003 copies gives the 1004 bytes expected.
         w.put(1000, 16);                // length 3 + 1000
         w.fixed_distance(0);            // distance 1
         w.fixed_literal(256);
     },
     std::string(1004, 'a')},
    {"length 285 at its longest, 65538",
     [](BitWriter &w) {
         w.put(1, 1).put(1, 2);
         w.fixed_literal('z');
         w.fixed_literal(285);
         // 65535 + 3 = 65538 copies, and the literal before them makes 65539.
         w.put(0xffff, 16);
         w.fixed_distance(0);
         w.fixed_literal(256);
     },
     std::string(65539, 'z')},
    {"distance code 30 reaches 32769",
     [](BitWriter &w) {
         // 40000 bytes of history put the match's start at index 40000 - 32769 = 7231, one byte
         // farther back than plain deflate's 32 KiB window allows.
         w.stored(P40K, false);
         w.put(1, 1).put(1, 2);
         w.fixed_literal(257);           // length 3
         w.fixed_distance(30);
         w.put(0, 14);                   // distance 32769
         w.fixed_literal(256);
     },
     with_match(P40K, 32769, 3)},
    {"distance code 31 with all extra bits reaches 65536",
     [](BitWriter &w) {
         w.stored(P65K, false);
         // One full stored block is a byte short of distance 65536. With these 100 more, the
         // history is 65635 bytes and the match starts at index 99.
         w.stored(P100, false);
         w.put(1, 1).put(1, 2);
         w.fixed_literal(258);           // length 4
         w.fixed_distance(31);
         w.put(16383, 14);               // distance 49153 + 16383
         w.fixed_literal(256);
     },
     with_match(P65K + P100, 65536, 4)},
    {"matches across the passes of the output",
     [](BitWriter &w) {
         // The history is 196605 bytes, and four matches of 60003 bring the output to 436617. Each
         // length exceeds its distance of 59153, so a match ends by reading 850 bytes it wrote
         // itself.
         for (int i = 0; i < 3; ++i)
             w.stored(P65K, false);
         w.put(1, 1).put(1, 2);
         for (int i = 0; i < 4; ++i) {
             w.fixed_literal(285);
             w.put(60000, 16);           // length 60003
             w.fixed_distance(31);
             w.put(10000, 14);           // distance 59153
         }
         w.fixed_literal(256);
     },
     [] {
         std::string s = P65K + P65K + P65K;
         // Each round copies from the result of the one before, as the decoder does.
         for (int i = 0; i < 4; ++i)
             s = with_match(s, 59153, 60003);
         return s;
     }()},
    {"distance before the stream's first byte",
     [](BitWriter &w) {
         w.put(1, 1).put(1, 2);
         w.fixed_literal('a');
         w.fixed_literal(257);
         // Only one byte has been written, so distance 2 points before the start.
         w.fixed_distance(1);            // distance 2
         w.fixed_literal(256);
     },
     ""},
    {"block type 3",
     [](BitWriter &w) { w.put(1, 1).put(3, 2).put(0, 16); },
     ""},
    {"length symbol 286",
     [](BitWriter &w) {
         w.put(1, 1).put(1, 2);
         w.fixed_literal('a');
         // The fixed code has bits for 286 but the format gives it no meaning. The distance and
         // end code that follow keep the stream from merely running out.
         w.fixed_literal(286);
         w.fixed_distance(0);
         w.fixed_literal(256);
     },
     ""},
    {"stored length not matched by its complement",
     [](BitWriter &w) {
         w.put(1, 1).put(0, 2).align();
         // The complement of 5 would be 0xfffa.
         w.put(5, 16).put(5, 16);
         w.raw("abcde");
     },
     ""},
    {"data ends inside a stored block",
     [](BitWriter &w) {
         w.put(1, 1).put(0, 2).align();
         // The length and its complement agree here, so the failure comes from having three of the
         // five promised bytes.
         w.put(5, 16).put(~5u & 0xffff, 16);
         w.raw("abc");
     },
     ""},
    {"data ends before the end-of-block code",
     [](BitWriter &w) {
         w.put(1, 1).put(1, 2);
         w.fixed_literal('a');
         w.fixed_literal('b');
     },
     ""},
    {"no last block",
     [](BitWriter &w) { w.stored("abc", false); },
     ""},
};

class Inflate64 : public ::testing::TestWithParam<Row> {};

}  // namespace

// Tested and extracted: the status line of inflating, the bytes whole, or
// the failure in inflate64's words.
TEST_P(Inflate64, DecodesOrFails)
{
    const Row &row = GetParam();
    BitWriter w;
    row.write(w);
    const std::string stream = w.finish();
    const bool fails = row.content.empty();
    // A failing row declares 50 bytes, more than any of those streams can produce before failing,
    // so the size limit isn't what stops them.
    const std::string content = fails ? std::string(50, 'x') : row.content;
    TempDir dir;
    ZipBuilder z;
    z.add_raw("a.bin", DEFLATE64, stream, static_cast<uint32_t>(content.size()),
              crc32_of(content));
    Captured c = run(z, "*", "o");
    if (fails) {
        EXPECT_EQ(c.result, 2);
        // The status line is left open on failure; the newline that ends it comes first in the
        // error text.
        EXPECT_EQ(c.err, "\n  error:  invalid compressed data for inflate64 format\n");
        EXPECT_EQ(c.out, padded("  Inflating: %-22s ", "a.bin"));
    } else {
        EXPECT_EQ(c.result, 0) << c.err;
        EXPECT_EQ(c.out, padded("  Inflating: %-22s ", "a.bin") + "\n");
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which can run
        // to hundreds of kilobytes.
        EXPECT_TRUE(read_file("a.bin") == content) << "the bytes differ";
    }
    c = run(z, "*", "tq");
    EXPECT_EQ(c.result, fails ? 2 : 0);
    if (fails) {
        EXPECT_EQ(c.err, "  error:  invalid compressed (deflated64) data for a.bin\n");
    }
}

// No more than the declared size is written: a stream that goes on past
// it fails as invalid data.
TEST(Inflate64Bound, OutputPastTheDeclaredSizeStopped)
{
    BitWriter w;
    // Chosen by index: this must remain the row that yields 436617 bytes, or the sizes below may
    // no longer fall short of the output.
    ROWS[4].write(w);
    const std::string stream = w.finish();
    TempDir dir;
    // The limits fall at the very start, inside the first stored block, one byte into the second,
    // in the first match and in the last.
    for (uint32_t declared : {0u, 1000u, 65536u, 200000u, 400000u}) {
        SCOPED_TRACE(declared);
        ZipBuilder z;
        z.add_raw("a.bin", DEFLATE64, stream, declared, 0);
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.err, "\n  error:  invalid compressed data for inflate64 format\n");
        EXPECT_LE(read_file("a.bin").size(), declared);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Inflate64, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // Test names may hold only letters, digits and underscores, so "block
                             // type 3" becomes "block_type_3". Row names must still differ after
                             // this replacement.
                             std::string n;
                             for (const char *p = info.param.name; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });
