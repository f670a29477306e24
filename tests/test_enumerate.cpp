// test_enumerate.cpp -- enumeration through KtUnzipEnumFiles: the folder
// prefix of the pattern, whole names without one, case-folded MS-DOS names,
// and the walk's results on damaged central directories.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/entry.h"
#include "directory/enumerate.h"
#include "directory/headers.h"
#include "extract/admit.h"
#include "io/input.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// One call of the callback. The comparison covers all three fields, so comparing whole vectors
// also checks the order and number of the calls.
struct Reported {
    std::string name;
    int size;
    int32_t user;
    bool operator==(const Reported &o) const
    {
        return name == o.name && size == o.size && user == o.user;
    }
};
// The callback is a plain function that can capture nothing, so its results gather here. Whoever
// enumerates twice within one test must clear it in between, or the second run's entries follow
// the first's.
std::vector<Reported> reported;  // what the callback received, in order

int collect(const char *name, int size, int32_t user)
{
    // The name is copied into a std::string, so the record does not depend on the caller's buffer
    // after the call returns.
    reported.push_back({name, size, user});
    return 0;
}

std::vector<std::string> names()
{
    std::vector<std::string> v;
    for (const Reported &r : reported)
        v.push_back(r.name);
    return v;
}

// The archive of the folder cases: four entries, sizes 1 to 4.
ZipBuilder folder_archive()
{
    ZipBuilder z;
    z.add_stored("dir/a", "1");
    z.add_stored("dir/sub/b", "22");
    z.add_dir("dir/");
    z.add_stored("other/c", "4444");
    z.add_stored("dir/a.txt", "333");
    z.add_stored("dir/b.dat", "55555");
    return z;
}

struct Enumerate : ::testing::Test {
    TempDir dir;
    // Runs once per test, not per table row or per enumeration.
    void SetUp() override { reported.clear(); }
    // Writes the archive anew, then enumerates it with collect and the user value 77. It does not
    // clear the reported entries.
    Captured enumerate(const ZipBuilder &z, const char *pattern)
    {
        z.write("e.zip");
        return capture([pattern] { return KtUnzipEnumFiles("e.zip", pattern, collect, 77); });
    }
};

TEST_F(Enumerate, PatternDecidesWhatIsReportedAndHowMuchOfTheName)
{
    struct {
        const char *what;
        const char *pattern;
        std::vector<std::string> names;
        int result;
    } rows[] = {
        {"folder prefix cut off; the folder itself and others not reported", "dir/*",
         {"a", "sub/b", "a.txt", "b.dat"}, 0},
        {"prefix and a suffix", "dir/*.txt", {"a.txt"}, 0},
        {"prefix, nothing matches", "none/*", {}, 1111},
        {"empty pattern: every name whole", "",
         {"dir/a", "dir/sub/b", "dir/", "other/c", "dir/a.txt", "dir/b.dat"}, 0},
        {"no pattern: every name whole", nullptr,
         {"dir/a", "dir/sub/b", "dir/", "other/c", "dir/a.txt", "dir/b.dat"}, 0},
        {"no star: every name whole, nothing matched", "other/c",
         {"dir/a", "dir/sub/b", "dir/", "other/c", "dir/a.txt", "dir/b.dat"}, 1111},
        {"leading star: no prefix", "*",
         {"dir/a", "dir/sub/b", "dir/", "other/c", "dir/a.txt", "dir/b.dat"}, 1111},
        {"leading star with suffix: no prefix", "*.txt",
         {"dir/a", "dir/sub/b", "dir/", "other/c", "dir/a.txt", "dir/b.dat"}, 1111},
    };
    for (const auto &r : rows) {
        reported.clear();
        Captured c = enumerate(folder_archive(), r.pattern);
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(names(), r.names) << r.what;
        EXPECT_EQ(c.out, "") << r.what;
        EXPECT_EQ(c.err, "") << r.what;
    }
}

TEST_F(Enumerate, CallbackReceivesSizeAndUserValue)
{
    ZipBuilder z;
    z.add_stored("x/one", "1");
    // Repeated bytes deflate to far fewer than 100000, so the expected size can only be the
    // uncompressed one.
    z.add_deflated("x/big", std::string(100000, 'b'));
    Captured c = enumerate(z, "x/*");
    EXPECT_EQ(c.result, 0);
    std::vector<Reported> expected = {{"one", 1, 77}, {"big", 100000, 77}};
    EXPECT_EQ(reported, expected);
}

TEST_F(Enumerate, MsDosNamesAreLowerCasedBeforeMatching)
{
    ZipBuilder z;
    z.add_stored("DIR/A.TXT", "a").made_by(20, 0);
    z.add_stored("DIR/B.TXT", "b").made_by(20, 3);  // Unix: kept as stored
    Captured c = enumerate(z, "dir/*");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"a.txt"});
    reported.clear();
    c = enumerate(z, "");
    EXPECT_EQ(names(), (std::vector<std::string>{"dir/a.txt", "DIR/B.TXT"}));
}

// An archive whose MS-DOS names show lower-case letters was made by a tool
// that keeps case: every name is reported as stored, the capitals too, and
// the pattern's case matters.
TEST_F(Enumerate, MsDosNamesOfACaseKeepingMakerKeepTheirCase)
{
    ZipBuilder z;
    // All capitals, like the folded names of the test above. It stays as stored because of
    // lower-case letters in later entries, so the decision must rest on the whole archive, not on
    // the entry at hand.
    z.add_stored("META-INF/MANIFEST.MF", "m").made_by(20, 0);
    z.add_stored("Src/Main.java", "j").made_by(20, 0);
    z.add_stored("Src/README.TXT", "r").made_by(20, 0);
    Captured c = enumerate(z, "");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"META-INF/MANIFEST.MF", "Src/Main.java",
                                                 "Src/README.TXT"}));
    reported.clear();
    c = enumerate(z, "Src/*");
    EXPECT_EQ(names(), (std::vector<std::string>{"Main.java", "README.TXT"}));
    reported.clear();
    // Would match if the names had been folded; 1111 shows they were not.
    c = enumerate(z, "src/*");
    EXPECT_EQ(c.result, 1111);
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(Enumerate, FileCommentsAndExtraFieldsDoNotDisturbTheWalk)
{
    ZipBuilder z;
    z.add_stored("a", "1").central.comment = std::string(3000, 'k');
    // The length 9 is needed because the block holds a zero byte: without it the string would end
    // after "UT\5". The bytes are a two-byte tag, the size 5 in two bytes, then five of data.
    z.add_stored("b", "2").central.extra = std::string("UT\5\0\1\2\3\4\5", 9);
    z.add_stored("c", "3");
    Captured c = enumerate(z, "");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Enumerate, WithoutCallbackTheDirectoryIsStillWalked)
{
    ZipBuilder z;
    z.add_stored("a", "1");
    z.write("e.zip");
    // No KtUnzipEnumFiles before: the "v" option reports to no callback.
    Captured c = capture([] { return KtUnzip("e.zip", "a*", "v", nullptr); });
    EXPECT_EQ(c.result, 1111);
    EXPECT_EQ(c.err, "");
    // A damaged directory is still found out.
    z.end.total_entries = 2;
    // The changed count reaches the library only through the file, so it is written again.
    z.write("e.zip");
    c = capture([] { return KtUnzip("e.zip", "", "v", nullptr); });
    EXPECT_EQ(c.result, 3);
}

TEST_F(Enumerate, DamagedDirectories)
{
    struct {
        const char *what;
        // Applied after both entries are added and before the archive is written, so members[1] is
        // "b".
        void (*damage)(ZipBuilder &);
        // Entries are reported as the walk reaches them, so those before the damage stay reported
        // even when the result is an error.
        std::vector<std::string> names;
        int result;
    } rows[] = {
        {"count too high: end record where a header should be",
         [](ZipBuilder &z) { z.end.total_entries = 3; }, {"a", "b"}, 3},
        {"count too low: no end signature after the last header walked",
         [](ZipBuilder &z) { z.end.total_entries = 1; }, {"a"}, 1},
        {"second central signature wrong",
         [](ZipBuilder &z) { z.members[1].central.signature = 0x02014b51; }, {"a"}, 3},
        {"name longer than 1024: reported truncated",
         [](ZipBuilder &z) { z.members[1].central.name = std::string(1030, 'n'); },
         {"a", std::string(1024, 'n')}, 1},
    };
    for (const auto &r : rows) {
        reported.clear();
        // A fresh builder for each row keeps one row's damage out of the next.
        ZipBuilder z;
        z.add_stored("a", "1");
        z.add_stored("b", "2");
        r.damage(z);
        Captured c = enumerate(z, "");
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(names(), r.names) << r.what;
        EXPECT_EQ(c.out, "") << r.what;
    }
}

TEST_F(Enumerate, TruncatedNameWarningsOnStandardError)
{
    ZipBuilder z;
    z.add_stored(std::string(1030, 'n'), "1");
    Captured c = enumerate(z, "");
    EXPECT_EQ(c.result, 1);
    // Of the 1030 characters the first 1024 are kept, and the warning shows the name already cut.
    EXPECT_EQ(c.err, "warning:  filename too long--truncating.\n[ " + std::string(1024, 'n') +
                         " ]\n");
}

TEST_F(Enumerate, ArchiveEndingInsideTheDirectoryGives51)
{
    // Driven directly: the input stands at the end of the file while the
    // record still promises an entry.
    write_file("e.zip", "abc");
    strcpy(zipfn, "e.zip");
    // Must equal the length of "abc" written above.
    ziplen = 3;
    ASSERT_EQ(setup_buffers(), 0);
    ASSERT_EQ(open_input_file(), 0);
    // Offset 3 is just past the last byte, so the first header read finds no data.
    ASSERT_EQ(reposition_input(3), 0);
    // Five bytes: the four of the signature and the literal's terminating zero.
    memcpy(central_hdr_sig, "PK\1\2", 5);
    memcpy(end_central_sig, "PK\5\6", 5);
    ecrec.total_entries = 1;
    pEnumFilesCallBack = collect;
    // Missing data gives 51, unlike the 3 for bytes that are present but carry the wrong
    // signature.
    EXPECT_EQ(list_files(), 51);
    EXPECT_TRUE(reported.empty());
    close(zipfd);
}

}  // namespace
