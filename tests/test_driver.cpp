// test_driver.cpp -- the archive driver's findings, seen through the
// enumeration path: displaced archives, the two-disk quirk, multi-disk
// sets, empty archives, null offsets, over-long directory lengths, a
// missing directory, positions outside the file, and zflag.
#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/entry.h"
#include "directory/headers.h"
#include "io/input.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/run_setup.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// At file scope because the callback is a plain function with no context pointer of its own. It
// keeps growing across runs until cleared, so enumerate() empties it before each one.
std::vector<std::string> reported;  // names the callback received

int collect(const char *name, int, int32_t)
{
    reported.push_back(name);
    return 0;
}


// Takes 64 bits because PositionsOutsideTheFile passes a sum whose intermediate value does not fit
// in 32.
std::string missing_message(int64_t n)
{
    return "\nerror:  missing " + std::to_string(n) +
           " bytes in zipfile (attempting to process anyway)\n\n";
}

const std::string TWO_DISK =
    "\n     Warning:  zipfile claims to be disk 2 of a two-part archive;\n"
    "     attempting to process anyway.  If no further errors occur, this\n"
    "     archive was probably created by PAK v2.51 or earlier.  This bug\n"
    "     was reported to NoGate in March 1991 and was supposed to have been\n"
    "     fixed by mid-1991; as of mid-1992 it still hadn't been.\n\n";

const std::string MULTI_DISK =
    "\nerror:  zipfile is part of multi-disk archive (sorry, not supported).\n";

const std::string NULL_OFFSET =
    "\nerror:  NULL central directory offset (attempting to process anyway)\n\n";

std::string length_message(int n)
{
    return "error:  reported length of central directory is " + std::to_string(n) +
           " bytes too\n"
           "        long (Atari STZIP zipfile?  Brandel ZIPSPLIT zipfile?).\n"
           "        Compensating...\n\n";
}

// Two entries, "a" and "b".
ZipBuilder two_entries()
{
    ZipBuilder z;
    z.add_stored("a", "alpha");
    z.add_stored("b", "beta");
    return z;
}

struct Driver : ::testing::Test {
    TempDir dir;
    void SetUp() override { reported.clear(); }
    // Writes the bytes as d.zip and runs a whole enumeration over them. The empty pattern selects
    // every entry, so the names in reported depend only on what the driver let through. SetUp
    // clears reported once per test, which is not enough for tests that call this several times.
    Captured enumerate(const std::string &bytes)
    {
        reported.clear();
        write_file("d.zip", bytes);
        return capture([] { return KtUnzipEnumFiles("d.zip", "", collect, 0); });
    }
};

TEST_F(Driver, Findings)
{
    // The err text is compared whole, so a row where two findings apply also fixes their order:
    // extra bytes come before the empty warning, missing bytes before the length message.
    struct {
        const char *what;
        std::string bytes;
        int result;
        std::string err;
        std::vector<std::string> names;
    } rows[] = {
        {"sound archive", two_entries().build(), 0, "", {"a", "b"}},
        {"100 bytes in front", [] {
             ZipBuilder z = two_entries();
             // The expected message counts exactly these 100 bytes: the offset stored in the end
             // record does not include them, so the directory lies 100 bytes further on than
             // stated.
             z.prefix = std::string(100, 'p');
             return z.build();
         }(), 1, extra_bytes_message(100), {"a", "b"}},
        {"two-disk quirk", [] {
             ZipBuilder z = two_entries();
             // Disk numbers count from zero, so 1 is the "disk 2" of the message. The quirk is
             // tolerated only when both fields are 1; the next two rows change one condition each
             // and are refused with 11 and no names.
             z.end.disk_number = 1;
             z.end.central_dir_disk = 1;
             return z.build();
         }(), 1, TWO_DISK, {"a", "b"}},
        {"disk 2", [] {
             ZipBuilder z = two_entries();
             z.end.disk_number = 2;
             z.end.central_dir_disk = 2;
             return z.build();
         }(), 11, MULTI_DISK, {}},
        {"disk 1, directory on disk 0", [] {
             ZipBuilder z = two_entries();
             z.end.disk_number = 1;
             return z.build();
         }(), 11, MULTI_DISK, {}},
        {"empty archive", ZipBuilder().build(), 1, "warning:  zipfile is empty\n", {}},
        {"empty archive with 10 bytes in front", [] {
             ZipBuilder z;
             z.prefix = std::string(10, 'p');
             return z.build();
         }(), 1, extra_bytes_message(10) + "warning:  zipfile is empty\n", {}},
        {"null central-directory offset", [] {
             ZipBuilder z = two_entries();
             // Only the offset is wrong; the size still holds, and both entries are expected in
             // spite of the error.
             z.end.central_dir_offset = 0;
             return z.build();
         }(), 2, NULL_OFFSET, {"a", "b"}},
        {"directory length 10 bytes too long", [] {
             ZipBuilder z = two_entries();
             // A central header has 46 fixed bytes plus the one-byte name, so the true size is 2 *
             // 47 = 94 and the record claims 104. Offset plus size then ends 10 bytes past the end
             // record, which first looks like 10 missing bytes. The directory is nevertheless at
             // its stated offset, so the length is blamed and both entries are read.
             z.end.central_dir_size = 2 * (46 + 1) + 10;
             return z.build();
         }(), 2, missing_message(10) + length_message(10), {"a", "b"}},
        {"no central directory at either place", [] {
             ZipBuilder z = two_entries();
             // One more than the real signature 0x02014b50. Stored low byte first, it begins with
             // 'Q' instead of 'P', so the first header is not recognised.
             z.members[0].central.signature = 0x02014b51;
             return z.build();
         }(), 3, "error:  start of central directory not found; zipfile corrupt.\n" + REPORT,
         {}},
        {"not an archive", std::string(500, 'n'), 2,
         not_found_message("d.zip"),
         {}},
    };
    // Taken before the first run and compared after each one, so the rows that end early with an
    // error must close the archive too.
    int fds = open_descriptors();
    for (const auto &r : rows) {
        Captured c = enumerate(r.bytes);
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(c.err, r.err) << r.what;
        EXPECT_EQ(c.out, "") << r.what;
        EXPECT_EQ(reported, r.names) << r.what;
        EXPECT_EQ(open_descriptors(), fds) << r.what << ": the archive stays open";
    }
}

TEST_F(Driver, PositionsOutsideTheFile)
{
    ZipBuilder z = two_entries();
    std::string sound = z.build();
    // Without a comment the end record is exactly 22 bytes and ends the file. The two 47-byte
    // central headers stand directly in front of it.
    const int64_t end_pos = static_cast<int64_t>(sound.size()) - 22;
    const int64_t cd = end_pos - 2 * (46 + 1);

    // A directory size larger than the file: the displaced directory would
    // start before the file's first byte.
    z.end.central_dir_size = 0x7FFFFFFF;
    Captured c = enumerate(z.build());
    EXPECT_EQ(c.result, 3);
    // The count is 2147483647 - 94 = 2147483553. Moving the directory's start back by that much
    // gives a negative position in so small a file.
    EXPECT_EQ(c.err, missing_message(cd + INT64_C(0x7FFFFFFF) - end_pos) +
                         "error:  attempt to seek before beginning of zipfile\n" + REPORT);
    EXPECT_TRUE(reported.empty());

    // An offset far behind the end: nothing to read there.
    z = two_entries();
    // With size 0, the start corrected for the missing bytes is end_pos itself, where the end
    // record stands and no central header.
    z.end.central_dir_offset = 1000000;
    z.end.central_dir_size = 0;
    c = enumerate(z.build());
    EXPECT_EQ(c.result, 51);
    EXPECT_EQ(c.err, missing_message(1000000 - end_pos));
}

TEST_F(Driver, CommentIsShownBeforeTheEntries)
{
    ZipBuilder z = two_entries();
    // The carriage return is expected to be dropped from the output, while the line feed stays.
    z.end.comment = "an archive\r\ncomment";
    Captured c = enumerate(z.build());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "[d.zip] comment:\nan archive\ncomment\n");
    EXPECT_EQ(reported, (std::vector<std::string>{"a", "b"}));

    // A comment cut short is a warning; the end record is still read.
    z.end.comment_length = 5000;
    // The record now promises 5000 comment bytes, but only 19 follow it.
    c = enumerate(z.build());
    EXPECT_EQ(c.err, "\ncaution:  zipfile comment truncated\n");
    EXPECT_EQ(c.result, 1);
}

TEST_F(Driver, LargeArchiveBehindTheLongestComment)
{
    // The directory lies blocks before the end record, which sits 65557
    // bytes from the end, behind 100 bytes of other data.
    ZipBuilder z;
    z.prefix = std::string(100, 'p');
    for (const char *n : {"one", "two", "three"})
        z.add_stored(n, std::string(10000, n[0]));
    std::string comment;
    // Each line carries its own position in the comment, so a block shown twice, skipped or out of
    // order would change the output compared below.
    while (comment.size() < 65535)
        comment += "line of the comment " + std::to_string(comment.size()) + "\n";
    // The loop overshoots, so the text is cut to 65535, the largest value the 16-bit comment
    // length can hold.
    comment.resize(65535);
    z.end.comment = comment;
    Captured c = enumerate(z.build());
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, extra_bytes_message(100));
    EXPECT_EQ(c.out, "[d.zip] comment:\n" + comment + "\n");
    EXPECT_EQ(reported, (std::vector<std::string>{"one", "two", "three"}));
}

// The driver run as KtUnzip runs it, with zflag set beforehand (it has no
// option letter, and every entry point clears it).
int drive_with_zflag()
{
    // No test expects -1, so a failed set-up cannot pass for a driver result.
    if (!begin_run("d.zip"))
        return -1;
    fnames[0] = const_cast<char *>("");
    // With vflag and the callback set, this run would report the entries if zflag did not stop it;
    // that is what gives the empty reported list its meaning.
    vflag = 1;
    zflag = 1;
    pEnumFilesCallBack = collect;
    return process_zipfile();
}

TEST_F(Driver, ZflagShowsOnlyTheComment)
{
    ZipBuilder z = two_entries();
    z.end.comment = "just this";
    write_file("d.zip", z.build());
    Captured c = capture(drive_with_zflag);
    EXPECT_EQ(c.result, 0);
    // The comment comes without the "[d.zip] comment:" heading that a normal run prints.
    EXPECT_EQ(c.out, "just this\n");
    EXPECT_TRUE(reported.empty());

    // Even a comment cut short gives 0: the comment was all that was wanted.
    z.end.comment_length = 100;
    write_file("d.zip", z.build());
    c = capture(drive_with_zflag);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "just this");
    EXPECT_EQ(c.err, "\ncaution:  zipfile comment truncated\n");
}

TEST_F(Driver, ArchiveThatCannotBeOpened)
{
    // The steps are driven by hand because KtUnzipEnumFiles returns 1001 for a name that does not
    // exist, before the driver could try to open it.
    Kt_Init_unzip();
    strcpy(zipfn, "gone.zip");
    ASSERT_EQ(setup_buffers(), 0);
    Captured c = capture([] { return process_zipfile(); });
    EXPECT_EQ(c.result, 9);
    EXPECT_EQ(c.err, "error:  can't open zipfile [ gone.zip ]\n");
}

TEST_F(Driver, SignaturesAreCompletedForTheHandlers)
{
    write_file("d.zip", two_entries().build());
    ASSERT_EQ(KtUnzipEnumFiles("d.zip", "", collect, 0), 0);
    // The reset leaves each signature as just "P", so these checks show that the run filled in the
    // rest. Building a std::string from the array also checks that the terminating zero follows
    // the fourth byte.
    EXPECT_EQ(std::string(local_hdr_sig), "PK\3\4");
    EXPECT_EQ(std::string(central_hdr_sig), "PK\1\2");
    EXPECT_EQ(std::string(end_central_sig), "PK\5\6");
    EXPECT_EQ(extra_bytes, 0);
}

}  // namespace
