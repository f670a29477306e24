// test_entry.cpp -- the entry points: archive path resolution, option
// letters, the pattern and its result 1111, callbacks, the run-state reset,
// the buffers kept across calls, and the dialogue's line reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/entry.h"
#include "directory/fields.h"
#include "directory/headers.h"
#include "extract/admit.h"
#include "io/input.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

std::vector<std::string> reported;  // names the callback received
std::vector<int32_t> user_values;   // the user value of each report

int collect(const char *name, int, int32_t user)
{
    reported.push_back(name);
    user_values.push_back(user);
    return 0;
}

int progress(int) { return 0; }

std::string sound_archive(const std::string &comment = "")
{
    ZipBuilder z;
    z.add_stored("a.txt", "alpha");
    z.add_stored("dir/b.txt", "beta");
    z.end.comment = comment;
    return z.build();
}

// A relative path of exactly len characters whose directories exist.
std::string long_path(size_t len)
{
    std::string path;
    while (len - path.size() > 255) {
        path += std::string(200, 'd');
        mkdir(path.c_str(), 0755);
        path += '/';
    }
    return path + std::string(len - path.size(), 'f');
}

struct Entry : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        reported.clear();
        user_values.clear();
    }
};

TEST_F(Entry, ArchivePathResolution)
{
    write_file("plain", "not an archive at all");
    write_file("plain.zip", sound_archive());
    write_file("withzip.zip", sound_archive("c"));
    mkdir("folder", 0755);
    mkdir("both", 0755);
    write_file("both.zip", sound_archive("c"));
    struct {
        const char *what;
        const char *archive;
        int result;
        const char *zipfn_after;  // nullptr: not checked
        std::string out;
        std::string err;
    } rows[] = {
        {"existing file taken as named, though .zip exists too", "plain", 2, "plain", "",
         kt_test::not_found_message("plain")},
        {"missing name, .zip appended", "withzip", 0, "withzip.zip",
         "[withzip.zip] comment:\nc\n", ""},
        {"directory, no .zip beside it", "folder", 1001, nullptr, "", ""},
        {"directory with a .zip beside it", "both", 0, "both.zip", "[both.zip] comment:\nc\n",
         ""},
        {"nothing at all", "nothing", 1001, nullptr, "", ""},
        {"no path", nullptr, 1001, nullptr, "", ""},
    };
    for (const auto &r : rows) {
        const char *archive = r.archive;
        Captured c = capture([archive] { return KtUnzipEnumFiles(archive, "", collect, 0); });
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(c.out, r.out) << r.what;
        EXPECT_EQ(c.err, r.err) << r.what;
        if (r.zipfn_after) {
            EXPECT_STREQ(zipfn, r.zipfn_after) << r.what;
        }
    }
}

TEST_F(Entry, PathsTooLongForZipfnAreNeverCut)
{
    // 1024 characters fit; one more does not, even where the cut path exists.
    std::string fits = long_path(1024);
    write_file(fits, sound_archive());
    EXPECT_EQ(KtUnzipEnumFiles(fits.c_str(), "", collect, 0), 0);
    EXPECT_EQ(std::string(zipfn), fits);
    EXPECT_EQ(KtUnzipEnumFiles((fits + "x").c_str(), "", collect, 0), 1001);

    // With ".zip": 1020 + 4 fit; 1021 + 4 do not, though the first 1024
    // characters of that path name an archive.
    std::string base = fits.substr(0, 1020);
    write_file(base + ".zip", sound_archive());
    EXPECT_EQ(KtUnzipEnumFiles(base.c_str(), "", collect, 0), 0);
    EXPECT_EQ(std::string(zipfn), base + ".zip");
    std::string longer = fits.substr(0, 1021);
    write_file(longer + ".zi", sound_archive());
    EXPECT_EQ(KtUnzipEnumFiles(longer.c_str(), "", collect, 0), 1001);
}

TEST_F(Entry, OptionLetters)
{
    write_file("o.zip", sound_archive());
    struct Flags {
        int c, j, f, u, n, oa, ff, q, t, y;
    };
    struct {
        const char *options;
        Flags expected;
    } rows[] = {
        {"v", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"qtqv", {0, 0, 0, 0, 0, 0, 0, 2, 1, 0}},
        {"qv", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"Qv", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"vqqq", {0, 0, 0, 0, 0, 0, 0, 2, 0, 0}},
        {"dv", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"jv", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"fv", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"uv", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
        {"nv", {0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"oov", {0, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
        {"cv", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"yv", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"-V?x v", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        // The flags without letters are cleared by every call.
        aflag = zflag = V_flag = process_all_files = 1;
        const char *options = r.options;
        Captured c = capture([options] { return KtUnzip("o.zip", "", options, nullptr); });
        EXPECT_EQ(c.result, 0) << r.options;
        Flags got = {cflag, jflag, fflag, uflag, overwrite_none, overwrite_all,
                     force_flag, quietflg, tflag, yflag};
        EXPECT_EQ(memcmp(&got, &r.expected, sizeof got), 0)
            << r.options << ": c" << got.c << " j" << got.j << " f" << got.f << " u" << got.u
            << " n" << got.n << " o" << got.oa << "/" << got.ff << " q" << got.q << " t"
            << got.t << " y" << got.y;
        EXPECT_EQ(vflag, 1) << r.options;
        EXPECT_EQ(aflag + zflag + V_flag + process_all_files, 0) << r.options;
    }
}

TEST_F(Entry, QuietLetterHidesTheComment)
{
    write_file("q.zip", sound_archive("hidden"));
    Captured c = capture([] { return KtUnzip("q.zip", "", "qv", nullptr); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "");
    c = capture([] { return KtUnzip("q.zip", "", nullptr, nullptr); });
    EXPECT_EQ(c.out, "[q.zip] comment:\nhidden\n");
}

TEST_F(Entry, PatternAndNothingMatched)
{
    write_file("p.zip", sound_archive());
    struct {
        const char *what;
        const char *pattern;
        int result;
        std::vector<std::string> names;
    } rows[] = {
        {"absent pattern", nullptr, 0, {"a.txt", "dir/b.txt"}},
        {"empty pattern", "", 0, {"a.txt", "dir/b.txt"}},
        {"prefix matches", "dir/*", 0, {"b.txt"}},
        {"prefix matches nothing", "zz/*", 1111, {}},
    };
    for (const auto &r : rows) {
        reported.clear();
        const char *pattern = r.pattern;
        Captured c = capture([pattern] { return KtUnzipEnumFiles("p.zip", pattern, collect, 5); });
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(reported, r.names) << r.what;
        EXPECT_EQ(c.out, "") << r.what;
        EXPECT_EQ(c.err, "") << r.what;
    }
}

TEST_F(Entry, PatternOfAnyLengthIsUsedWhole)
{
    // A folder prefix of 300 characters: beyond 255 it must still be
    // compared, so the sibling folder that differs at the end is not taken.
    std::string folder = std::string(299, 'p') + "x/";
    std::string sibling = std::string(299, 'p') + "y/";
    ZipBuilder z;
    z.add_stored(folder + "in", "1");
    z.add_stored(sibling + "out", "2");
    z.write("long.zip");
    std::string pattern = folder + "*";
    EXPECT_EQ(KtUnzipEnumFiles("long.zip", pattern.c_str(), collect, 0), 0);
    EXPECT_EQ(reported, std::vector<std::string>{"in"});
    EXPECT_EQ(std::string(fnames[0]), pattern);
    // A later, shorter pattern replaces it whole.
    reported.clear();
    EXPECT_EQ(KtUnzipEnumFiles("long.zip", "zz/*", collect, 0), 1111);
    EXPECT_STREQ(fnames[0], "zz/*");
}

TEST_F(Entry, CallbacksAcrossCalls)
{
    write_file("c.zip", sound_archive());
    EXPECT_EQ(KtUnzipEnumFiles("c.zip", "", collect, 42), 0);
    EXPECT_EQ(pCallBack, nullptr);  // enumeration reports no progress
    EXPECT_EQ(pEnumFilesCallBack, collect);
    // A later "v" call reports to the callback stored before.
    reported.clear();
    user_values.clear();
    EXPECT_EQ(KtUnzip("c.zip", nullptr, "v", progress), 0);
    EXPECT_EQ(reported, (std::vector<std::string>{"a.txt", "dir/b.txt"}));
    EXPECT_EQ(user_values, (std::vector<int32_t>{42, 42}));
    EXPECT_EQ(pCallBack, progress);
}

TEST_F(Entry, BuffersAreAllocatedOnceAndKept)
{
    write_file("b.zip", sound_archive());
    ASSERT_EQ(KtUnzipEnumFiles("b.zip", "", collect, 0), 0);
    uint8_t *in = inbuf, *out = outbuf;
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(KtUnzip("b.zip", "", "v", nullptr), 0);
    EXPECT_EQ(inbuf, in);
    EXPECT_EQ(outbuf, out);
    EXPECT_EQ(outout, outbuf);
    EXPECT_EQ(hold, inbuf + INBUFSIZ);
    // A missing archive returns before the buffers: they stay as they are.
    EXPECT_EQ(KtUnzip("none", "", "v", nullptr), 1001);
    EXPECT_EQ(inbuf, in);
}

TEST_F(Entry, ResetRoutines)
{
    cflag = quietflg = tflag = matched = zflag = mem_mode = 1;
    cur_zipfile_bufstart = 4096;
    extra_bytes = 100;
    static char other[] = "other";
    fnames[0] = other;
    fnames[1] = other;
    fnv = nullptr;
    pInfo = nullptr;
    strcpy(central_hdr_sig, "PK\1\2");
    // The extra field of the last call is released (the sanitizer build's
    // leak check fails otherwise).
    extra_field = static_cast<uint8_t *>(malloc(16));
    Kt_Init_unzip();
    EXPECT_EQ(cflag + quietflg + tflag + matched + zflag + mem_mode, 0);
    EXPECT_EQ(cur_zipfile_bufstart, 0);
    EXPECT_EQ(extra_bytes, 0);
    EXPECT_STREQ(fnames[0], "*");
    EXPECT_EQ(fnames[1], nullptr);
    EXPECT_EQ(fnv, fnames);
    EXPECT_EQ(pInfo, &info[0]);
    EXPECT_EQ(extra_field, nullptr);
    EXPECT_STREQ(local_hdr_sig, "P");
    EXPECT_STREQ(central_hdr_sig, "P");
    EXPECT_STREQ(end_central_sig, "P");

    pCallBack = progress;
    CR_flag = 1;
    Kt_Init_file_io();
    EXPECT_EQ(pCallBack, nullptr);
    EXPECT_EQ(CR_flag, 0);
}

TEST_F(Entry, ExtraFieldsOfRepeatedCallsAreReleased)
{
    // Each walk keeps the last extra field until the next reset releases
    // it; the sanitizer build's leak check catches a forgotten block.
    ZipBuilder z;
    z.add_stored("a", "1").central.extra = std::string("UT\5\0\1\2\3\4\5", 9);
    z.write("x.zip");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(KtUnzipEnumFiles("x.zip", "", collect, 0), 0);
    ASSERT_NE(extra_field, nullptr);
    EXPECT_EQ(extra_field[0], 'U');
}

TEST(ReadAnswer, LinesEndOfInputAndLongLines)
{
    char buf[10];
    strcpy(buf, "old");
    Captured c = capture([&] { return read_answer(buf, 9); }, "");
    EXPECT_EQ(c.result, 0);
    EXPECT_STREQ(buf, "old");  // end of input: left as it was

    c = capture([&] { return read_answer(buf, 9); }, "y\n");
    EXPECT_NE(c.result, 0);
    EXPECT_STREQ(buf, "y\n");

    // At most 8 characters per read; the rest of the line comes next.
    std::string second;
    c = capture(
        [&] {
            int r = read_answer(buf, 9);
            char rest[10];
            if (read_answer(rest, 9))
                second = rest;
            return r;
        },
        "abcdefghij\n");
    EXPECT_NE(c.result, 0);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(second, "ij\n");
}

}  // namespace

// A host run with standard input closed: the archive takes descriptor 0,
// which is as good as any, and the questions then have nothing to read (the
// archive's bytes are no answer), so the refusing answer is taken.  The
// descriptors a call opens are closed again whatever they are.
TEST(EntryStreams, StandardInputClosed)
{
    TempDir dir;
    ZipBuilder z;
    z.add_deflated("a.txt", std::string(5000, 'a'));
    z.add_stored("b.txt", "bee");
    z.write("t.zip");
    write_file("b.txt", "mine");
    Captured c = capture([] {
        int saved = dup(0);
        close(0);
        int r = KtUnzip("t.zip", "*", "", nullptr);
        bool zero_free = fcntl(0, F_GETFD) == -1;
        dup2(saved, 0);
        close(saved);
        return zero_free ? r : -1;
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(read_file("a.txt"), std::string(5000, 'a'));
    EXPECT_EQ(read_file("b.txt"), "mine") << "the question read the archive";
    EXPECT_EQ(c.err, "replace b.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: ");
}

// zipfd and outfd are exported, and a caller that drives the steps itself
// may leave descriptors of its own in them (0 was once the usual "none").
// The start of a call closes only what an abandoned call of the library
// opened, never a caller's descriptor, and the call still works.
TEST(EntryStreams, CallersDescriptorsInZipfdAndOutfdStayOpen)
{
    TempDir dir;
    ZipBuilder z;
    z.add_deflated("a.txt", std::string(3000, 'a'));
    z.write("t.zip");
    struct Call {
        const char *what;
        int (*run)();
    };
    const Call calls[] = {
        {"KtUnzip", [] { return KtUnzip("t.zip", "*", "o", nullptr); }},
        {"KtUnzipEnumFiles", [] { return KtUnzipEnumFiles("t.zip", "", collect, 0); }},
        {"memextract", [] {
             uint8_t block[] = {0, 0, 0x6d, 0x48, 0x83, 0x9e, 'a', 'b'};  // stored "ab", its CRC-32
             uint8_t out[2];
             return memextract(out, sizeof out, block, sizeof block);
         }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.what);
        int mine_in = open("/dev/null", O_RDONLY);   // stands in zipfd
        int mine_out = open("/dev/null", O_WRONLY);  // stands in outfd
        ASSERT_GE(mine_in, 0);
        ASSERT_GE(mine_out, 0);
        zipfd = mine_in;
        outfd = mine_out;
        Captured c = capture(call.run);
        EXPECT_EQ(c.result, 0) << c.err;
        EXPECT_NE(fcntl(mine_in, F_GETFD), -1) << "the caller's zipfd was closed";
        EXPECT_NE(fcntl(mine_out, F_GETFD), -1) << "the caller's outfd was closed";
        close(mine_in);
        close(mine_out);
    }
    EXPECT_EQ(read_file("a.txt"), std::string(3000, 'a'));
}
