// test_stream_methods.cpp -- members of the methods read by libraries
// (bzip2, LZMA, zstd, xz) and Deflate64 read front to back with their
// sizes after the data: each ends where its decoder ends, and the data
// descriptor after it is read in each layout.  Members made by the
// libraries' encoders, by 7-Zip (Deflate64), and by Python's zipfile
// writing to a pipe (bzip2 and LZMA with the end marker).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "directory/headers.h"
#include "extract/methods.h"
#include "ktunzip.h"
#include "support/capture.h"
#include "support/method_encoders.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The member's sizes and CRC moved after its data (bit 3), in the layout
// given.
Member &sizes_after(Member &m, bool signature, int width)
{
    m.flags(static_cast<uint16_t>(m.local.general_flags | 0x0008));
    m.descriptor = (signature ? le(0x08074b50, 4) : "") + le(m.local.crc32, 4) +
                   le(m.local.compressed_size, width) + le(m.local.uncompressed_size, width);
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    return m;
}

const std::string CONTENT = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i)
        s += "line " + std::to_string(i) + " of a member read front to back\n";
    return s + pseudo_random(20000, 1);
}();

enum Encoder { BZIP2_DATA, XZ_DATA, ZSTD_DATA, LZMA_MARKED, LZMA_UNMARKED };

struct MethodCase {
    const char *name;
    Encoder encoder;
    uint16_t method;
    uint16_t flags;     // general flags besides bit 3
    bool signature;     // the descriptor's layout
    int width;
    size_t cut;         // the input cut this many bytes into the member's data (0: whole)
    int result;
    bool written;       // x.bin comes out whole, and the walk reaches next.txt
    const char *err;    // standard error, exactly
};

void PrintTo(const MethodCase &c, std::ostream *os) { *os << c.name; }

const MethodCase METHOD_CASES[] = {
    {"bzip2_signature_4", BZIP2_DATA, BZIP2, 0, true, 4, 0, 0, true, ""},
    {"bzip2_no_signature_8", BZIP2_DATA, BZIP2, 0, false, 8, 0, 0, true, ""},
    {"xz_signature_8", XZ_DATA, XZ, 0, true, 8, 0, 0, true, ""},
    {"xz_no_signature_4", XZ_DATA, XZ, 0, false, 4, 0, 0, true, ""},
    {"zstd_signature_4", ZSTD_DATA, ZSTD, 0, true, 4, 0, 0, true, ""},
    {"zstd_no_signature_8", ZSTD_DATA, ZSTD, 0, false, 8, 0, 0, true, ""},
    {"lzma_end_marker_signature_4", LZMA_MARKED, LZMA, 0x0002, true, 4, 0, 0, true, ""},
    {"lzma_end_marker_no_signature_4", LZMA_MARKED, LZMA, 0x0002, false, 4, 0, 0, true, ""},
    {"lzma_without_end_marker_refused", LZMA_UNMARKED, LZMA, 0, true, 4, 0, 3, false,
     "x.bin:  the end of this member cannot be found without the central directory (method 14, "
     "sizes after the data)\n"},
    {"bzip2_cut", BZIP2_DATA, BZIP2, 0, true, 4, 1000, 51, false,
     "\nx.bin: the archive ends inside this member\n"},
    {"zstd_cut", ZSTD_DATA, ZSTD, 0, true, 4, 1000, 51, false,
     "\nx.bin: the archive ends inside this member\n"},
    {"xz_cut", XZ_DATA, XZ, 0, true, 4, 1000, 51, false,
     "\nx.bin: the archive ends inside this member\n"},
};

std::string encoded(Encoder e)
{
    switch (e) {
    case BZIP2_DATA:
        return bzip2_of(CONTENT);
    case XZ_DATA:
        return xz_of(CONTENT);
    case ZSTD_DATA:
        return zstd_of(CONTENT);
    case LZMA_MARKED:
        return lzma_of(CONTENT, true);
    case LZMA_UNMARKED:
        return lzma_of(CONTENT, false);
    }
    return "";
}

class StreamMethods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(StreamMethods, MemberEndsWhereItsDecoderEnds)
{
    const MethodCase &c = GetParam();
    if (!method_readable(c.method))
        GTEST_SKIP() << "this build has no library for method " << c.method;
    TempDir dir;
    std::string data = encoded(c.encoder);
    ASSERT_FALSE(data.empty());
    ZipBuilder z;
    Member &m = z.add_raw("x.bin", c.method, data, static_cast<uint32_t>(CONTENT.size()),
                          crc32_of(CONTENT));
    m.needed(63);
    m.flags(c.flags);
    sizes_after(m, c.signature, c.width);
    z.add_stored("next.txt", "next\n");
    std::string bytes = z.build();
    if (c.cut)
        bytes.resize(30 + 5 + c.cut);
    Captured r = stream_run(bytes, "q");
    EXPECT_EQ(r.result, c.result) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file("x.bin") == CONTENT, c.written);
    EXPECT_EQ(access("next.txt", F_OK) == 0, c.written);
    if (c.cut) {
        EXPECT_NE(access("x.bin", F_OK), 0) << "a cut member leaves no file";
    }
    // Testing and listing the same stream find the same end.
    if (!c.cut && c.result == 0) {
        Captured t = stream_run(bytes, "tq");
        EXPECT_EQ(t.result, 0) << t.err;
        EXPECT_EQ(t.out, "No errors detected in s.zip for the 2 files tested.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamMethods, ::testing::ValuesIn(METHOD_CASES),
                         [](const ::testing::TestParamInfo<MethodCase> &i) {
                             return std::string(i.param.name);
                         });

// The local header's fields of the first member of an archive: its data
// (by the local compressed size), method, CRC and uncompressed size.
struct FirstMember {
    std::string data;
    uint16_t method = 0;
    uint32_t crc = 0, size = 0;
};

FirstMember first_member(const std::string &zip)
{
    FirstMember f;
    if (zip.size() < 30)
        return f;
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    f.method = u16(8);
    f.crc = u32(14);
    uint32_t packed = u32(18);
    f.size = u32(22);
    size_t start = 30 + u16(26) + u16(28);
    if (start + packed <= zip.size())
        f.data = zip.substr(start, packed);
    return f;
}

// Deflate64 as 7-Zip writes it, with its sizes moved after the data: the
// bytes of the descriptor that its decoder's bit buffer holds at the end
// of a coded last block are given back (random data ends with a stored
// block, which holds none).
TEST(StreamMethods, Deflate64From7ZipWithSizesAfterTheData)
{
    if (!have("7z i"))
        GTEST_SKIP() << "7z not found";
    TempDir dir;
    const std::string text = CONTENT.substr(0, CONTENT.find('\n', 100000) + 1);
    for (const std::string *content : {&text, &CONTENT}) {
        write_file("x.bin", *content);
        unlink("a.zip");
        ASSERT_EQ(system("7z a -tzip -mm=Deflate64 a.zip x.bin >/dev/null 2>&1"), 0);
        unlink("x.bin");
        FirstMember f = first_member(read_file("a.zip"));
        ASSERT_EQ(f.method, DEFLATE64);
        ASSERT_FALSE(f.data.empty());
        for (bool signature : {true, false}) {
            ZipBuilder z;
            sizes_after(z.add_raw("x.bin", DEFLATE64, f.data, f.size, f.crc), signature, 4);
            z.add_stored("next.txt", "next\n");
            Captured r = stream_run(z.build(), "q");
            EXPECT_EQ(r.result, 0) << r.err;
            EXPECT_EQ(read_file("x.bin"), *content);
            EXPECT_EQ(read_file("next.txt"), "next\n");
            unlink("x.bin");
            unlink("next.txt");
        }
    }
}

// Python's zipfile writing to a pipe puts a descriptor after every member,
// bzip2 and LZMA (with the end marker) among them: the piped archive
// extracts as Python reads it back.
TEST(StreamMethods, PythonZipfileToAPipe)
{
    if (!method_readable(BZIP2) || !method_readable(LZMA))
        GTEST_SKIP() << "this build has no library for bzip2 or LZMA";
    if (!have("python3 -c 'import zipfile, bz2, lzma'"))
        GTEST_SKIP() << "python3 with zipfile, bz2 and lzma not found";
    TempDir dir;
    write_file("x.bin", CONTENT);
    write_file("make.py",
               "import sys, zipfile\n"
               "with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:\n"
               "    for name, method in (('b.bz2', zipfile.ZIP_BZIP2), ('l.lzma', zipfile.ZIP_LZMA),\n"
               "                         ('d.txt', zipfile.ZIP_DEFLATED), ('s.txt', zipfile.ZIP_STORED)):\n"
               "        z.write('x.bin', name, compress_type=method)\n");
    ASSERT_EQ(system("python3 make.py | cat > p.zip"), 0);
    ASSERT_EQ(system("python3 -c 'import zipfile; zipfile.ZipFile(\"p.zip\").testzip()'"), 0);
    std::string bytes = read_file("p.zip");
    ASSERT_NE(bytes.find(std::string("PK\x07\x08", 4)), std::string::npos) << "no descriptors";
    unlink("x.bin");
    Captured r = stream_run(bytes, "q");
    EXPECT_EQ(r.result, 0) << r.err;
    for (const char *name : {"b.bz2", "l.lzma", "d.txt", "s.txt"})
        EXPECT_EQ(read_file(name), CONTENT) << name;
}

}  // namespace
