// test_explode.cpp -- the decoder of imploded members: the four variants,
// tree descriptions and codes, the window's edges, the count of compressed
// bytes read, and archives made by other encoders.
//
// Members are fed the way an extraction feeds them: from a file through the
// input buffer (ReadByte counting csize down), output through the window and
// the output buffer into a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "api/entry.h"
#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "codec/explode.h"
#include "codec/huft.h"
#include "directory/headers.h"
#include "support/implode_encoder.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "support/member_decoding.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// What one call of explode left behind: the shared record and the table
// entries of the member's trees.
struct Exploded : Decoded {
    uint32_t hufts = 0;
};

Exploded with_hufts(const Decoded &d) {
    Exploded e;
    static_cast<Decoded &>(e) = d;
    e.hufts = hufts;   // explode's count, untouched by the flushes after it
    return e;
}

// Decodes the member at the input position as member unpacking would.
Exploded explode_member(uint16_t flags, int member_csize, int member_ucsize) {
    return with_hufts(decode_member(explode, IMPLODED, flags, member_csize, member_ucsize));
}

// One member alone in the file; csize is its size unless given.
Exploded run(uint16_t flags, const std::string &data, int member_ucsize,
             int member_csize = -1) {
    return with_hufts(decode_alone(explode, IMPLODED, data, member_ucsize, member_csize, flags));
}

size_t output_size(const std::vector<ImplodeToken> &tokens) {
    size_t n = 0;
    for (const ImplodeToken &t : tokens) n += t.distance ? t.value : 1;
    return n;
}

void append(std::vector<ImplodeToken> &to, const std::vector<ImplodeToken> &more) {
    to.insert(to.end(), more.begin(), more.end());
}

// What a variant allows.
struct Variant {
    const char *name;
    uint16_t flags;
    unsigned min_length;     // shortest match
    unsigned max_length;     // longest match: length code 63 plus 255
    unsigned max_distance;   // the dictionary
};
void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

const Variant VARIANTS[] = {
    {"lit8k", IMPLODE_LIT8, 3, 321, 8192},
    {"lit4k", IMPLODE_LIT4, 3, 321, 4096},
    {"nolit8k", IMPLODE_NOLIT8, 2, 320, 8192},
    {"nolit4k", IMPLODE_NOLIT4, 2, 320, 4096},
};

class ExplodeVariant : public ::testing::TestWithParam<Variant> {
protected:
    TempDir dir;
};

INSTANTIATE_TEST_SUITE_P(All, ExplodeVariant, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<Variant> &i) {
                             return std::string(i.param.name);
                         });

// Every kind of token at the edges of its range, and enough output to wrap
// the window twice.  The last token is a length-63 match: its final 8 plain
// bits end the stream, so nothing is read past it and the result is 0.
TEST_P(ExplodeVariant, TokensAtTheirLimitsDecodeExactly) {
    const Variant &v = GetParam();
    std::vector<ImplodeToken> t = literals(pseudo_random(9000, 1));
    append(t, {
        match(1, v.min_length),            // shortest match, overlapping its output
        match(2, v.min_length + 1),
        match(3, v.min_length + 61),       // length code 61
        match(4, v.min_length + 62),       // length code 62: no extra bits
        match(5, v.min_length + 63),       // length code 63 with extra 0
        match(6, v.min_length + 64),       // ... with extra 1
        match(7, v.max_length),            // ... with extra 255
        match(v.max_distance, 40),         // distance code 63, all low bits set
        match(v.max_distance - 1, 9),
        match(v.max_distance / 2, 12),
        match(65, 5), match(64, 5), match(129, 5), match(128, 5),   // low-bit edges
    });
    // Just after the window wraps, a match reaching back over its end.
    append(t, literals(pseudo_random(2 * WSIZE + 10 - output_size(t), 2)));
    append(t, {match(v.max_distance, 50), match(100, 50), match(3000, v.max_length)});
    append(t, literals(pseudo_random(30000, 3)));
    append(t, {match(v.max_distance, 300), match(1, v.max_length)});
    Imploded m = implode(v.flags, t);
    ASSERT_GT(m.output.size(), 2 * WSIZE);

    Exploded d = run(v.flags, m.data, int(m.output.size()));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.csize_left, 0);
    EXPECT_TRUE(d.output == m.output) << "output differs";
    EXPECT_GT(d.hufts, 0u);
}

// Streams from the encoder's match finder over text and over mostly random
// data large enough for the wide distance table (above 200000 bytes).
TEST_P(ExplodeVariant, MatchFinderStreamsDecodeToTheirData) {
    const Variant &v = GetParam();
    const char *words[] = {"member ", "window ", "tree ", "length ", "distance ",
                           "literal\n", "code ", "imploded ", "zeros ", "bits "};
    std::string text, mixed;
    std::string n = pseudo_random(200000, 7);
    for (size_t i = 0; text.size() < 150000; i++) text += words[uint8_t(n[i]) % 10];
    for (size_t i = 0; mixed.size() < 260000; i++)
        mixed += (i % 4 == 0) ? text.substr(i * 37 % 100000, 300) : pseudo_random(700, uint32_t(i + 1));
    for (const std::string *data : {&text, &mixed}) {
        Imploded m = implode(v.flags, find_matches(v.flags, *data));
        ASSERT_TRUE(m.output == *data);
        if (data == &mixed) {
            EXPECT_GT(m.data.size(), 200000u);
        }
        Exploded d = run(v.flags, m.data, int(data->size()));
        EXPECT_TRUE(d.result == 0 || d.result == 5) << d.result;
        EXPECT_GE(d.csize_left, -1);
        EXPECT_TRUE(d.output == *data) << "output differs, " << data->size() << " bytes";
    }
}

// Output positions that a match reaches before the member's first byte are
// zeros, whatever an earlier member left in the window; the part of a match
// after the member's start is copied.  Once the window has wrapped every
// position is the member's own (the case above).
TEST_P(ExplodeVariant, MatchesBeforeTheStartProduceZeros) {
    const Variant &v = GetParam();
    struct Case {
        const char *name;
        std::vector<ImplodeToken> tokens;
    } cases[] = {
        {"first token a match", {match(5, 10), lit('x')}},
        {"farthest distance", {match(v.max_distance, v.max_length), lit('x')}},
        {"straddling the start", {lit('a'), lit('b'), lit('c'), match(5, 9)}},
        {"repeating the straddled part", {lit('q'), match(3, v.max_length)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(area, 0xAA, sizeof area);   // an earlier member's bytes
        Imploded m = implode(v.flags, c.tokens);
        Exploded d = run(v.flags, m.data, int(m.output.size()));
        EXPECT_EQ(d.output, m.output);
        EXPECT_TRUE(d.result == 0 || d.result == 5) << d.result;
    }
}

// The same when the earlier member is real: it filled and wrapped the window,
// and the next member's first match still sees zeros before its start.
TEST_P(ExplodeVariant, EarlierMemberInTheWindowStaysHidden) {
    const Variant &v = GetParam();
    std::vector<ImplodeToken> first = literals(pseudo_random(WSIZE + 5000, 4));
    append(first, {match(1, v.max_length)});
    Imploded a = implode(v.flags, first);
    Imploded b = implode(v.flags, {match(v.max_distance, 30), lit('z'), match(40, 45),
                                   match(1, v.max_length)});
    open_member_input(a.data + b.data);
    Exploded da = explode_member(v.flags, int(a.data.size()), int(a.output.size()));
    Exploded db = explode_member(v.flags, int(b.data.size()), int(b.output.size()));
    close(zipfd);
    zipfd = 0;
    EXPECT_EQ(da.result, 0);
    EXPECT_TRUE(da.output == a.output);
    EXPECT_EQ(db.result, 0);
    EXPECT_EQ(db.output, b.output);
    EXPECT_EQ(db.output.substr(0, 30), std::string(30, '\0'));
}

// The last match is completed even when it carries the output beyond
// ucsize; decoding then stops.
TEST_P(ExplodeVariant, LastMatchOverrunsTheSize) {
    const Variant &v = GetParam();
    Imploded m = implode(v.flags, {lit('a'), lit('b'), match(2, v.max_length)});
    for (int size : {3, int(m.output.size()) - 1}) {
        SCOPED_TRACE(size);
        Exploded d = run(v.flags, m.data, size);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.output, m.output);
    }
    // A size of 1 ends after the first token, with the rest unread.
    Exploded d = run(v.flags, m.data, 1);
    EXPECT_EQ(d.output, "a");
    EXPECT_EQ(d.result, 5);
    EXPECT_GT(d.csize_left, 0);
}

// A member of size 0 (or less) decodes nothing after its trees; whether
// bytes follow them decides between 0 and 5.
TEST_P(ExplodeVariant, EmptyMemberReadsOnlyItsTrees) {
    const Variant &v = GetParam();
    Imploded m = implode(v.flags, {});
    ASSERT_EQ(m.data.size(), m.trees_size);
    struct Row {
        const char *name;
        std::string data;
        int ucsize;
        int result;
        int csize_left;
    } rows[] = {
        {"trees only", m.data, 0, 0, 0},
        {"a byte after the trees", m.data + "\x01", 0, 5, 1},
        {"negative size", m.data, -1, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Exploded d = run(v.flags, r.data, r.ucsize);
        EXPECT_EQ(d.result, r.result);
        EXPECT_EQ(d.csize_left, r.csize_left);
        EXPECT_EQ(d.output, "");
    }
}

// Length code 63 adds 8 plain bits: 65 to 320 without a literal tree, 66 to
// 321 with one; code 62 is the longest without them.
TEST(Explode, LengthCode63ReadsEightMoreBits) {
    TempDir dir;
    for (const Variant &v : VARIANTS) {
        SCOPED_TRACE(v.name);
        for (unsigned length : {v.min_length + 62, v.min_length + 63, v.min_length + 200,
                                v.max_length}) {
            SCOPED_TRACE(length);
            Imploded m = implode(v.flags, {lit('a'), lit('b'), lit('c'), match(3, length)});
            Exploded d = run(v.flags, m.data, int(m.output.size()));
            EXPECT_EQ(d.output.size(), 3 + length);
            EXPECT_EQ(d.output, m.output);
        }
    }
}

// Tree descriptions whose lengths do not add up to the tree's symbol count.
// The description that overflows fails at its overflowing byte and leaves
// the rest unread; one that falls short is read whole.
TEST(Explode, TreeDescriptionsMustCoverTheSymbolsExactly) {
    TempDir dir;
    std::vector<unsigned> sixes65(65, 6);
    sixes65.insert(sixes65.end(), 16, 7);   // one more entry after the overflowing one
    const std::string literal_tree = describe_tree(std::vector<unsigned>(256, 8));
    const std::string good64 = describe_tree(std::vector<unsigned>(64, 6));
    struct Row {
        const char *name;
        uint16_t flags;
        std::string data;
        int read;   // bytes explode takes before it fails
    } rows[] = {
        {"length tree of 63", IMPLODE_NOLIT4,
         describe_tree(std::vector<unsigned>(63, 6)) + good64, 5},
        {"length tree of 65", IMPLODE_NOLIT8, describe_tree(sixes65) + good64, 6},
        {"distance tree of 63", IMPLODE_NOLIT4,
         good64 + describe_tree(std::vector<unsigned>(63, 6)), 10},
        {"distance tree of 65", IMPLODE_LIT8,
         literal_tree + good64 + describe_tree(sixes65), 17 + 5 + 6},
        {"literal tree of 255", IMPLODE_LIT4,
         describe_tree(std::vector<unsigned>(255, 8)) + good64 + good64, 17},
        {"literal tree of 257", IMPLODE_LIT8,
         describe_tree(std::vector<unsigned>(257, 8)) + good64 + good64, 18},
        {"one entry of one symbol", IMPLODE_NOLIT4, std::string(2, '\0') + good64, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Exploded d = run(r.flags, r.data + std::string(8, '\0'), 100, int(r.data.size()) + 8);
        EXPECT_EQ(d.result, 4);
        EXPECT_EQ(d.csize_left, int(r.data.size()) + 8 - r.read);
        EXPECT_EQ(d.output, "");
    }
}

// A description may use up to 256 entries of single symbols.
TEST(Explode, DescriptionOfSingleSymbolEntries) {
    TempDir dir;
    std::vector<ImplodeToken> t = literals("single symbol entries");
    append(t, {match(7, 20), lit('!')});
    Imploded m = implode(IMPLODE_LIT8, t, {std::vector<unsigned>(256, 8), {}, {}});
    std::string runs = describe_tree(std::vector<unsigned>(256, 8));
    ASSERT_EQ(m.data.substr(0, runs.size()), runs);
    std::string singles = std::string(1, '\xff') + std::string(256, '\x07');
    Exploded d = run(IMPLODE_LIT8, singles + m.data.substr(runs.size()), int(m.output.size()));
    EXPECT_EQ(d.output, m.output);
    EXPECT_TRUE(d.result == 0 || d.result == 5) << d.result;
}

// Codes that the lengths describe incompletely fail with 1, over-subscribed
// ones with 2; the tables built before are freed (the sanitizer run checks).
TEST(Explode, IncompleteAndOversubscribedTrees) {
    TempDir dir;
    auto lengths = [](size_t n, unsigned l) { return std::vector<unsigned>(n, l); };
    struct Row {
        const char *name;
        uint16_t flags;
        ImplodeTrees trees;
        int result;
    } rows[] = {
        {"incomplete literal tree", IMPLODE_LIT8, {lengths(256, 9), {}, {}}, 1},
        {"over-subscribed literal tree", IMPLODE_LIT4, {lengths(256, 7), {}, {}}, 2},
        {"incomplete length tree", IMPLODE_NOLIT8, {{}, lengths(64, 7), {}}, 1},
        {"over-subscribed length tree", IMPLODE_NOLIT4, {{}, lengths(64, 1), {}}, 2},
        {"incomplete distance tree", IMPLODE_LIT8, {{}, {}, lengths(64, 16)}, 1},
        {"over-subscribed distance tree", IMPLODE_NOLIT4, {{}, {}, lengths(64, 5)}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Imploded m = implode(r.flags, {}, r.trees);
        Exploded d = run(r.flags, m.data + std::string(4, '\0'), 10);
        EXPECT_EQ(d.result, r.result);
        EXPECT_EQ(d.output, "");
    }
}

// Above 200000 compressed bytes the distance root table has 8 index bits
// instead of 7.  With a distance tree of 1 to 8 bits the 7-bit root needs a
// 1-bit sub-table for its two 8-bit codes: 129 + 3 entries, against 257 for
// the 8-bit root.  The sizes are not the member's, so the result is 5.
TEST(Explode, DistanceLookupBitsFollowTheCompressedSize) {
    TempDir dir;
    std::vector<unsigned> distance = {1};
    distance.insert(distance.end(), 59, 7);
    distance.insert(distance.end(), {6, 6, 8, 8});
    std::vector<ImplodeToken> t = literals(pseudo_random(8200, 5));
    append(t, {match(62 * 128 + 1, 10), match(63 * 128 + 1, 10), match(8192, 10),
               match(1, 4), match(129, 4)});
    Imploded m = implode(IMPLODE_NOLIT8, t, {{}, {}, distance});

    Exploded at = run(IMPLODE_NOLIT8, m.data, int(m.output.size()), 200000);
    Exploded above = run(IMPLODE_NOLIT8, m.data, int(m.output.size()), 200001);
    EXPECT_EQ(at.result, 5);
    EXPECT_EQ(above.result, 5);
    EXPECT_TRUE(at.output == m.output);
    EXPECT_TRUE(above.output == m.output);
    EXPECT_EQ(above.hufts - at.hufts, 257u - 132u);
}

// A valid member whose last code is shorter than the lookup bits makes the
// decoder read one byte past its data: result 5, which callers take for
// success.  The same member with that byte present gives 0.
TEST(Explode, LookAheadPastTheLastCode) {
    TempDir dir;
    // Length code 0 (a 2-byte match) has a 1-bit code; the root has 7 bits.
    std::vector<unsigned> length = {1};
    length.insert(length.end(), 61, 7);
    length.insert(length.end(), {6, 7});
    Imploded m;
    for (unsigned k = 0; k < 8; k++) {   // literals of 9 bits until the stream ends on a byte
        std::vector<ImplodeToken> t = literals(pseudo_random(k + 1, 6));
        t.push_back(match(1, 2));
        m = implode(IMPLODE_NOLIT4, t, {{}, length, {}});
        if (m.stream_bits % 8 == 0) break;
    }
    ASSERT_EQ(m.stream_bits % 8, 0u);

    Exploded d = run(IMPLODE_NOLIT4, m.data, int(m.output.size()));
    EXPECT_EQ(d.result, 5);
    EXPECT_EQ(d.csize_left, -1);
    EXPECT_EQ(d.output, m.output);
    Exploded padded = run(IMPLODE_NOLIT4, m.data + '\0', int(m.output.size()));
    EXPECT_EQ(padded.result, 0);
    EXPECT_EQ(padded.csize_left, 0);
    EXPECT_EQ(padded.output, m.output);
}

// Truncated data: past the end the bit buffer is refilled with the last
// byte (0xFF here), and the first token that uses such bits stops the
// member as invalid data instead of turning the repeated byte into ucsize
// bytes of garbage.  Nothing more is flushed; one read past the end was made.
TEST(Explode, TruncatedMemberStopsWhenItsDataRunsOut) {
    TempDir dir;
    Imploded m = implode(IMPLODE_NOLIT4, literals("truncate"));   // 72 bits: no padding
    ASSERT_EQ(m.stream_bits % 8, 0u);
    std::string data = m.data + '\xff';
    const int size = 300000;
    Exploded d = run(IMPLODE_NOLIT4, data, size);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.csize_left, -1);
    EXPECT_EQ(d.output.size(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 8), "truncate");
}

// A member that decodes to more than its declared size: the sink passes on
// nothing beyond the bound, and explode stops at the first window flush
// that overflows it, long before its data is used up.
TEST(Explode, OutputBeyondTheBoundStopsDecoding) {
    TempDir dir;
    std::vector<ImplodeToken> tokens = {lit('a')};
    for (int i = 0; i < 1000; i++) tokens.push_back(match(1, 320));   // 320001 bytes
    Imploded m = implode(IMPLODE_NOLIT4, tokens);
    output_bound(40000);
    Exploded d = run(IMPLODE_NOLIT4, m.data, 320001);
    output_unbound();
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.output, std::string(40000, 'a'));
    EXPECT_GT(d.csize_left, int(m.data.size()) / 2);   // most of the data never read
}

// ---------------------------------------------------------------------------
// Archives made by other encoders (the shared fixtures, not copied into the
// project): every imploded entry decodes to its original bytes.

std::string implode_fixtures() {
    std::string shared = shared_dir();
    return shared.empty() ? "" : shared + "/fixtures/implode";
}

std::vector<std::string> fixture_archives(const std::string &root) {
    std::vector<std::string> paths;
    for (const char *variant : {"lit8k", "lit4k", "nolit8k", "nolit4k"})
        for (const char *stem : {"empty", "one_byte", "short_text", "repetitive_100k",
                                 "random_40k", "mixed_300k", "runs_70k", "distances"})
            paths.push_back(root + "/" + variant + "/" + stem + ".zip");
    paths.push_back(root + "/mixed_flags.zip");
    return paths;
}

const char *const PERIOD_ARCHIVES[] = {"multizip.zip", "test_compat_zip_implode.zip",
                                       "test_compat_zip_implode_realloc.zip"};

// Decodes every imploded entry of the archive at path straight through
// explode; compares with inputs/ when `originals`, and always the CRC.
void check_archive(const std::string &path, const std::string &originals, int *decoded) {
    SCOPED_TRACE(path);
    std::string zip = read_file(path);
    ASSERT_FALSE(zip.empty());
    std::vector<LocalEntry> entries = local_entries(zip);
    ASSERT_FALSE(entries.empty());
    open_member_input(zip);
    for (const LocalEntry &e : entries) {
        if (e.method != 6) continue;
        SCOPED_TRACE(e.name);
        ASSERT_EQ(reposition_input(e.data_offset), 0);
        Exploded d = explode_member(e.flags, e.csize, e.ucsize);
        EXPECT_TRUE(d.result == 0 || d.result == 5) << "result " << d.result;
        EXPECT_EQ(d.output.size(), size_t(e.ucsize));
        EXPECT_EQ(d.crc, e.crc);
        if (!originals.empty()) {
            std::string original = read_file(originals + "/" + e.name);
            EXPECT_EQ(original.size(), size_t(e.ucsize));
            EXPECT_TRUE(d.output == original) << "output differs from the original";
        }
        ++*decoded;
    }
    close(zipfd);
    zipfd = 0;
}

TEST(ExplodeFixtures, DecodeToTheOriginals) {
    std::string root = implode_fixtures();
    if (root.empty() || access(root.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no shared implode fixtures at " << (root.empty() ? "(none)" : root);
    TempDir dir;
    int decoded = 0;
    for (const std::string &path : fixture_archives(root))
        check_archive(path, root + "/inputs", &decoded);
    EXPECT_EQ(decoded, 4 * 8 + 8);
}

TEST(ExplodeFixtures, PeriodArchivesPassTheirCrc) {
    std::string root = implode_fixtures();
    if (root.empty() || access((root + "/period").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no period implode archives under " << (root.empty() ? "(none)" : root);
    TempDir dir;
    int decoded = 0;
    for (const char *name : PERIOD_ARCHIVES) check_archive(root + "/period/" + name, "", &decoded);
    EXPECT_EQ(decoded, 2 + 5 + 3);
}

// The same archives through the whole library: testing passes every entry,
// extraction writes the originals.
std::string lower(std::string s) {
    for (char &c : s) c = char(tolower(uint8_t(c)));
    return s;
}

TEST(ExplodeFixtures, WholeLibraryTestsAndExtractsThem) {
    std::string root = implode_fixtures();
    if (root.empty() || access(root.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no shared implode fixtures at " << (root.empty() ? "(none)" : root);
    TempDir dir;
    for (const std::string &path : fixture_archives(root)) {
        SCOPED_TRACE(path);
        std::string expected;
        std::vector<LocalEntry> entries = local_entries(read_file(path));
        for (const LocalEntry &e : entries) expected += testing_line(e.name) + " OK\n";
        Captured t = capture([&] { return KtUnzip(path.c_str(), "*", "t", nullptr); });
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.out, expected);
        EXPECT_EQ(t.err, "");

        Captured x = capture([&] { return KtUnzip(path.c_str(), "*", "o", nullptr); });
        EXPECT_EQ(x.result, 0);
        for (const LocalEntry &e : entries) {
            EXPECT_TRUE(read_file(e.name) == read_file(root + "/inputs/" + e.name))
                << e.name << " differs from the original";
            unlink(e.name.c_str());
        }
    }
}

TEST(ExplodeFixtures, WholeLibraryTestsThePeriodArchives) {
    std::string root = implode_fixtures();
    if (root.empty() || access((root + "/period").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no period implode archives under " << (root.empty() ? "(none)" : root);
    TempDir dir;
    for (const char *name : PERIOD_ARCHIVES) {
        std::string path = root + "/period/" + name;
        SCOPED_TRACE(path);
        std::string expected;
        for (const LocalEntry &e : local_entries(read_file(path)))
            if (e.method == 6) expected += testing_line(lower(e.name)) + " OK\n";
        // The imploded entries of multizip.zip are the ones named 6*.
        const char *pattern = std::string(name) == "multizip.zip" ? "6*" : "*";
        Captured t = capture([&] { return KtUnzip(path.c_str(), pattern, "t", nullptr); });
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.out, expected);
        EXPECT_EQ(t.err, "");
    }
}

// Member unpacking takes result 5 for success and says nothing about it;
// the other failures of explode are invalid data.
TEST(Explode, UnpackingCountsResult5AsSuccess) {
    TempDir dir;
    std::vector<ImplodeToken> t = literals("left over");
    append(t, {match(9, 30), lit('.')});
    Imploded m = implode(IMPLODE_LIT8, t);
    Imploded bad = implode(IMPLODE_NOLIT4, t, {{}, std::vector<unsigned>(64, 7), {}});
    std::string short_tree = describe_tree(std::vector<unsigned>(63, 6)) +
                             describe_tree(std::vector<unsigned>(64, 6));
    struct Row {
        const char *name;
        uint16_t flags;
        std::string data;
        std::string out;   // after the testing line
        std::string err;
        int result;
    } rows[] = {
        {"exact", IMPLODE_LIT8, m.data, " OK\n", "", 0},
        {"bytes left over", IMPLODE_LIT8, m.data + std::string(3, '\0'), " OK\n", "", 0},
        {"incomplete length tree", IMPLODE_NOLIT4, bad.data, "",
         "\n  error:  invalid compressed data for explode format\n", 2},
        {"short tree description", IMPLODE_NOLIT4, short_tree, "",
         "\n  error:  invalid compressed data for explode format\n", 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ZipBuilder z;
        z.add_raw("member.bin", 6, r.data, uint32_t(m.output.size()), crc32_of(m.output))
            .flags(r.flags);
        z.write("a.zip");
        Captured c = capture([] { return KtUnzip("a.zip", "*", "t", nullptr); });
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ(c.out, "  Testing: member.bin             " + r.out);
        EXPECT_EQ(c.err, r.err);
    }
}

}  // namespace
