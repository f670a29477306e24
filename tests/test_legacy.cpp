// test_legacy.cpp -- shrunk and reduced members through the whole library:
// the archives of another encoder (the shared fixtures, not copied into the
// project) and a real archive of the time decode to their inputs and CRCs;
// member unpacking's status lines, failure messages, link members and the
// bound on the output for methods 1 to 5.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/unreduce.h"
#include "codec/unshrink.h"
#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/legacy_encoder.h"
#include "support/member_decoding.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// One entry of the fixtures' manifest.json: its objects are flat, with
// string and number values.
struct Fixture {
    std::string archive;  // relative to the fixtures' folder
    std::string entry;
    int method = -1;
    long size = -1;
    std::string crc32;  // eight hex digits
    std::string input;  // relative to the fixtures' folder
};
std::vector<Fixture> read_manifest(const std::string &path)
{
    std::string text = read_file(path);
    std::vector<Fixture> all;
    std::regex object("\\{([^{}]*)\\}");
    std::regex field("\"(\\w+)\":\\s*(\"([^\"]*)\"|(-?\\d+))");
    for (auto o = std::sregex_iterator(text.begin(), text.end(), object);
         o != std::sregex_iterator(); ++o) {
        Fixture f;
        std::string body = (*o)[1];
        for (auto m = std::sregex_iterator(body.begin(), body.end(), field);
             m != std::sregex_iterator(); ++m) {
            std::string key = (*m)[1], s = (*m)[3], n = (*m)[4];
            if (key == "archive")
                f.archive = s;
            if (key == "entry")
                f.entry = s;
            if (key == "method")
                f.method = std::stoi(n);
            if (key == "size")
                f.size = std::stol(n);
            if (key == "crc32")
                f.crc32 = s;
            if (key == "input")
                f.input = s;
        }
        all.push_back(f);
    }
    return all;
}

std::string fixtures_root()
{
    std::string shared = shared_dir();
    return shared.empty() ? "" : shared + "/fixtures";
}

// Every archive the manifest lists decodes, through the decoder of its
// method, to its input byte for byte.
TEST(LegacyFixtures, EveryArchiveDecodesToItsInput)
{
    std::string root = fixtures_root();
    if (root.empty() || access((root + "/legacy/manifest.json").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no shared legacy fixtures under " << (root.empty() ? "(none)" : root);
    TempDir dir;
    std::vector<Fixture> manifest = read_manifest(root + "/legacy/manifest.json");
    ASSERT_GE(manifest.size(), 30u);
    int methods_seen[6] = {};
    for (const Fixture &f : manifest) {
        SCOPED_TRACE(f.archive);
        ASSERT_TRUE(f.method >= 1 && f.method <= 5) << f.method;
        std::string zip = read_file(root + "/" + f.archive);
        std::vector<LocalEntry> entries = local_entries(zip);
        ASSERT_EQ(entries.size(), 1u);
        const LocalEntry &e = entries[0];
        EXPECT_EQ(e.name, f.entry);
        EXPECT_EQ(e.method, f.method);
        char crc[9];
        snprintf(crc, sizeof crc, "%08x", e.crc);
        EXPECT_EQ(crc, f.crc32);
        open_member_input(zip, e.data_offset);
        Decoded d =
            decode_member(e.method == 1 ? unshrink : unreduce, e.method, 0, e.csize, e.ucsize);
        close(zipfd);
        zipfd = 0;
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.crc, e.crc);
        std::string input = read_file(root + "/" + f.input);
        EXPECT_EQ(long(input.size()), f.size);
        EXPECT_TRUE(d.output == input) << "output differs from " << f.input;
        methods_seen[f.method]++;
    }
    for (int m = 1; m <= 5; m++)
        EXPECT_GE(methods_seen[m], 6) << "method " << m;
}

// The same archives through the whole library: testing passes each entry,
// extraction writes the input.
TEST(LegacyFixtures, WholeLibraryTestsAndExtractsThem)
{
    std::string root = fixtures_root();
    if (root.empty() || access((root + "/legacy/manifest.json").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no shared legacy fixtures under " << (root.empty() ? "(none)" : root);
    TempDir dir;
    for (const Fixture &f : read_manifest(root + "/legacy/manifest.json")) {
        SCOPED_TRACE(f.archive);
        std::string path = root + "/" + f.archive;
        Captured t = capture([&] { return KtUnzip(path.c_str(), "*", "t", nullptr); });
        EXPECT_EQ(t.result, 0);
        EXPECT_EQ(t.out, testing_line(f.entry) + " OK\n");
        EXPECT_EQ(t.err, "");

        Captured x = capture([&] { return KtUnzip(path.c_str(), "*", "o", nullptr); });
        EXPECT_EQ(x.result, 0);
        EXPECT_EQ(x.out, padded(f.method == 1 ? "UnShrinking: %-22s \n" : "  Expanding: %-22s \n",
                                f.entry));
        EXPECT_TRUE(read_file(f.entry) == read_file(root + "/" + f.input))
            << f.entry << " differs from its input";
        unlink(f.entry.c_str());
    }
}

// A real archive of 1990 with a member of each method 0 to 6 and 8: every
// member tests and extracts with its CRC, under its method's status line.
TEST(LegacyFixtures, PeriodArchiveOfEveryMethod)
{
    std::string root = fixtures_root();
    std::string path = root + "/implode/period/multizip.zip";
    if (root.empty() || access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no period archive at " << (root.empty() ? "(none)" : path);
    TempDir dir;
    const char *status[] = {" Extracting: %-22s \n", "UnShrinking: %-22s \n",
                            "  Expanding: %-22s \n", "  Expanding: %-22s \n",
                            "  Expanding: %-22s \n", "  Expanding: %-22s \n",
                            "  Exploding: %-22s \n", "",
                            "  Inflating: %-22s \n"};
    std::string tested, extracted;
    int methods = 0;
    for (const LocalEntry &e : local_entries(read_file(path))) {
        std::string name = e.name;  // made on MS-DOS: names are lower-cased
        for (char &c : name)
            c = char(tolower(uint8_t(c)));
        ASSERT_LE(e.method, 8);
        tested += testing_line(name) + " OK\n";
        extracted += padded(status[e.method], name);
        methods |= 1 << e.method;
    }
    EXPECT_EQ(methods, 0x17f);  // 0 to 6 and 8
    Captured t = capture([&] { return KtUnzip(path.c_str(), "*", "t", nullptr); });
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.out, tested);
    EXPECT_EQ(t.err, "");
    Captured x = capture([&] { return KtUnzip(path.c_str(), "*", "o", nullptr); });
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.out, extracted);
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(read_file("2.txt"), read_file("5.txt"));  // one text, reduced four ways
}

// ---------------------------------------------------------------------------
// Member unpacking of methods 1 to 5, on archives from the builder.

const std::string TEXT = word_text(5000, 11);

// A sound member of `method` holding TEXT.
std::string compressed(uint16_t method)
{
    if (method == 1)
        return shrink(TEXT).data;
    unsigned factor = method - 1u;
    return reduce(factor, reduce_matches(factor, TEXT)).data;
}

struct FailureRow {
    const char *options;
    std::string out;  // for member bad.txt, then good.txt
    std::string err;
};

// A damaged member fails with result 2 and its decoder's message, in the
// short or the long form as for the other decoders, and the next member
// still extracts.
TEST(LegacyUnpack, DamagedMemberFailsAndTheNextExtracts)
{
    TempDir dir;
    for (uint16_t method = 1; method <= 5; method++) {
        SCOPED_TRACE(method);
        const char *status = method == 1 ? "UnShrinking: %-22s " : "  Expanding: %-22s ";
        const char *kind = method == 1 ? "shrunk" : "reduced";
        const char *format = method == 1 ? "unshrink" : "unreduce";
        std::string data = compressed(method);
        ZipBuilder z;
        z.add_raw("bad.txt", method, data.substr(0, data.size() / 2), uint32_t(TEXT.size()),
                  crc32_of(TEXT));
        z.add_raw("good.txt", method, data, uint32_t(TEXT.size()), crc32_of(TEXT));
        std::string long_form =
            std::string("\n  error:  invalid compressed data for ") + format + " format\n";
        std::string short_form =
            std::string("  error:  invalid compressed (") + kind + ") data for bad.txt\n";
        const FailureRow rows[] = {
            {"o", padded(status, "bad.txt") + padded(status, "good.txt") + "\n", long_form},
            {"oq", padded(status, "bad.txt") + padded(status, "good.txt") + "\n", long_form},
            {"oqq", "", short_form},
            {"t", testing_line("bad.txt") + testing_line("good.txt") + " OK\n", long_form},
            {"tq", "At least one error was detected in t.zip.\n", short_form},
        };
        for (const FailureRow &r : rows) {
            SCOPED_TRACE(r.options);
            unlink("good.txt");
            Captured c = run(z, "*", r.options);
            EXPECT_EQ(c.result, 2);
            EXPECT_EQ(c.out, r.out);
            EXPECT_EQ(c.err, r.err);
            if (r.options[0] == 'o') {
                EXPECT_EQ(read_file("good.txt"), TEXT);
            }
        }
    }
}

// A member that decodes to more than the central directory declares fails
// as invalid data, and nothing beyond the declared size is written; the
// local header's larger size is not followed.
TEST(LegacyUnpack, OutputBoundedByTheDeclaredSize)
{
    TempDir dir;
    std::string big = word_text(100000, 12);
    for (uint16_t method : {1, 2, 5}) {
        SCOPED_TRACE(method);
        std::string data = method == 1 ? shrink(big).data
                                       : reduce(method - 1u, reduce_matches(method - 1u, big)).data;
        ZipBuilder z;
        Member &m = z.add_raw("a.txt", method, data, uint32_t(big.size()), crc32_of(big));
        m.central.uncompressed_size = 1000;
        Captured c = run(z, "*", "oqq");
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.err, std::string("  error:  invalid compressed (") +
                             (method == 1 ? "shrunk" : "reduced") + ") data for a.txt\n");
        EXPECT_EQ(read_file("a.txt"), big.substr(0, 1000));
    }
}

// A compressed Unix link member is decoded and its CRC compared, with the
// link warning, and neither a link nor a file is made (result 1).
// A shrunk or reduced link member is decoded and, its CRC sound, made as
// a link to what it decodes to; with a wrong CRC no link is made.
TEST(LegacyUnpack, LinkMembersAreDecodedAndMade)
{
    TempDir dir;
    const std::string target = "some/where/else";
    for (uint16_t method = 1; method <= 5; method++) {
        SCOPED_TRACE(method);
        std::string data =
            method == 1
                ? shrink(target).data
                : reduce(method - 1u, {rlit('s'), rlit('o'), rlit('m'), rlit('e'), rlit('/')}).data;
        std::string text = method == 1 ? target : "some/";
        for (uint32_t crc : {crc32_of(text), crc32_of(text) ^ 1}) {
            unlink("ln");
            ZipBuilder z;
            z.add_raw("ln", method, data, uint32_t(text.size()), crc).mode(0120777).made_by(20, 3);
            Captured c = run(z, "*", "o");
            const char *status = method == 1 ? "UnShrinking: %-22s " : "  Expanding: %-22s ";
            bool sound = crc == crc32_of(text);
            EXPECT_EQ(c.result, sound ? 0 : 103);
            EXPECT_EQ(c.out.rfind(padded(status, "ln"), 0), 0u) << c.out;
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(kt_test::link_target("ln"), sound ? text : "");
        }
    }
}

// Under "c" the status line is followed by a line end, then the data.
TEST(LegacyUnpack, ToStandardOutput)
{
    TempDir dir;
    for (uint16_t method : {1, 4}) {
        SCOPED_TRACE(method);
        ZipBuilder z;
        z.add_raw("a.txt", method, compressed(method), uint32_t(TEXT.size()), crc32_of(TEXT));
        Captured c = run(z, "*", "c");
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.out,
                  padded(method == 1 ? "UnShrinking: %-22s \n" : "  Expanding: %-22s \n", "a.txt") +
                      TEXT + "\n");
    }
}

// The decoders take the member's bytes a word at a time from what the
// input holds, and byte by byte at its end: a member starting at each edge
// of the input's 2048-byte blocks, and ending at them, decodes the same,
// and leaves csize as it leaves it anywhere.
TEST(LegacyUnpack, MembersAtTheInputBlocksEdges)
{
    TempDir dir;
    std::string text = word_text(30000, 14);
    for (uint16_t method = 1; method <= 5; method++) {
        SCOPED_TRACE(method);
        std::string data = method == 1
                               ? shrink(text).data
                               : reduce(method - 1u, reduce_matches(method - 1u, text)).data;
        int left_at_0 = 0;
        for (size_t offset : {size_t(0), size_t(1), size_t(2041), size_t(2047), size_t(4090),
                              6144 - data.size() % 2048, 6145 - data.size() % 2048}) {
            SCOPED_TRACE(offset);
            open_member_input(pseudo_random(offset, 15) + data + pseudo_random(3000, 16),
                              int64_t(offset));
            Decoded d = decode_member(method == 1 ? unshrink : unreduce, method, 0,
                                      int(data.size()), int(text.size()));
            close(zipfd);
            zipfd = 0;
            EXPECT_EQ(d.result, 0);
            EXPECT_TRUE(d.output == text) << "output differs";
            if (offset == 0)
                left_at_0 = d.csize_left;
            EXPECT_EQ(d.csize_left, left_at_0);
        }
    }
}

// A progress callback that throws abandons the call inside unshrink, with
// its code table allocated; the next call frees it, so repeated abandoned
// calls hold one table at most.
TEST(LegacyUnpack, AbandonedCallsLeaveNoTables)
{
    TempDir dir;
    std::string big = word_text(200000, 13);
    ZipBuilder z;
    z.add_raw("a.txt", 1, shrink(big).data, uint32_t(big.size()), crc32_of(big));
    z.write("t.zip");
    auto throwing = [](int) -> int { throw std::runtime_error("progress"); };
    auto abandon = [&] {
        try {
            KtUnzip("t.zip", "*", "oqq", throwing);
            ADD_FAILURE() << "the callback did not throw";
        } catch (const std::runtime_error &) {
        }
    };
    // Bytes in use: the heap's and the blocks mapped of their own (a table
    // of 140 KB is one of those where the threshold is 128 KiB, as on i386).
    auto in_use = [] {
        struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    abandon();
    size_t after_one = in_use();
    if (after_one == 0)
        GTEST_SKIP() << "no allocator statistics here";
    for (int i = 0; i < 20; i++)
        abandon();
    EXPECT_LT(in_use(), after_one + 100000);  // a table is some 140 KB
    EXPECT_EQ(KtUnzip("t.zip", "*", "oqq", nullptr), 0);
    EXPECT_EQ(read_file("a.txt"), big);
}

}  // namespace
