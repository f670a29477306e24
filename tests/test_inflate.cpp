// test_inflate.cpp -- the deflate decoder, over memory input and over the
// archive's input buffer: streams of two independent encoders, hand-built
// streams for every failure and boundary, and truncated or damaged data.
#include <gtest/gtest.h>

// zlib's inflate has the name of ours; only its compressor is used here.
#define inflate zlib_inflate_not_used
#include <zlib.h>
#undef inflate

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "api/entry.h"
#include "codec/inflate.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "support/bitwriter.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

namespace {

using kt_test::BitWriter;
using kt_test::pseudo_random;

uint8_t test_outbuf[OUTBUFSIZ + 1];   // the output buffer an entry point would allocate

struct Inflated {
    int result;         // inflate's result
    std::string out;    // bytes that reached the memory sink
    std::string err;    // standard error
};

// Runs inflate over `in` as memextract does: memory source and sink, the
// output state reset as for a member, and the output buffer passed on at
// the end whatever the result.
Inflated inflate_memory(const std::string &in, size_t room = 1 << 22)
{
    std::vector<uint8_t> sink(room);
    kt_test::Captured c = kt_test::capture([&] {
        mem_mode = 1;
        set_memory_source(reinterpret_cast<const uint8_t *>(in.data()),
                          static_cast<uint32_t>(in.size()));
        set_memory_sink(sink.data(), static_cast<uint32_t>(sink.size()));
        outbuf = outout = test_outbuf;
        output_start_member();
        int r = inflate();
        FlushOutput();
        mem_mode = 0;
        return r;
    });
    return {c.result, std::string(reinterpret_cast<char *>(sink.data()), outpos), c.err};
}

// About 200 KB of what archives hold: words, repeated lines, runs, random
// and low-entropy binary, and long-distance repeats.
std::string mixed_data()
{
    std::mt19937 rng(7);
    static const char *words[] = {"the", "inflate", "window", "of", "block", "deflate", "code",
                                  "length", "distance", "and", "to", "archive", "member", "a"};
    std::string s;
    while (s.size() < 60000) {
        s += words[rng() % 14];
        s += (rng() % 9 == 0) ? ".\n" : " ";
    }
    std::string chunk = s.substr(1000, 5000);
    s += std::string(3000, 'z');
    s += pseudo_random(20000, 3);
    for (int i = 0; i < 20000; i++)
        s.push_back(static_cast<char>("\0\0\0\1\2\x80\xff"[rng() % 7]));
    s += chunk;                         // repeats from ~60 KB back (beyond small windows)
    s += pseudo_random(40000, 4);
    s += s.substr(s.size() - 30000, 29000);   // distances near 32 KiB
    s += std::string(1, 'q');
    return s;
}

std::string zlib_raw(const std::string &data, int level, int strategy, int window_bits,
                     size_t flush_every = 0)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, strategy), Z_OK);
    size_t flushes = flush_every ? data.size() / flush_every + 1 : 0;
    std::string out(deflateBound(&z, data.size()) + 64 + 16 * flushes, '\0');
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    for (;;) {
        size_t n = data.size() - pos;
        if (flush_every && n > flush_every)
            n = flush_every;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + pos));
        z.avail_in = static_cast<uInt>(n);
        pos += n;
        int mode = pos == data.size() ? Z_FINISH : Z_FULL_FLUSH;
        int r = deflate(&z, mode);
        if (mode == Z_FINISH) {
            EXPECT_EQ(r, Z_STREAM_END);
            break;
        }
        EXPECT_EQ(r, Z_OK);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---- streams of real encoders ----

struct Strategy {
    const char *name;
    int value;
};
const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED},
                               {"huffman only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE},
                               {"fixed", Z_FIXED}};

class ZlibStreams : public ::testing::TestWithParam<Strategy> {};

TEST_P(ZlibStreams, EveryLevelAndWindowSizeRoundTrips)
{
    const std::string data = mixed_data();
    for (int level = 0; level <= 9; level++) {
        for (int window_bits = 9; window_bits <= 15; window_bits++) {
            if (level != 6 && level != 0 && level != 9 && window_bits != 9 && window_bits != 15)
                continue;   // every level at both ends, every window at three levels
            std::string z = zlib_raw(data, level, GetParam().value, window_bits);
            Inflated got = inflate_memory(z);
            ASSERT_EQ(got.result, 0) << "level " << level << " window " << window_bits;
            ASSERT_TRUE(got.out == data) << "level " << level << " window " << window_bits;
            EXPECT_EQ(got.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Strategies, ZlibStreams, ::testing::ValuesIn(strategies),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (ch == ' ')
                                     ch = '_';
                             return n;
                         });

TEST(Inflate, FullFlushesInsertEmptyStoredBlocks)
{
    const std::string data = mixed_data();
    for (size_t every : {size_t(1), size_t(100), size_t(2047), size_t(32768)}) {
        std::string part = every == 1 ? data.substr(0, 3000) : data;
        std::string z = zlib_raw(part, 6, Z_DEFAULT_STRATEGY, 15, every);
        Inflated got = inflate_memory(z);
        ASSERT_EQ(got.result, 0) << "flush every " << every;
        EXPECT_TRUE(got.out == part) << "flush every " << every;
    }
}

// A second, independent encoder, loaded at run time when installed.
TEST(Inflate, LibdeflateStreamsRoundTrip)
{
    void *lib = dlopen("libdeflate.so.0", RTLD_NOW);
    if (lib == nullptr)
        GTEST_SKIP() << "libdeflate is not installed; its streams are not checked";
    using Alloc = void *(*)(int);
    using Compress = size_t (*)(void *, const void *, size_t, void *, size_t);
    using Free = void (*)(void *);
    auto alloc = reinterpret_cast<Alloc>(dlsym(lib, "libdeflate_alloc_compressor"));
    auto compress = reinterpret_cast<Compress>(dlsym(lib, "libdeflate_deflate_compress"));
    auto release = reinterpret_cast<Free>(dlsym(lib, "libdeflate_free_compressor"));
    ASSERT_TRUE(alloc && compress && release);
    const std::string data = mixed_data();
    const std::string inputs[] = {data, data.substr(0, 100), std::string(100000, 'a'),
                                  pseudo_random(70000, 9)};
    for (const std::string &in : inputs) {
        for (int level = 0; level <= 12; level++) {
            void *c = alloc(level);
            ASSERT_NE(c, nullptr);
            std::string out(in.size() + in.size() / 8 + 1024, '\0');
            size_t n = compress(c, in.data(), in.size(), &out[0], out.size());
            release(c);
            ASSERT_GT(n, 0u);
            out.resize(n);
            Inflated got = inflate_memory(out);
            ASSERT_EQ(got.result, 0) << "level " << level << " size " << in.size();
            EXPECT_TRUE(got.out == in) << "level " << level << " size " << in.size();
        }
    }
    dlclose(lib);
}

// ---- hand-built streams ----

// Length and distance symbols of RFC 1951 section 3.2.5.
struct Coded {
    unsigned symbol;
    unsigned extra_bits;
    unsigned extra;
};
Coded length_code(unsigned len)
{
    static const unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned i = 28;
    while (base[i] > len)
        i--;
    return {257 + i, bits[i], len - base[i]};
}
Coded distance_code(unsigned dist)
{
    static const unsigned base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned i = 29;
    while (base[i] > dist)
        i--;
    unsigned bits = i < 4 ? 0 : (i - 2) / 2;
    return {i, bits, dist - base[i]};
}

// Writes symbols of a block with given literal/length and distance codes.
struct Codes {
    std::vector<unsigned> lit_len, dist_len;   // code lengths
    std::vector<uint32_t> lit, dist;           // their canonical codes
};
Codes codes_of(std::vector<unsigned> lit_len, std::vector<unsigned> dist_len)
{
    Codes c{lit_len, dist_len, kt_test::canonical_codes(lit_len),
            kt_test::canonical_codes(dist_len)};
    return c;
}
Codes fixed_codes()
{
    std::vector<unsigned> l(288);
    for (unsigned s = 0; s < 288; s++)
        l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return codes_of(l, std::vector<unsigned>(32, 5));
}
void literal(BitWriter &w, const Codes &c, unsigned symbol)
{
    w.code(c.lit[symbol], c.lit_len[symbol]);
}
void match(BitWriter &w, const Codes &c, unsigned len, unsigned dist)
{
    Coded l = length_code(len);
    w.code(c.lit[l.symbol], c.lit_len[l.symbol]);
    w.put(l.extra, l.extra_bits);
    Coded d = distance_code(dist);
    w.code(c.dist[d.symbol], c.dist_len[d.symbol]);
    w.put(d.extra, d.extra_bits);
}
void fixed_header(BitWriter &w, bool last)
{
    w.put(last, 1);   // BFINAL
    w.put(1, 2);      // BTYPE fixed
}

// One code-length symbol of a dynamic header: 0-15 a length, 16 repeat the
// previous 3-6 times, 17 zeros 3-10 times, 18 zeros 11-138 times.
struct ClSymbol {
    unsigned symbol;
    unsigned extra;
};

// The lengths as code-length symbols: runs of zeros as 17 and 18, the rest
// one symbol each.
std::vector<ClSymbol> runs_of(const std::vector<unsigned> &lengths)
{
    std::vector<ClSymbol> out;
    for (size_t i = 0; i < lengths.size();) {
        size_t j = i;
        while (j < lengths.size() && lengths[j] == 0 && j - i < 138)
            j++;
        size_t zeros = j - i;
        if (zeros >= 11) {
            out.push_back({18, static_cast<unsigned>(zeros - 11)});
            i = j;
        } else if (zeros >= 3) {
            out.push_back({17, static_cast<unsigned>(zeros - 3)});
            i = j;
        } else {
            out.push_back({lengths[i], 0});
            i++;
        }
    }
    return out;
}

// The code-length code used unless a test gives its own: symbols 0-12 get
// 4 bits, 13-18 get 5 bits (a complete code).
std::vector<unsigned> default_cl_lengths()
{
    std::vector<unsigned> cl(19, 4);
    for (unsigned s = 13; s < 19; s++)
        cl[s] = 5;
    return cl;
}

const unsigned cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block header: HLIT, HDIST, HCLEN, the code-length code lengths
// and the lengths of both codes.
void dynamic_header(BitWriter &w, bool last, const Codes &c,
                    std::vector<ClSymbol> symbols = {},
                    std::vector<unsigned> cl = default_cl_lengths(), unsigned hclen = 15)
{
    if (symbols.empty()) {
        std::vector<unsigned> all = c.lit_len;
        all.insert(all.end(), c.dist_len.begin(), c.dist_len.end());
        symbols = runs_of(all);
    }
    w.put(last, 1);                                            // BFINAL
    w.put(2, 2);                                               // BTYPE dynamic
    w.put(static_cast<unsigned>(c.lit_len.size() - 257), 5);   // HLIT
    w.put(static_cast<unsigned>(c.dist_len.size() - 1), 5);    // HDIST
    w.put(hclen, 4);                                           // HCLEN
    for (unsigned j = 0; j < hclen + 4; j++)
        w.put(cl[cl_order[j]], 3);
    std::vector<uint32_t> cl_codes = kt_test::canonical_codes(cl);
    static const unsigned extra_bits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (const ClSymbol &s : symbols) {
        w.code(cl_codes[s.symbol], cl[s.symbol]);
        w.put(s.extra, extra_bits[s.symbol]);
    }
}

// Literal/length lengths: 'a' and 'b' 2 bits, end of block 2 bits, length
// symbol 257 (length 3) 2 bits: a complete code of four symbols.
std::vector<unsigned> small_lit_lengths(unsigned count = 258)
{
    std::vector<unsigned> l(count, 0);
    l['a'] = 2;
    l['b'] = 2;
    l[256] = 2;
    l[257] = 2;
    return l;
}

struct Row {
    std::string name;
    std::string stream;
    int result;
    std::string out;   // expected output (on success)
    std::string err;   // expected standard error
};

void check_rows(const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        Inflated got = inflate_memory(r.stream);
        EXPECT_EQ(got.result, r.result) << r.name;
        if (r.result == 0) {
            EXPECT_EQ(got.out, r.out) << r.name;
        }
        EXPECT_EQ(got.err, r.err) << r.name;
    }
}

TEST(Inflate, StoredAndBlockTypes)
{
    std::vector<Row> rows;
    {
        BitWriter w;
        w.stored("", true);
        rows.push_back({"stored LEN 0 NLEN 0xffff is empty", w.finish(), 0, "", ""});
    }
    {
        BitWriter w;
        w.put(1, 1).put(0, 2).align().put(5, 16).put(0xfffa ^ 1, 16).raw("hello");
        rows.push_back({"stored LEN/NLEN mismatch", w.finish(), 1, "", ""});
    }
    {
        BitWriter w;
        w.put(1, 1).put(3, 2);
        rows.push_back({"block type 3", w.finish(), 2, "", ""});
    }
    {
        BitWriter w;
        Codes f = fixed_codes();
        fixed_header(w, false);
        literal(w, f, 'x');
        literal(w, f, 256);
        w.stored("yz", false);   // from the middle of a byte, bits already held
        w.stored("", true);
        rows.push_back({"fixed then stored blocks", w.finish(), 0, "xyz", ""});
    }
    check_rows(rows);
}

TEST(Inflate, FixedBlocks)
{
    Codes f = fixed_codes();
    std::vector<Row> rows;
    auto fixed = [&](const char *name, auto body, int result, std::string out) {
        BitWriter w;
        fixed_header(w, true);
        body(w);
        rows.push_back({name, w.finish(), result, out, ""});
    };
    fixed("literal and end", [&](BitWriter &w) { literal(w, f, 'a'); literal(w, f, 256); }, 0, "a");
    fixed("distance 1 length 258 repeats the last byte", [&](BitWriter &w) {
        literal(w, f, 'x');
        match(w, f, 258, 1);
        literal(w, f, 256);
    }, 0, std::string(259, 'x'));
    fixed("overlapping distance 3 repeats the pattern", [&](BitWriter &w) {
        for (char ch : std::string("abc"))
            literal(w, f, static_cast<unsigned char>(ch));
        match(w, f, 10, 3);
        literal(w, f, 256);
    }, 0, "abcabcabcabca");
    for (unsigned bad : {286u, 287u}) {
        fixed(bad == 286 ? "length symbol 286" : "length symbol 287", [&](BitWriter &w) {
            literal(w, f, 'a');
            literal(w, f, bad);
            w.put(0, 5);
            literal(w, f, 256);
        }, 1, "");
    }
    for (unsigned bad : {30u, 31u}) {
        fixed(bad == 30 ? "distance code 30" : "distance code 31", [&](BitWriter &w) {
            literal(w, f, 'a');
            literal(w, f, 257);
            w.fixed_distance(bad);
            literal(w, f, 256);
        }, 1, "");
    }
    check_rows(rows);
}

TEST(Inflate, DynamicHeaders)
{
    std::vector<Row> rows;
    // Counts alone: the check comes before any code-length code is read.
    for (unsigned hlit : {29u, 30u, 31u}) {
        for (unsigned hdist : {29u, 30u, 31u}) {
            if (hlit == 29 && hdist == 29)
                continue;
            BitWriter w;
            w.put(1, 1).put(2, 2).put(hlit, 5).put(hdist, 5).put(15, 4);
            std::string name = "count fields " + std::to_string(hlit) + "/" + std::to_string(hdist);
            rows.push_back({name, w.finish(), 1, "", ""});
        }
    }
    {
        // 286 literal/length and 30 distance codes are the largest allowed.
        std::vector<unsigned> lit = small_lit_lengths(286);
        std::vector<unsigned> dist(30, 0);
        dist[0] = 1;
        dist[29] = 1;
        Codes c = codes_of(lit, dist);
        BitWriter w;
        dynamic_header(w, true, c);
        literal(w, c, 'a');
        match(w, c, 3, 1);
        literal(w, c, 256);
        rows.push_back({"counts 286 and 30 are accepted", w.finish(), 0, "aaaa", ""});
    }
    Codes c = codes_of(small_lit_lengths(), {1});
    {
        BitWriter w;
        std::vector<unsigned> all = c.lit_len;
        all.push_back(1);
        std::vector<ClSymbol> s = runs_of(all);
        s.insert(s.begin(), {16, 0});   // repeat "previous" 3 times before any length
        // ...which stands for three zeros, so drop three from the first zero run.
        ASSERT_EQ(s[1].symbol, 18u);
        s[1].extra -= 3;
        dynamic_header(w, true, c, s);
        literal(w, c, 'b');
        literal(w, c, 256);
        rows.push_back({"repeat code first repeats length 0", w.finish(), 0, "b", ""});
    }
    {
        BitWriter w;
        std::vector<unsigned> all = c.lit_len;
        all.push_back(1);
        std::vector<ClSymbol> s = runs_of(all);
        s.pop_back();
        s.push_back({17, 0});   // three zeros where one length is left
        dynamic_header(w, true, c, s);
        rows.push_back({"repeat past the end of the lengths", w.finish(), 1, "", ""});
    }
    {
        // A zero run that runs from the literal/length lengths into the
        // distance lengths.
        std::vector<unsigned> lit = small_lit_lengths(270);
        Codes cc = codes_of(lit, {0, 0, 0, 0, 0, 1});
        BitWriter w;
        dynamic_header(w, true, cc);
        literal(w, cc, 'a');
        w.code(cc.lit[257], 2);
        w.code(0, 1);          // distance code 5: 7 + 1 extra bit
        w.put(1, 1);           // distance 8: before the stream's start
        literal(w, cc, 256);
        rows.push_back({"zero run crosses into the distance lengths", w.finish(), 0,
                        std::string("a\0\0\0", 4), ""});
    }
    {
        std::vector<unsigned> cl(19, 0);
        cl[0] = 2;
        cl[2] = 2;   // two 2-bit codes: incomplete
        BitWriter w;
        dynamic_header(w, true, c, {{2, 0}}, cl);
        rows.push_back({"incomplete code-length code", w.finish(), 1, "", ""});
    }
    {
        std::vector<unsigned> cl(19, 0);
        cl[0] = 1;
        cl[1] = 1;
        cl[2] = 1;
        BitWriter w;
        dynamic_header(w, true, c, {{2, 0}}, cl);
        rows.push_back({"over-subscribed code-length code", w.finish(), 2, "", ""});
    }
    {
        BitWriter w;
        dynamic_header(w, true, c, {{0, 0}}, std::vector<unsigned>(19, 0), 0);
        rows.push_back({"empty code-length code", w.finish(), 1, "", ""});
    }
    {
        std::vector<unsigned> lit = small_lit_lengths();
        lit[257] = 0;   // three 2-bit codes
        Codes cc = codes_of(lit, {1});
        BitWriter w;
        dynamic_header(w, true, cc);
        rows.push_back({"incomplete literal tree", w.finish(), 1, "", " incomplete literal tree\n"});
    }
    {
        std::vector<unsigned> lit = small_lit_lengths();
        lit['c'] = 1;
        Codes cc = codes_of(lit, {1});
        BitWriter w;
        dynamic_header(w, true, cc);
        rows.push_back({"over-subscribed literal tree", w.finish(), 2, "", ""});
    }
    {
        Codes cc = codes_of(small_lit_lengths(), {2, 2});
        BitWriter w;
        dynamic_header(w, true, cc);
        rows.push_back({"incomplete distance tree", w.finish(), 1, "", " incomplete distance tree\n"});
    }
    {
        Codes cc = codes_of(small_lit_lengths(), {1, 1, 1});
        BitWriter w;
        dynamic_header(w, true, cc);
        rows.push_back({"over-subscribed distance tree", w.finish(), 2, "", ""});
    }
    {
        BitWriter w;
        dynamic_header(w, true, c);   // distance code: one 1-bit code
        literal(w, c, 'a');
        match(w, c, 3, 1);
        literal(w, c, 256);
        rows.push_back({"single 1-bit distance code", w.finish(), 0, "aaaa", ""});
    }
    {
        Codes cc = codes_of(small_lit_lengths(), {0});
        BitWriter w;
        dynamic_header(w, true, cc);
        literal(w, cc, 'a');
        literal(w, cc, 'b');
        literal(w, cc, 256);
        rows.push_back({"literals only with no distance codes", w.finish(), 0, "ab", ""});
    }
    {
        Codes cc = codes_of(small_lit_lengths(), {0});
        BitWriter w;
        dynamic_header(w, true, cc);
        literal(w, cc, 'a');
        w.code(cc.lit[257], 2);   // a length, but there are no distance codes
        w.put(0, 8);
        rows.push_back({"length code without distance codes", w.finish(), 1, "", ""});
    }
    {
        std::vector<unsigned> lit(257, 0);
        Codes cc = codes_of(lit, {1});
        BitWriter w;
        dynamic_header(w, true, cc);
        w.put(0, 16);
        rows.push_back({"empty literal/length code", w.finish(), 1, "", ""});
    }
    check_rows(rows);
}

// Expected output of literal and match tokens, with zeros before the start.
struct Token {
    unsigned len;    // 0: a literal
    unsigned value;  // the literal, or the distance
};
std::string expected_output(const std::string &prefix, const std::vector<Token> &tokens)
{
    std::string s = prefix;
    for (const Token &t : tokens) {
        if (t.len == 0) {
            s.push_back(static_cast<char>(t.value));
            continue;
        }
        for (unsigned i = 0; i < t.len; i++) {
            long from = static_cast<long>(s.size()) - static_cast<long>(t.value);
            s.push_back(from < 0 ? '\0' : s[static_cast<size_t>(from)]);
        }
    }
    return s;
}

// Stored prefix data in blocks of at most 65535 bytes, then one fixed
// block of tokens.
std::string stream_of(const std::string &prefix, const std::vector<Token> &tokens)
{
    BitWriter w;
    Codes f = fixed_codes();
    for (size_t at = 0; at < prefix.size(); at += 65535)
        w.stored(prefix.substr(at, 65535), false);
    fixed_header(w, true);
    for (const Token &t : tokens) {
        if (t.len == 0)
            literal(w, f, t.value);
        else
            match(w, f, t.len, t.value);
    }
    literal(w, f, 256);
    return w.finish();
}

TEST(Inflate, MatchesAtTheWindowsEnd)
{
    const std::string text = mixed_data();
    struct {
        const char *name;
        size_t prefix;
        std::vector<Token> tokens;
    } rows[] = {
        {"destination crosses the window's end", 32760, {{20, 100}}},
        {"destination ends exactly at the window's end", 32758, {{10, 7}}},
        {"source crosses the window's end", 32768 + 5, {{20, 10}}},
        {"source ahead of the destination, overlapping the move", 32768 + 300, {{258, 32768}}},
        {"overlapping pattern across the window's end", 32766, {{5, 2}}},
        {"distance 32768 right after a full window", 32768, {{258, 32768}, {258, 32767}}},
        {"exactly 32768 bytes", 32768, {}},
        {"two windows and a little", 65536 + 3, {{3, 1}}},
    };
    for (const auto &r : rows) {
        std::string prefix = text.substr(0, r.prefix);
        std::string expected = expected_output(prefix, r.tokens);
        Inflated got = inflate_memory(stream_of(prefix, r.tokens));
        EXPECT_EQ(got.result, 0) << r.name;
        EXPECT_TRUE(got.out == expected) << r.name;
    }
}

// The window is flushed exactly when it fills, and not after a failure.
TEST(Inflate, WindowFlushesWhenFullAndNotAfterAFailure)
{
    const std::string text = mixed_data();
    struct {
        const char *name;
        size_t first_block;    // bytes of a first, sound stored block
        size_t reached_sink;   // bytes passed on when the second block fails
    } rows[] = {
        {"short first block stays in the window", 100, 0},
        {"a full window is passed on", 32768, 32768},
        {"one byte past a full window", 32769, 32768},
    };
    for (const auto &r : rows) {
        BitWriter w;
        w.stored(text.substr(0, r.first_block), false);
        w.put(1, 1).put(3, 2);   // block type 3
        memset(area, 0xEE, sizeof area);
        Inflated got = inflate_memory(w.finish());
        EXPECT_EQ(got.result, 2) << r.name;
        EXPECT_EQ(got.out.size(), r.reached_sink) << r.name;
        EXPECT_TRUE(got.out == text.substr(0, r.reached_sink)) << r.name;
        size_t in_window = r.first_block - r.reached_sink;
        EXPECT_EQ(memcmp(area, text.data() + r.reached_sink, in_window), 0) << r.name;
        EXPECT_EQ(wp, in_window) << r.name;
    }
}

TEST(Inflate, DistancesBeforeTheStreamsStartGiveZeros)
{
    // An earlier member leaves its bytes in the window.
    std::string earlier(40000, 'x');
    Inflated first = inflate_memory(zlib_raw(earlier, 6, Z_DEFAULT_STRATEGY, 15));
    ASSERT_EQ(first.result, 0);
    ASSERT_TRUE(first.out == earlier);

    std::vector<Token> tokens = {{0, 'A'}, {0, 'B'}, {6, 5}, {258, 32768}, {4, 300}};
    std::string expected = expected_output("", tokens);
    Inflated got = inflate_memory(stream_of("", tokens));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, expected);
    EXPECT_EQ(got.out.substr(0, 8), std::string("AB\0\0\0AB\0", 8));

    memset(area, 0xEE, sizeof area);   // stale bytes in every position
    std::string prefix = mixed_data().substr(0, 1000);
    tokens = {{100, 1500}, {50, 1000}};
    got = inflate_memory(stream_of(prefix, tokens));
    EXPECT_EQ(got.result, 0);
    EXPECT_TRUE(got.out == expected_output(prefix, tokens));
}

// Truncated data fails (never decodes without end); the final look-ahead
// of a sound stream past its last byte does not.
TEST(Inflate, TruncatedStreamsFail)
{
    const std::string data = mixed_data().substr(0, 50000);
    BitWriter stored;
    stored.stored(data.substr(0, 40000), true);
    const std::string streams[] = {
        zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15), zlib_raw(data, 1, Z_FIXED, 15),
        zlib_raw(data, 9, Z_HUFFMAN_ONLY, 15), stored.finish(),
        zlib_raw(std::string(70000, 'a'), 9, Z_DEFAULT_STRATEGY, 15),
    };
    for (const std::string &z : streams) {
        Inflated whole = inflate_memory(z);
        ASSERT_EQ(whole.result, 0);
        for (size_t cut = 0; cut < z.size(); cut += (cut < 64 || z.size() - cut < 64) ? 1 : 97) {
            Inflated got = inflate_memory(z.substr(0, cut));
            EXPECT_EQ(got.result, 1) << "cut at " << cut << " of " << z.size();
            EXPECT_EQ(got.err, "");
        }
    }
}

TEST(Inflate, FinalLookAheadPastTheEndIsAccepted)
{
    // End of block is the one 1-bit code, 'a' has 2 bits, 'b' and 'c' 3, so
    // its lookup needs 3 bits.  Literals align the code to end on the last
    // bit of a byte: the lookup asks for a byte beyond the data.
    std::vector<unsigned> lit(258, 0);
    lit['a'] = 2;
    lit['b'] = 3;
    lit['c'] = 3;
    lit[256] = 1;
    Codes c = codes_of(lit, {1});
    BitWriter w;
    dynamic_header(w, true, c);
    std::string expected;
    while ((w.count + 1) % 8 != 0) {
        literal(w, c, 'b');
        expected += 'b';
    }
    literal(w, c, 256);
    ASSERT_EQ(w.held, 0u);
    std::string z = w.finish();
    Inflated got = inflate_memory(z);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, expected);
    EXPECT_EQ(inflate_memory(z.substr(0, z.size() - 1)).result, 1);
}

// Damaged data always ends, with a data error or with some output (deflate
// has no check of its own; the member's CRC catches the rest).
TEST(Inflate, DamagedStreamsEnd)
{
    const std::string data = mixed_data().substr(0, 30000);
    const std::string z = zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15);
    std::mt19937 rng(99);
    int failures = 0;
    for (int round = 0; round < 300; round++) {
        std::string bad = z;
        for (int n = 0; n < 1 + round % 4; n++)
            bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
        bad.resize(bad.size() - rng() % 3);
        Inflated got = inflate_memory(bad);
        failures += got.result != 0;
        EXPECT_TRUE(got.result == 0 || got.result == 1 || got.result == 2) << got.result;
        if (got.result == 0) {   // every output byte stands for at least one input bit
            EXPECT_LE(got.out.size(), 258 * 8 * bad.size());
        }
    }
    EXPECT_GT(failures, 100);
}

TEST(Inflate, LookupBitsAreReadAtEveryDynamicBlock)
{
    const std::string data = mixed_data();
    const std::string z = zlib_raw(data, 9, Z_DEFAULT_STRATEGY, 15);
    uint32_t seen[2] = {};
    for (int variant = 0; variant < 6; variant++) {
        static const int settings[6][2] = {{9, 6}, {1, 1}, {5, 3}, {12, 9}, {15, 15}, {7, 13}};
        lbits = settings[variant][0];
        dbits = settings[variant][1];
        Inflated got = inflate_memory(z);
        EXPECT_EQ(got.result, 0) << lbits << "/" << dbits;
        EXPECT_TRUE(got.out == data) << lbits << "/" << dbits;
        if (variant < 2) {
            seen[variant] = hufts;
        }
    }
    EXPECT_NE(seen[0], seen[1]);   // other lookup bits, other tables
    lbits = 9;
    dbits = 6;
}

TEST(Inflate, HuftsCountsTheLastBlocksTables)
{
    BitWriter w;
    Codes f = fixed_codes();
    fixed_header(w, true);
    literal(w, f, 'a');
    literal(w, f, 256);
    ASSERT_EQ(inflate_memory(w.finish()).result, 0);
    EXPECT_EQ(hufts, 497u + 33u);
}

// Over the archive's input buffer: bytes come from the member's data
// through ReadByte, across 2048-byte refills; csize shows how far inflate
// read (the final look-ahead included), and the output enters the CRC.
TEST(Inflate, MemberDataThroughTheInputBuffer)
{
    kt_test::TempDir dir;
    const std::string data = mixed_data();
    struct {
        const char *name;
        std::string stream;
        std::string trailer;   // bytes of the member after the stream
        int result;
    } rows[] = {
        {"sound stream", zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15), "", 0},
        {"bytes after the stream are left", zlib_raw(data, 1, Z_DEFAULT_STRATEGY, 12),
         std::string(5000, 'T'), 0},
        {"truncated member", zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15).substr(0, 30000), "", 1},
    };
    static uint8_t in[INBUFSIZ + INBUF_LOOKAHEAD];
    for (const auto &r : rows) {
        std::string member = r.stream + r.trailer;
        std::string file = std::string(700, 'P') + member + std::string(3000, 'S');
        kt_test::write_file("m.bin", file);
        zipfd = open("m.bin", O_RDONLY);
        ASSERT_GT(zipfd, 0);
        inbuf = in;
        hold = in + INBUFSIZ;
        inptr = inbuf;
        incnt = 0;
        cur_zipfile_bufstart = 0;
        ASSERT_EQ(reposition_input(700), 0);
        csize = static_cast<int>(member.size());
        mem_mode = 0;
        tflag = 1;   // testing: the sink computes the CRC and writes nothing
        outbuf = outout = test_outbuf;
        output_start_member();
        disk_full = 0;
        crc32val = 0xFFFFFFFFu;
        int result = inflate();
        EXPECT_EQ(result, r.result) << r.name;
        if (result == 0) {
            FlushOutput();
            EXPECT_EQ(~crc32val, kt_test::crc32_of(data)) << r.name;
            EXPECT_EQ(outpos, data.size()) << r.name;
            // At most the last lookup's byte beyond the stream was asked for.
            int left = csize - static_cast<int>(r.trailer.size());
            EXPECT_TRUE(left == 0 || left == -1) << r.name << ": csize " << csize;
            // The input stands right behind the bytes delivered.
            long at = cur_zipfile_bufstart + (inptr - inbuf);
            long delivered = static_cast<long>(r.stream.size()) +
                             (!r.trailer.empty() && left == -1 ? 1 : 0);
            EXPECT_EQ(at, 700 + delivered) << r.name;
        }
        close(zipfd);
    }
}

// ---- the fast loop against the byte path ----

// What a caller can observe when a progress callback is called: every
// exported value of the decoder, the input and the output.
struct Snapshot {
    int offset;          // the callback's argument
    uint32_t bb_, bk_, wp_, hufts_;
    uint16_t bytebuf_;
    long in_at;          // inptr - inbuf
    int incnt_, csize_, bufstart;
    uint32_t outcnt_, outpos_, crc;
    long out_at;         // outptr - outbuf
    std::string inbuf_, outbuf_, window;
    bool operator==(const Snapshot &o) const
    {
        return offset == o.offset && bb_ == o.bb_ && bk_ == o.bk_ && wp_ == o.wp_ &&
               hufts_ == o.hufts_ && bytebuf_ == o.bytebuf_ && in_at == o.in_at &&
               incnt_ == o.incnt_ && csize_ == o.csize_ && bufstart == o.bufstart &&
               outcnt_ == o.outcnt_ && outpos_ == o.outpos_ && crc == o.crc &&
               out_at == o.out_at && inbuf_ == o.inbuf_ && outbuf_ == o.outbuf_ &&
               window == o.window;
    }
};

std::ostream &operator<<(std::ostream &o, const Snapshot &a)
{
    return o << "callback(" << a.offset << "): bb " << a.bb_ << " bk " << a.bk_ << " wp " << a.wp_
             << " hufts " << a.hufts_ << " bytebuf " << a.bytebuf_ << " inptr " << a.in_at
             << " incnt " << a.incnt_ << " csize " << a.csize_ << " bufstart " << a.bufstart
             << " outcnt " << a.outcnt_ << " outpos " << a.outpos_ << " crc " << a.crc;
}

std::vector<Snapshot> calls;   // what the progress callback saw, in order

int snapshot(int offset)
{
    calls.push_back({offset, bb, bk, wp, hufts, bytebuf, static_cast<long>(inptr - inbuf), incnt,
                     csize, cur_zipfile_bufstart, outcnt, outpos, crc32val,
                     static_cast<long>(outptr - outbuf),
                     std::string(reinterpret_cast<char *>(inbuf), INBUFSIZ),
                     std::string(reinterpret_cast<char *>(outbuf), OUTBUFSIZ),
                     std::string(reinterpret_cast<char *>(area), sizeof area)});
    return 0;
}

// What a caller can observe after inflate, and at every callback.
struct Observed {
    int result;
    std::string out;     // memory sink, or (member data) the CRC and count below
    uint32_t crc;
    uint32_t count;
    std::string err;
    uint32_t bb_, bk_, wp_, hufts_;
    uint16_t bytebuf_;
    int csize_, incnt_;
    long position;       // file position, or memory source position, of the next byte
    std::string window;  // the whole of area afterwards (it starts filled with 0xa5)
    std::vector<Snapshot> callbacks;
};

bool operator==(const Observed &a, const Observed &b)
{
    return a.result == b.result && a.out == b.out && a.crc == b.crc && a.count == b.count &&
           a.err == b.err && a.bb_ == b.bb_ && a.bk_ == b.bk_ && a.wp_ == b.wp_ &&
           a.hufts_ == b.hufts_ && a.bytebuf_ == b.bytebuf_ && a.csize_ == b.csize_ &&
           a.incnt_ == b.incnt_ && a.position == b.position && a.window == b.window &&
           a.callbacks == b.callbacks;
}

std::ostream &operator<<(std::ostream &o, const Observed &a)
{
    o << "result " << a.result << " out " << a.out.size() << " crc " << a.crc << " count "
      << a.count << " bb " << a.bb_ << " bk " << a.bk_ << " wp " << a.wp_ << " hufts " << a.hufts_
      << " bytebuf " << a.bytebuf_ << " csize " << a.csize_ << " incnt " << a.incnt_ << " at "
      << a.position << " err '" << a.err << "' " << a.callbacks.size() << " callbacks";
    for (size_t i = 0; i < a.callbacks.size() && i < 3; i++)
        o << "\n  " << a.callbacks[i];
    return o;
}

// The window as a caller sees it between members.
std::string window_now()
{
    return std::string(reinterpret_cast<const char *>(area), sizeof area);
}

Observed observe_memory(const std::string &in)
{
    memset(area, 0xa5, sizeof area);
    bytebuf = 0x5a;
    Inflated got = inflate_memory(in);
    const uint8_t *next;   // the memory source's next byte
    uint32_t left;         // and the bytes it has not delivered
    memory_source_view(&next, &left);
    long at = static_cast<long>(in.size() - left);
    EXPECT_EQ(next, reinterpret_cast<const uint8_t *>(in.data()) + at);
    return {got.result, got.out, 0, 0, got.err, bb, bk, wp, hufts, bytebuf, 0, 0, at,
            window_now(), {}};
}

// The member's compressed data is `member`, placed at `offset` in a file
// with other bytes around it; csize is the member's size.  Tested as the
// sink tests, or (with `callbacks`) extracted to /dev/null with a progress
// callback that takes a snapshot of everything exported at each call.
Observed observe_member(const std::string &member, size_t offset, int member_size,
                        bool callbacks = false)
{
    static uint8_t in[INBUFSIZ + INBUF_LOOKAHEAD];
    std::string file = pseudo_random(offset, 5) + member + pseudo_random(5000, 6);
    kt_test::write_file("member.bin", file);
    zipfd = open("member.bin", O_RDONLY);
    EXPECT_GT(zipfd, 0);
    inbuf = in;
    hold = in + INBUFSIZ;
    inptr = inbuf;
    incnt = 0;
    cur_zipfile_bufstart = 0;
    EXPECT_EQ(reposition_input(static_cast<int>(offset)), 0);
    csize = member_size;
    mem_mode = 0;
    tflag = callbacks ? 0 : 1;
    outfd = callbacks ? open("/dev/null", O_WRONLY) : -1;
    calls.clear();
    pCallBack = callbacks ? snapshot : nullptr;
    outbuf = outout = test_outbuf;
    memset(test_outbuf, 0x3c, sizeof test_outbuf);
    output_start_member();
    disk_full = 0;
    crc32val = 0xFFFFFFFFu;
    bytebuf = 0x5a;
    memset(area, 0xa5, sizeof area);
    kt_test::Captured c = kt_test::capture([] { return inflate(); });
    FlushOutput();
    pCallBack = nullptr;
    if (callbacks)
        close(outfd);
    close(zipfd);
    long at = cur_zipfile_bufstart + (inptr - inbuf);
    return {c.result, "", ~crc32val, outpos, c.err, bb, bk, wp, hufts, bytebuf, csize, incnt, at,
            window_now(), calls};
}

// Fixed blocks for the first half, then dynamic blocks over a repeat of it:
// matches of the later blocks reach into the earlier blocks' output.
std::string fixed_then_dynamic(const std::string &data)
{
    const std::string half = data.substr(0, data.size() / 2);
    const std::string in = half + half;
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_FIXED), Z_OK);
    std::string out(deflateBound(&z, in.size()) + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(half.size());
    EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(deflateParams(&z, 6, Z_DEFAULT_STRATEGY), Z_OK);
    z.avail_in += static_cast<uInt>(half.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(InflateFastPath, ObservedAsTheBytePath)
{
    kt_test::TempDir dir;
    const std::string data = mixed_data();
    std::vector<std::pair<std::string, std::string>> streams = {
        {"zlib 6", zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15)},
        {"zlib 1 window 9", zlib_raw(data, 1, Z_DEFAULT_STRATEGY, 9)},
        {"zlib 9 filtered", zlib_raw(data, 9, Z_FILTERED, 15)},
        {"zlib fixed", zlib_raw(data, 6, Z_FIXED, 15)},
        {"zlib rle", zlib_raw(data, 6, Z_RLE, 15)},
        {"zlib huffman only", zlib_raw(data.substr(0, 40000), 6, Z_HUFFMAN_ONLY, 15)},
        {"zlib stored", zlib_raw(data.substr(0, 70000), 0, Z_DEFAULT_STRATEGY, 15)},
        {"full flushes", zlib_raw(data, 6, Z_DEFAULT_STRATEGY, 15, 5000)},
        {"runs", zlib_raw(std::string(200000, 'r'), 9, Z_DEFAULT_STRATEGY, 15)},
        {"fixed blocks, then dynamic ones matching into them", fixed_then_dynamic(data)},
        {"tiny", zlib_raw("hello, hello", 6, Z_DEFAULT_STRATEGY, 15)},
        {"empty", zlib_raw("", 6, Z_DEFAULT_STRATEGY, 15)},
        {"distances before the start",
         stream_of("", {{0, 'A'}, {0, 'B'}, {6, 5}, {258, 32768}, {4, 300}})},
        {"source across the window's end", stream_of(data.substr(0, 32773), {{20, 10}})},
        // Found by fuzzing: a dynamic header that reads past the end of the
        // input, so the block starts with bits that are not the stream's.
        {"header into the end of the input",
         std::string("\x34\xca\x61\x0a\x80\x20\x0c\x06\xd0\xab\x7c\x67\x28\xa8"
                     "\xa0\xdb\x4c\x9d\x29\x4d\x17\x6d\x20\xdd\xbe\xa0\xdf\x00",
                     28)},
    };
    {
        std::string z = streams[0].second;
        streams.push_back({"truncated", z.substr(0, z.size() / 2)});
        streams.push_back({"truncated near the end", z.substr(0, z.size() - 3)});
        std::string bad = z;
        bad[bad.size() / 3] ^= 0x10;
        streams.push_back({"damaged", bad});
        bad = z;
        bad[100] ^= 0x01;
        streams.push_back({"damaged early", bad});
    }
    for (const auto &[name, z] : streams) {
        inflate_fast_path = 0;
        Observed slow = observe_memory(z);
        inflate_fast_path = 1;
        Observed fast = observe_memory(z);
        EXPECT_EQ(fast, slow) << name << " from memory";
        // Lookup bits that leave every dynamic block to the byte path, among
        // fixed and stored blocks the fast path decodes: the two share the
        // window from block to block.
        lbits = 1;
        dbits = 15;
        inflate_fast_path = 0;
        slow = observe_memory(z);
        inflate_fast_path = 1;
        fast = observe_memory(z);
        lbits = 9;
        dbits = 6;
        EXPECT_EQ(fast, slow) << name << " from memory, dynamic blocks on the byte path";

        // Member data at every alignment to the 2048-byte buffer that matters,
        // with the member ending at, before and after the stream's end.
        for (size_t offset : {size_t(0), size_t(1), size_t(2041), size_t(2047), size_t(4090)}) {
            for (int delta : {0, 7, -1}) {
                std::string member = z + std::string(8, 'M');   // the next member's bytes
                int size = static_cast<int>(z.size()) + delta;
                for (bool callbacks : {false, true}) {
                    inflate_fast_path = 0;
                    Observed s = observe_member(member, offset, size, callbacks);
                    inflate_fast_path = 1;
                    Observed f = observe_member(member, offset, size, callbacks);
                    EXPECT_EQ(f, s) << name << " at " << offset << " size " << size
                                    << (callbacks ? " with callbacks" : "");
                }
            }
        }
    }
    inflate_fast_path = 1;
}

// Random small streams, many block boundaries and short members: the two
// paths agree on everything observable.
TEST(InflateFastPath, RandomStreamsAgree)
{
    kt_test::TempDir dir;
    std::mt19937 rng(31);
    const std::string data = mixed_data();
    for (int round = 0; round < 90; round++) {
        size_t at = rng() % (data.size() - 5000);
        std::string part = data.substr(at, 1 + rng() % 4000);
        std::string z = zlib_raw(part, static_cast<int>(rng() % 10),
                                 strategies[rng() % 5].value, 9 + static_cast<int>(rng() % 7),
                                 (rng() % 3 == 0) ? 1 + rng() % 700 : 0);
        if (round % 3 == 1)
            z = z.substr(0, rng() % z.size());
        if (round % 3 == 2 && z.size() > 4)   // damaged: the fast loop stops where it fails
            z[2 + rng() % (z.size() - 2)] ^= static_cast<char>(1 << (rng() % 8));
        inflate_fast_path = 0;
        Observed slow = observe_memory(z);
        inflate_fast_path = 1;
        Observed fast = observe_memory(z);
        EXPECT_EQ(fast, slow) << "round " << round;
        size_t offset = rng() % 2048;
        const bool callbacks = round % 2 == 1;
        inflate_fast_path = 0;
        Observed s = observe_member(z, offset, static_cast<int>(z.size()), callbacks);
        inflate_fast_path = 1;
        Observed f = observe_member(z, offset, static_cast<int>(z.size()), callbacks);
        EXPECT_EQ(f, s) << "round " << round << " at " << offset;
    }
}


// Blocks ending at every bit position relative to the fast loop's refills:
// n literals of 8 or 9 bits, then the end of the block, behind a stored
// block (so the codes start on a byte boundary) or a fixed one.
TEST(InflateFastPath, BlocksEndingAtEveryRefillPosition)
{
    kt_test::TempDir dir;
    Codes f = fixed_codes();
    for (int before = 0; before < 2; before++) {
        for (unsigned n = 0; n < 48; n++) {
            for (unsigned wide = 0; wide < 3; wide++) {
                BitWriter w;
                if (before == 0) {
                    w.stored("ab", false);
                } else {
                    fixed_header(w, false);
                    literal(w, f, 'z');
                    literal(w, f, 256);
                }
                fixed_header(w, true);
                for (unsigned i = 0; i < n; i++)
                    literal(w, f, (i % 3 < wide) ? 200 + i % 50 : 'a' + i % 20);
                literal(w, f, 256);
                std::string z = w.finish() + "tail";
                inflate_fast_path = 0;
                Observed slow = observe_memory(z);
                Observed s = observe_member(z, n, static_cast<int>(z.size()));
                inflate_fast_path = 1;
                Observed fast = observe_memory(z);
                Observed fm = observe_member(z, n, static_cast<int>(z.size()));
                EXPECT_EQ(fast, slow) << "n " << n << " wide " << wide << " before " << before;
                EXPECT_EQ(fm, s) << "n " << n << " wide " << wide << " before " << before;
            }
        }
    }
}

}  // namespace

// Output past the member's declared size: the sink passes on nothing beyond
// the bound, and inflate fails at the next window flush instead of decoding
// the rest of the member, on either path.
TEST(Inflate, OutputBeyondTheBoundStopsDecoding)
{
    kt_test::TempDir dir;
    const std::string z = zlib_raw(std::string(4000000, 'r'), 9, Z_DEFAULT_STRATEGY, 15);
    for (int fast : {0, 1}) {
        inflate_fast_path = fast;
        output_bound(40000);
        Observed got = observe_member(z, 100, static_cast<int>(z.size()));
        output_unbound();
        EXPECT_EQ(got.result, 1) << "fast path " << fast;
        EXPECT_GT(got.csize_, static_cast<int>(z.size()) / 2) << "fast path " << fast;
    }
    inflate_fast_path = 1;
}
