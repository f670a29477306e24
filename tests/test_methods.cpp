// test_methods.cpp -- the methods read by libraries (bzip2 12, LZMA 14,
// zstd 93, xz 95) and Deflate64 (9): members made by the libraries
// themselves in the test, archives made by 7-Zip and Python's zipfile,
// damaged and truncated streams, output past the declared size, strong
// encryption, and the version test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifdef KTUNZIP_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef KTUNZIP_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef KTUNZIP_HAVE_ZSTD
#include <zstd.h>
#endif

#include "directory/headers.h"
#include "extract/methods.h"
#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/method_encoders.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// Text that compresses well, and bytes that do not compress at all.
std::string text_bytes(size_t n)
{
    static const char *words[] = {"member ", "archive ", "window ", "stream ", "of ",
                                  "the ", "data\n", "and ", "bytes ", "flush "};
    std::string s;
    uint32_t x = 7;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 10];
    }
    s.resize(n);
    return s;
}

// Two zstd frames one after the other, with a skippable frame between.
std::string zstd_frames_of(const std::string &data)
{
    std::string a = zstd_of(data.substr(0, data.size() / 2));
    std::string b = zstd_of(data.substr(data.size() / 2));
    if (a.empty() || b.empty())
        return "";
    std::string skippable = {'\x50', '\x2a', '\x4d', '\x18', 3, 0, 0, 0, 'k', 't', 'u'};
    return a + skippable + b;
}

enum Encoder { BZIP2_9, XZ_6, LZMA_MARKER, LZMA_SIZED, ZSTD_3, ZSTD_FRAMES };

struct Encoding {
    const char *name;
    Encoder encoder;
    uint16_t method;
    uint16_t flags;   // general-purpose flags of the member
    uint8_t needed;   // the version it needs
};

// Rows print as their names (gtest would print their padding bytes).
void PrintTo(const Encoding &e, std::ostream *os) { *os << e.name; }

constexpr Encoding ENCODINGS[] = {
    {"bzip2", BZIP2_9, BZIP2, 0, 46},
    {"xz", XZ_6, XZ, 0, 63},
    {"lzma_end_marker", LZMA_MARKER, LZMA, FLAG_LZMA_END_MARKER, 63},
    {"lzma_sized", LZMA_SIZED, LZMA, 0, 63},
    {"zstd", ZSTD_3, ZSTD, 0, 63},
    {"zstd_frames", ZSTD_FRAMES, ZSTD, 0, 63},
};

std::string encode(Encoder e, const std::string &data)
{
    switch (e) {
    case BZIP2_9:
        return bzip2_of(data);
    case XZ_6:
        return xz_of(data);
    case LZMA_MARKER:
        return lzma_of(data, true);
    case LZMA_SIZED:
        return lzma_of(data, false);
    case ZSTD_3:
        return zstd_of(data);
    case ZSTD_FRAMES:
        return zstd_frames_of(data);
    }
    return "";
}

// The long form of a member's failure, after its status line.
std::string format_name(uint16_t method)
{
    switch (method) {
    case BZIP2:
        return "bzip2";
    case LZMA:
        return "LZMA";
    case ZSTD:
        return "zstd";
    case XZ:
        return "xz";
    default:
        return "inflate64";
    }
}
std::string invalid_long(uint16_t method)
{
    return "\n  error:  invalid compressed data for " + format_name(method) + " format\n";
}

Member &add_encoded(ZipBuilder &z, const std::string &name, const Encoding &e,
                    const std::string &content, const std::string &packed)
{
    Member &m = z.add_raw(name, e.method, packed, static_cast<uint32_t>(content.size()),
                          crc32_of(content));
    m.flags(e.flags).needed(e.needed);
    return m;
}

std::string unpacking(const std::string &name) { return padded("  Unpacking: %-22s ", name); }

struct Sized {
    const char *name;
    std::string content;
};

const std::vector<Sized> &contents()
{
    static const std::vector<Sized> rows = {
        {"empty", ""},
        {"one_byte", "x"},
        {"text_window", text_bytes(32768)},
        {"text_300k", text_bytes(300000)},
        {"random_100k", pseudo_random(100000, 0x7F4A7C15u)},
    };
    return rows;
}

class LibraryMember : public ::testing::TestWithParam<Encoding> {};

}  // namespace

// Every encoding of every content: tested (" OK"), extracted byte for
// byte with the unpacking status line, and extracted to standard output.
TEST_P(LibraryMember, TestedAndExtractedByteForByte)
{
    const Encoding &e = GetParam();
    if (!method_readable(e.method))
        GTEST_SKIP() << "this build has no library for method " << e.method;
    TempDir dir;
    ZipBuilder z;
    std::string expect_test, expect_out;
    for (const Sized &s : contents()) {
        std::string packed = encode(e.encoder, s.content);
        ASSERT_FALSE(packed.empty() && !s.content.empty()) << s.name;
        add_encoded(z, s.name, e, s.content, packed);
        expect_test += testing_line(s.name) + " OK\n";
        expect_out += unpacking(s.name) + "\n";
    }
    Captured c = run(z, "*", "t");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, expect_test);

    c = run(z, "*", "o");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, expect_out);
    for (const Sized &s : contents())
        EXPECT_EQ(read_file(s.name), s.content) << s.name;
}

// Cut short, a stream ends as invalid data with the method's text; the
// file holds no more than the member's size.  A byte changed inside it
// is invalid data or a CRC mismatch (LZMA has no check of its own).
TEST_P(LibraryMember, TruncatedAndDamagedStreamsEnd)
{
    const Encoding &e = GetParam();
    if (!method_readable(e.method))
        GTEST_SKIP() << "this build has no library for method " << e.method;
    const std::string content = text_bytes(200000);
    const std::string packed = encode(e.encoder, content);
    ASSERT_FALSE(packed.empty());
    struct Cut {
        const char *name;
        size_t keep;   // bytes of the stream kept
    } cuts[] = {{"nothing", 0}, {"header only", 9}, {"half", packed.size() / 2},
                {"all but one", packed.size() - 1}};
    TempDir dir;
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.name);
        ZipBuilder z;
        add_encoded(z, "a.txt", e, content, packed.substr(0, cut.keep));
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.err, invalid_long(e.method));
        EXPECT_LE(std::filesystem::file_size("a.txt"), content.size());
    }
    ZipBuilder z;
    std::string damaged = packed;
    damaged[damaged.size() / 3] ^= 0x55;
    add_encoded(z, "a.txt", e, content, damaged);
    Captured c = run(z, "*", "t");
    EXPECT_TRUE(c.result == 2 || c.result == 103) << c.result;
}

// A member that decodes to more than its declared size: nothing beyond
// the size is written, and the member fails as invalid data.  A sized
// LZMA stream (no end marker) stops at the size by itself, where liblzma
// finds the rest of the stream unfinished.
TEST_P(LibraryMember, OutputPastTheDeclaredSizeStopped)
{
    const Encoding &e = GetParam();
    if (!method_readable(e.method))
        GTEST_SKIP() << "this build has no library for method " << e.method;
    const std::string content = text_bytes(100000);
    TempDir dir;
    for (size_t declared : {size_t(0), size_t(1000), size_t(65536), content.size() - 1}) {
        SCOPED_TRACE(declared);
        ZipBuilder z;
        Member &m = add_encoded(z, "a.txt", e, content, encode(e.encoder, content));
        m.local.uncompressed_size = m.central.uncompressed_size = static_cast<uint32_t>(declared);
        Captured c = run(z, "*", "o");
        EXPECT_LE(std::filesystem::file_size("a.txt"), declared);
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.err, invalid_long(e.method));
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, LibraryMember, ::testing::ValuesIn(ENCODINGS),
                         [](const ::testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

// A member flagged for strong encryption is refused by that flag, whatever
// its version and method; a method without a decoder is named.
TEST(Methods, StrongEncryptionAndUnreadMethodsRefused)
{
    struct Row {
        const char *name;
        uint16_t method;
        uint16_t flags;
        uint8_t needed;
        std::string err;
    } rows[] = {
        {"strong encryption, version 6.2", DEFLATED, FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION, 62,
         " skipping: a.txt                   encrypted (not supported)\n"},
        {"strong encryption above every version", STORED, FLAG_STRONG_ENCRYPTION, 99,
         " skipping: a.txt                   encrypted (not supported)\n"},
        {"PPMd", PPMD, 0, 20, " skipping: a.txt                   compression method 98\n"},
        {"tokenized", TOKENIZED, 0, 20,
         " skipping: a.txt                   compression method 7\n"},
    };
    TempDir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ZipBuilder z;
        z.add_raw("a.txt", r.method, "data", 4, crc32_of("data")).flags(r.flags).needed(r.needed);
        z.add_stored("b.txt", "fine");
        Captured c = run(z, "*", "t");
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.out, testing_line("b.txt") + " OK\n");
    }
}

// The version test admits what the methods read need.
TEST(Methods, VersionOfTheMethodsRead)
{
    std::string expected = "v4.5";
    if (method_readable(LZMA) || method_readable(ZSTD) || method_readable(XZ))
        expected = "v6.3";
    else if (method_readable(BZIP2))
        expected = "v4.6";
    char got[8];
    snprintf(got, sizeof got, "v%u.%u", VERSION_READ / 10, VERSION_READ % 10);
    EXPECT_EQ(got, expected);
}

// ---- archives of other producers ----

namespace {

// Writes the files every producer archives: a text, an incompressible
// member, and one of long repeats 50000 bytes apart (Deflate64's
// distances beyond 32 KiB and lengths beyond 258).
const std::vector<std::string> SOURCES = {"text.txt", "random.bin", "repeats.bin"};
void write_sources()
{
    std::filesystem::create_directory("src");
    write_file("src/text.txt", text_bytes(400000));
    write_file("src/random.bin", pseudo_random(150000, 0x7F4A7C15u));
    std::string block = pseudo_random(50000, 0x7F4A7C15u);
    std::string repeats;
    for (int i = 0; i < 6; i++)
        repeats += block;
    write_file("src/repeats.bin", repeats + std::string(70000, '\0') + block.substr(0, 999));
}

// Tests and extracts archive with the library, then compares the
// extracted tree with the producer's own extraction in `reference`.
void expect_same_as(const std::string &archive, const std::string &reference,
                    const std::vector<std::string> &names)
{
    Captured c = capture([&] { return KtUnzip(archive.c_str(), "*", "tq", nullptr); });
    EXPECT_EQ(c.result, 0) << archive << c.err << c.out;
    std::filesystem::create_directory("ours");
    std::string path = std::filesystem::absolute(archive);
    std::string here = std::filesystem::current_path();
    std::filesystem::current_path("ours");
    c = capture([&] { return KtUnzip(path.c_str(), "*", "oqq", nullptr); });
    std::filesystem::current_path(here);
    EXPECT_EQ(c.result, 0) << archive << c.err;
    for (const std::string &n : names) {
        std::string want = read_file(reference + "/" + n);
        EXPECT_FALSE(want.empty()) << n;
        EXPECT_EQ(read_file("ours/" + n), want) << archive << ": " << n;
    }
    std::filesystem::remove_all("ours");
}

struct SevenZipRow {
    const char *name;
    const char *switches;   // 7z's method switch
    uint16_t method;
};

void PrintTo(const SevenZipRow &r, std::ostream *os) { *os << r.name; }

class SevenZip : public ::testing::TestWithParam<SevenZipRow> {};

}  // namespace

TEST_P(SevenZip, ExtractedAs7ZipExtractsIt)
{
    const SevenZipRow &row = GetParam();
    if (!method_readable(row.method))
        GTEST_SKIP() << "this build has no library for method " << row.method;
    if (!have("7z i >/dev/null 2>&1"))
        GTEST_SKIP() << "7z not found";
    TempDir dir;
    write_sources();
    std::string make = std::string("cd src && 7z a -tzip ") + row.switches +
                       " ../a.zip text.txt random.bin repeats.bin >/dev/null 2>&1";
    ASSERT_EQ(system(make.c_str()), 0);
    ASSERT_EQ(system("7z x -oref a.zip >/dev/null 2>&1"), 0);
    expect_same_as("a.zip", "ref", SOURCES);
}

INSTANTIATE_TEST_SUITE_P(Producers, SevenZip,
                         ::testing::Values(SevenZipRow{"Deflate64", "-mm=Deflate64", DEFLATE64},
                                           SevenZipRow{"Deflate64_ultra", "-mm=Deflate64 -mx=9",
                                                       DEFLATE64},
                                           SevenZipRow{"BZip2", "-mm=BZip2", BZIP2},
                                           SevenZipRow{"LZMA", "-mm=LZMA", LZMA},
                                           SevenZipRow{"LZMA_no_end_marker", "-mm=LZMA:eos=off",
                                                       LZMA}),
                         [](const ::testing::TestParamInfo<SevenZipRow> &info) {
                             return std::string(info.param.name);
                         });

// Python's zipfile writes bzip2 and LZMA (with the end marker), and reads
// them back for the reference.
TEST(PythonZipfile, Bzip2AndLzmaExtractedAsPythonExtractsThem)
{
    if (!method_readable(BZIP2) || !method_readable(LZMA))
        GTEST_SKIP() << "this build has no library for bzip2 or LZMA";
    if (!have("python3 -c 'import zipfile, bz2, lzma' >/dev/null 2>&1"))
        GTEST_SKIP() << "python3 with zipfile, bz2 and lzma not found";
    TempDir dir;
    write_sources();
    write_file("make.py",
               "import zipfile\n"
               "for name, method in (('bzip2', zipfile.ZIP_BZIP2), ('lzma', zipfile.ZIP_LZMA)):\n"
               "    with zipfile.ZipFile(name + '.zip', 'w', method) as z:\n"
               "        z.write('src/text.txt', 'text.txt')\n"
               "        z.write('src/random.bin', 'random.bin')\n"
               "        z.write('src/repeats.bin', 'repeats.bin')\n"
               "    zipfile.ZipFile(name + '.zip').extractall('ref_' + name)\n");
    ASSERT_EQ(system("python3 make.py"), 0);
    for (const char *name : {"bzip2", "lzma"})
        expect_same_as(std::string(name) + ".zip", std::string("ref_") + name, SOURCES);
}

// A build without a method's library refuses its members as a build that
// never knew the method: by the version they need when that is above what
// the build reads, else by the method.  (Configure with -DKTUNZIP_BZIP2=OFF,
// -DKTUNZIP_LZMA=OFF, -DKTUNZIP_ZSTD=OFF to run it.)
TEST(Methods, WithoutTheLibraryRefusedAsBefore)
{
    struct Row {
        uint16_t method;
        uint8_t needed;   // as 7-Zip and Python write it
    } rows[] = {{BZIP2, 46}, {LZMA, 63}, {ZSTD, 63}, {XZ, 63}};
    int checked = 0;
    TempDir dir;
    for (const Row &r : rows) {
        if (method_readable(r.method))
            continue;
        SCOPED_TRACE(r.method);
        checked++;
        for (uint8_t needed : {r.needed, uint8_t(20)}) {
            ZipBuilder z;
            z.add_raw("a.txt", r.method, "data", 4, crc32_of("data")).needed(needed);
            Captured c = run(z, "*", "t");
            EXPECT_EQ(c.result, 1);
            char text[128];
            if (needed > VERSION_READ)
                snprintf(text, sizeof text,
                         " skipping: a.txt                   need PK compat. v%u.%u (can do v%u.%u)\n",
                         needed / 10u, needed % 10u, VERSION_READ / 10, VERSION_READ % 10);
            else
                snprintf(text, sizeof text,
                         " skipping: a.txt                   compression method %u\n",
                         unsigned(r.method));
            EXPECT_EQ(c.err, text);
            EXPECT_FALSE(exists("a.txt"));
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "this build reads every method (configure with -DKTUNZIP_BZIP2=OFF, "
                        "-DKTUNZIP_LZMA=OFF, -DKTUNZIP_ZSTD=OFF to check this)";
}

// An LZMA member whose dictionary and size both pass the memory the
// library decoders may take is refused as a lack of memory before anything
// is allocated; the same properties with a small size decode (the
// dictionary is never larger than the member).
TEST(Methods, LzmaDictionaryBeyondTheMemoryLimit)
{
    if (!method_readable(LZMA))
        GTEST_SKIP() << "this build has no liblzma";
    const std::string content = text_bytes(5000);
    std::string packed = lzma_of(content, true);
    ASSERT_FALSE(packed.empty());
    packed[4 + 1] = 0;   // dictionary size 1 GiB (little-endian 0x40000000)
    packed[4 + 2] = 0;
    packed[4 + 3] = 0;
    packed[4 + 4] = 0x40;
    TempDir dir;
    ZipBuilder z;
    Member &m = z.add_raw("a.txt", LZMA, packed, static_cast<uint32_t>(content.size()),
                          crc32_of(content));
    m.flags(FLAG_LZMA_END_MARKER);
    Captured c = run(z, "*", "t");
    EXPECT_EQ(c.result, 0) << c.err;

    m.local.uncompressed_size = m.central.uncompressed_size = 0x40000000u;
    c = run(z, "*", "o");
    EXPECT_EQ(c.result, 5);
    EXPECT_EQ(c.err, "\n  error:  not enough memory for unlzma operation\n");
    c = run(z, "*", "tq");
    EXPECT_EQ(c.result, 5);
    EXPECT_EQ(c.err, "  error:  not enough memory to unlzma a.txt\n");
}
