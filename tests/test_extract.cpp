// test_extract.cpp -- the extraction driver: batches of 64, selection, the
// overwrite decision and its dialogue, local-header errors, the central
// directory's end, and the test summary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/entry.h"
#include "directory/fields.h"
#include "extract/extract.h"
#include "io/input.h"
#include "io/output.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/run_setup.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

std::string question(const std::string &name)
{
    return "replace " + name + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
}

void make_file(const std::string &path, const std::string &content, time_t mtime)
{
    write_file(path, content);
    struct utimbuf times = {mtime, mtime};
    utime(path.c_str(), &times);
}

std::string name_of(int i)
{
    char name[16];
    snprintf(name, sizeof name, "f%03d", i);
    return name;
}

// An archive of n stored entries f000, f001, ... holding their own names.
ZipBuilder numbered(int n)
{
    ZipBuilder z;
    for (int i = 0; i < n; ++i)
        z.add_stored(name_of(i), name_of(i));
    return z;
}

// The entry time of the decision tests, and file times on either side.
const uint16_t ENTRY_DATE = dos_date(2000, 1, 1);
const uint16_t ENTRY_TIME = dos_time(12, 0, 0);
const time_t OLDER = 631152000;   // 1990-01-01
const time_t NEWER = 1262304000;  // 2010-01-01

}  // namespace

// 150 entries make batches of 64, 64 and 22.  The file number runs across
// batches (a damaged local header names it), and the count admitted in the
// current batch is what a missing central signature reports.
TEST(ExtractBatches, HundredFiftyEntriesTestedInOrder)
{
    TempDir dir;
    ZipBuilder z = numbered(150);
    Captured c = run(z, "*", "t");
    EXPECT_EQ(c.result, 0);
    std::string expected;
    for (int i = 0; i < 150; ++i)
        expected += testing_line(name_of(i)) + " OK\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "");

    c = run(z, "*", "tq");
    EXPECT_EQ(c.out, "No errors detected in t.zip for the 150 files tested.\n");
}

TEST(ExtractBatches, FileNumbersRunAcrossBatches)
{
    TempDir dir;
    ZipBuilder z = numbered(150);
    z.members[63].local.signature = 0;   // last of the first batch
    z.members[64].local.signature = 0;   // first of the second
    z.members[149].local.signature = 0;  // the last one
    Captured c = run(z, "*", "");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, "file #63:  bad zipfile offset (can't find local header sig)\n"
                     "file #64:  bad zipfile offset (can't find local header sig)\n"
                     "file #149:  bad zipfile offset (can't find local header sig)\n");
    for (int i = 0; i < 150; ++i) {
        bool damaged = i == 63 || i == 64 || i == 149;
        EXPECT_EQ(read_file(name_of(i)), damaged ? "" : name_of(i)) << i;
    }
}

// Refused entries take no place in the batch and no file number.
TEST(ExtractBatches, RefusedEntriesDoNotCount)
{
    TempDir dir;
    ZipBuilder z = numbered(151);
    z.members[0].method(98);
    z.members[150].local.signature = 0;  // the 150th admitted entry
    Captured c = run(z, "*", "q");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, " skipping: f000                    compression method 98\n"
                     "file #149:  bad zipfile offset (can't find local header sig)\n");
    EXPECT_FALSE(exists("f000"));
    EXPECT_EQ(read_file("f149"), "f149");
}

TEST(ExtractBatches, CentralSignatureMissingInThirdBatch)
{
    TempDir dir;
    ZipBuilder z = numbered(150);
    z.members[140].central.signature = 0x02014b51;
    Captured c = run(z, "*", "");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, "error:  expected central file header signature not found (file #12).\n" +
                         REPORT + END_SIG_WARNING + REPORT);
    EXPECT_EQ(read_file("f139"), "f139");
    EXPECT_FALSE(exists("f140"));
}

// The entries admitted before the damage are still processed; no later
// batch follows.
TEST(ExtractCentral, SignatureMissingAfterTenAdmitted)
{
    TempDir dir;
    ZipBuilder z = numbered(20);
    z.members[10].central.signature = 0;
    Captured c = run(z, "*", "t");
    EXPECT_EQ(c.result, 3);
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += testing_line(name_of(i)) + " OK\n";
    EXPECT_EQ(c.out, expected);
    EXPECT_EQ(c.err, "error:  expected central file header signature not found (file #10).\n" +
                         REPORT + END_SIG_WARNING + REPORT);
}

TEST(ExtractCentral, NoEntriesMeansOnlyTheEndCheck)
{
    TempDir dir;
    ZipBuilder z = numbered(2);
    z.end.total_entries = 0;  // the central directory is there but not walked
    Captured c = run(z, "", "");
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, END_SIG_WARNING + REPORT);
    EXPECT_FALSE(exists("f000"));
}

TEST(ExtractCentral, MissingEndSignatureIsAWarning)
{
    TempDir dir;
    ZipBuilder z = numbered(3);
    z.end.total_entries = 2;  // the third central header stands where the end should
    Captured c = run(z, "*", "");
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, END_SIG_WARNING + REPORT);
    EXPECT_EQ(read_file("f001"), "f001");
    EXPECT_FALSE(exists("f002"));
}

// The walk reads names in the central directory to select, and writes under
// the local header's name.
// The pattern sees the central name; a local header that names another
// file is refused, and nothing is written under either name.
TEST(ExtractSelection, PatternSelectsAndAnotherLocalNameIsRefused)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a1", "one");
    z.add_stored("b1", "two");
    z.add_stored("a2", "three").local.name = "renamed";
    Captured c = run(z, "a*", "");
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(c.out, extracting("a1") + "\n");
    EXPECT_EQ(c.err, "a2:  the local header names another file (renamed): refused\n");
    EXPECT_EQ(read_file("a1"), "one");
    EXPECT_FALSE(exists("b1"));
    EXPECT_FALSE(exists("a2"));
    EXPECT_FALSE(exists("renamed"));

    c = run(z, "zz*", "");
    EXPECT_EQ(c.result, 1111);
    EXPECT_EQ(c.out + c.err, "");

    std::filesystem::remove("a1");
    c = run(z, "", "");  // the empty pattern selects nothing, and is no failure
    EXPECT_EQ(c.result, 0);
    EXPECT_FALSE(exists("a1"));
}

// An entry without a local extra field leaves none behind from the one
// before it.
TEST(ExtractSelection, LocalExtraFieldIsNotInherited)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a", "1").local.extra = std::string("\x99\x99\x00\x00", 4);
    z.add_stored("b", "2");
    Captured c = run(z, "*", "qq");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(extra_field, nullptr);
}

// Testing and extracting to standard output map no name, create no
// directory and ask nothing, whatever exists.
TEST(ExtractSelection, TestAndStdoutAskNothing)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("d/f.txt", "new").time(ENTRY_DATE, ENTRY_TIME);
    z.add_stored("g.txt", "gg").time(ENTRY_DATE, ENTRY_TIME);
    make_file("g.txt", "old", OLDER);
    Captured c = run(z, "*", "tqq");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out + c.err, "");
    c = run(z, "*", "cqq");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "newgg");
    EXPECT_EQ(c.err, "");
    EXPECT_FALSE(exists("d"));
    EXPECT_EQ(read_file("g.txt"), "old");
}

TEST(ExtractSelection, FreshenSkipsMissingFilesAndTheirDirectories)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("d/f.txt", "new");
    z.add_stored("g.txt", "new");
    Captured c = run(z, "*", "f");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_FALSE(exists("d"));
    EXPECT_FALSE(exists("g.txt"));

    c = run(z, "*", "u");  // update alone extracts what is missing
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(read_file("d/f.txt"), "new");
    EXPECT_EQ(read_file("g.txt"), "new");
}

// The decision for one entry f.txt (2000-01-01) against a missing, older
// (1990) or newer (2010) file, with the options and the typed answers.
struct DecisionRow {
    const char *name;
    const char *options;
    int existing;  // -1 none, 0 older, 1 newer
    const char *input;
    std::string err;
    bool replaced;
};

class ExtractDecision : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(ExtractDecision, Row)
{
    const DecisionRow &row = GetParam();
    TempDir dir;
    ZipBuilder z;
    z.add_stored("f.txt", "new").time(ENTRY_DATE, ENTRY_TIME);
    if (row.existing >= 0)
        make_file("f.txt", "old", row.existing ? NEWER : OLDER);
    Captured c = run(z, "*", row.options, row.input);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, row.err);
    EXPECT_EQ(c.out, row.replaced ? extracting("f.txt") + "\n" : "");
    std::string expected = row.replaced ? "new" : row.existing >= 0 ? "old" : "";
    EXPECT_EQ(read_file("f.txt"), expected);
}

const std::string Q = question("f.txt");

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractDecision,
    ::testing::Values(
        DecisionRow{"missing_extracted", "", -1, "", "", true},
        DecisionRow{"missing_freshen_skips", "f", -1, "", "", false},
        DecisionRow{"missing_update_extracts", "u", -1, "", "", true},
        DecisionRow{"older_asks_y", "", 0, "y\n", Q, true},
        DecisionRow{"older_asks_Y", "", 0, "Y\n", Q, true},
        DecisionRow{"older_asks_n", "", 0, "n\n", Q, false},
        DecisionRow{"older_never_skips", "n", 0, "", "", false},
        DecisionRow{"older_never_wins_over_overwrite", "no", 0, "", "", false},
        DecisionRow{"older_overwrite_replaces", "o", 0, "", "", true},
        DecisionRow{"older_update_asks", "u", 0, "y\n", Q, true},
        DecisionRow{"older_freshen_asks", "f", 0, "y\n", Q, true},
        DecisionRow{"older_update_overwrite_replaces", "uo", 0, "", "", true},
        DecisionRow{"newer_asks_y", "", 1, "y\n", Q, true},
        DecisionRow{"newer_never_skips", "n", 1, "", "", false},
        DecisionRow{"newer_update_skips", "u", 1, "", "", false},
        DecisionRow{"newer_update_skips_despite_overwrite", "uo", 1, "", "", false},
        DecisionRow{"newer_overwrite_replaces", "o", 1, "", "", true},
        DecisionRow{"answer_N_skips", "", 1, "N\n", Q, false},
        DecisionRow{"answer_A_replaces", "", 1, "A\n", Q, true},
        DecisionRow{"answer_a_is_bad", "", 1, "a\ny\n",
                    Q + "error:  invalid response [a]\n" + Q, true},
        DecisionRow{"answer_empty_line_is_bad", "", 1, "\nn\n",
                    Q + "error:  invalid response [\n]\n" + Q, false},
        DecisionRow{"end_of_input_skips", "", 1, "", Q, false},
        DecisionRow{"end_of_input_after_bad_answer_skips", "", 1, "x\n",
                    Q + "error:  invalid response [x]\n" + Q, false},
        DecisionRow{"rename_then_end_of_input_skips", "", 1, "r\n", Q + "new name: ", false}),
    [](const ::testing::TestParamInfo<DecisionRow> &info) { return std::string(info.param.name); });

// N and A change the flags for the later entries of the call.
TEST(ExtractDialogue, NoneAndAllHoldForLaterEntries)
{
    TempDir dir;
    ZipBuilder z;
    for (const char *name : {"a", "b", "c"}) {
        z.add_stored(name, "new").time(ENTRY_DATE, ENTRY_TIME);
        make_file(name, "old", NEWER);
    }
    Captured c = run(z, "*", "", "n\nN\n");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, question("a") + question("b"));
    EXPECT_EQ(read_file("a") + read_file("b") + read_file("c"), "oldoldold");

    c = run(z, "*", "", "y\nA\n");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, question("a") + question("b"));
    EXPECT_EQ(read_file("a") + read_file("b") + read_file("c"), "newnewnew");
}

// A typed name is mapped and decided afresh; freshen and update no longer
// hold it back, and its directories are created.
struct RenameRow {
    const char *name;
    const char *options;
    const char *input;
    bool g_exists;  // g.txt exists, newer than the entry
    std::string err;
    const char *written;  // the path that receives "new"
};

class ExtractRename : public ::testing::TestWithParam<RenameRow> {};

TEST_P(ExtractRename, Row)
{
    const RenameRow &row = GetParam();
    TempDir dir;
    ZipBuilder z;
    z.add_stored("f.txt", "new").time(ENTRY_DATE, ENTRY_TIME);
    make_file("f.txt", "old", OLDER);
    if (row.g_exists)
        make_file("g.txt", "old", NEWER);
    Captured c = run(z, "*", row.options, row.input);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, row.err);
    EXPECT_EQ(c.out, extracting(row.written) + "\n");
    EXPECT_EQ(read_file(row.written), "new");
    EXPECT_EQ(read_file("f.txt"), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractRename,
    ::testing::Values(
        RenameRow{"new_name", "", "r\ng.txt\n", false, Q + "new name: ", "g.txt"},
        RenameRow{"empty_name_asked_again", "", "R\n\ng.txt\n", false,
                  Q + "new name: new name: ", "g.txt"},
        RenameRow{"existing_name_asked_again", "", "r\ng.txt\ny\n", true,
                  Q + "new name: " + question("g.txt"), "g.txt"},
        RenameRow{"update_does_not_skip_a_typed_name", "u", "r\ng.txt\ny\n", true,
                  Q + "new name: " + question("g.txt"), "g.txt"},
        RenameRow{"freshen_creates_a_typed_path", "f", "r\nsub/g.txt\n", false,
                  Q + "new name: ", "sub/g.txt"}),
    [](const ::testing::TestParamInfo<RenameRow> &info) { return std::string(info.param.name); });

// Local headers that cannot be read end their member only.
struct LocalRow {
    const char *name;
    void (*damage)(ZipBuilder &z, size_t size);  // size: of the sound archive
    std::string err;
    int result;
};

class ExtractLocal : public ::testing::TestWithParam<LocalRow> {};

TEST_P(ExtractLocal, Row)
{
    const LocalRow &row = GetParam();
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a", "first");
    z.add_stored("b", "second");
    z.end.comment = "PK\3\4";  // a local signature with nothing behind it
    row.damage(z, z.build().size());
    Captured c = run(z, "*", "q");
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(c.err, row.err);
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(read_file("b"), "second");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractLocal,
    ::testing::Values(
        LocalRow{"wrong_signature",
                 [](ZipBuilder &z, size_t) { z.members[0].local.signature = 0x04034b55; },
                 "file #0:  bad zipfile offset (can't find local header sig)\n", 3},
        LocalRow{"offset_far_past_the_end",
                 [](ZipBuilder &z, size_t) { z.members[0].central.local_header_offset = 1 << 20; },
                 "file #0:  bad zipfile offset (lseek)\n", 3},
        LocalRow{"offset_at_the_end",
                 [](ZipBuilder &z, size_t size) {
                     z.members[0].central.local_header_offset = (uint32_t)size;
                 },
                 "file #0:  bad zipfile offset (EOF)\n", 3},
        // Offsets are unsigned: this one lies 4 GiB on, beyond the file.
        LocalRow{"offset_of_all_but_4_GiB",
                 [](ZipBuilder &z, size_t) {
                     z.members[0].central.local_header_offset = 0xFFFFFFF0u;
                 },
                 "file #0:  bad zipfile offset (lseek)\n", 3},
        // With bytes in front of the archive, the position passes the int
        // range: no such place in the file.
        LocalRow{"offset_beyond_int_range",
                 [](ZipBuilder &z, size_t) {
                     z.prefix = "0123456789";
                     z.members[0].central.local_header_offset = 0x7FFFFFFFu;
                 },
                 extra_bytes_message(10) + "file #0:  bad zipfile offset (lseek)\n",
                 3},
        LocalRow{"header_cut_short",
                 [](ZipBuilder &z, size_t size) {
                     z.members[0].central.local_header_offset = (uint32_t)size - 4;
                 },
                 "\nfile #0:  bad local header\n", 51}),
    [](const ::testing::TestParamInfo<LocalRow> &info) { return std::string(info.param.name); });

// The summary of a test run at quietness 1, and the refusals of admission
// counted as skipped.
struct SummaryRow {
    const char *name;
    const char *options;
    void (*fill)(ZipBuilder &z);
    const char *pattern;
    std::string out;
    int result;
};

class ExtractSummary : public ::testing::TestWithParam<SummaryRow> {};

TEST_P(ExtractSummary, Row)
{
    const SummaryRow &row = GetParam();
    TempDir dir;
    ZipBuilder z;
    row.fill(z);
    Captured c = run(z, row.pattern, row.options);
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(c.out, row.out);
}

void two_good(ZipBuilder &z)
{
    z.add_stored("a", "1");
    z.add_stored("b", "2");
}
void one_good(ZipBuilder &z) { z.add_stored("a", "1"); }
void good_and_refused(ZipBuilder &z)
{
    z.add_stored("a", "1");
    z.add_stored("secret", "2").flags(1);
    z.add_stored("nine", "3").method(98);
}
void refused_only(ZipBuilder &z) { z.add_stored("nine", "3").method(98); }
void bad_crc(ZipBuilder &z)
{
    z.add_stored("a", "1");
    z.add_stored("b", "2").crc(0x12345678);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractSummary,
    ::testing::Values(
        SummaryRow{"files_tested", "tq", two_good, "*",
                   "No errors detected in t.zip for the 2 files tested.\n", 0},
        SummaryRow{"one_file_tested", "tq", one_good, "*",
                   "No errors detected in t.zip for the 1 file tested.\n", 0},
        SummaryRow{"skipped_entries_reported", "tq", good_and_refused, "*",
                   "No errors detected in t.zip for the 1 file tested.\n"
                   "2 files skipped because of unsupported compression or encoding.\n",
                   1},
        SummaryRow{"all_refused", "tq", refused_only, "*",
                   "Caution:  zero files tested in t.zip.\n"
                   "1 file skipped because of unsupported compression or encoding.\n",
                   1},
        SummaryRow{"nothing_matched", "tq", two_good, "x*",
                   "Caution:  zero files tested in t.zip.\n", 1111},
        SummaryRow{"error_detected", "tq", bad_crc, "*",
                   "b                     :  Bad CRC 1ad5be0d  (should be 12345678)\n"
                   "At least one error was detected in t.zip.\n",
                   103},
        SummaryRow{"quiet_0_no_summary", "t", one_good, "*", testing_line("a") + " OK\n",
                   0},
        SummaryRow{"quiet_2_no_summary", "tqq", good_and_refused, "*", "", 1},
        SummaryRow{"extracting_no_summary", "qqo", good_and_refused, "*", "", 1}),
    [](const ::testing::TestParamInfo<SummaryRow> &info) { return std::string(info.param.name); });

// Admission's refusals, all counted as skipped and never visited: methods
// without a decoder (7 and above 8), and encryption.
TEST(ExtractAdmission, RefusalsAreSkippedWithTheirMessages)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("m7", "7").method(7);
    z.add_stored("m9", "9").method(98);
    z.add_stored("ok", "fine");
    z.add_stored("enc", "x").flags(1);
    Captured c = run(z, "*", "tq");
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, " skipping: m7                      compression method 7\n"
                     " skipping: m9                      compression method 98\n"
                     " skipping: enc                     encrypted (not supported)\n");
    EXPECT_EQ(c.out, "No errors detected in t.zip for the 1 file tested.\n"
                     "3 files skipped because of unsupported compression or encoding.\n");

    c = run(z, "*", "qq");
    EXPECT_EQ(c.result, 1);
    EXPECT_FALSE(exists("m7"));
    EXPECT_FALSE(exists("m9"));
    EXPECT_EQ(read_file("ok"), "fine");
}

// Every entry a candidate: the summary without a count.  No option letter
// sets process_all_files, so the run state is set up here as the entry
// point would.
TEST(ExtractSummaryAllFiles, NoCountWhenAllFilesAreCandidates)
{
    TempDir dir;
    ZipBuilder z;
    two_good(z);
    z.write("t.zip");
    Captured c = capture([&] {
        if (!begin_run("t.zip"))
            return -1;
        tflag = 1;
        quietflg = 1;
        process_all_files = 1;
        matched = 1;
        return process_zipfile();
    });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out, "No errors detected in t.zip.\n");
}

// The positions of all local headers are known before the first batch, so
// an entry that names the local header of an entry in an earlier batch, or
// of one the pattern did not select, is refused all the same; the refusal
// does not end the walk.
TEST(ExtractOverlap, NoticedAcrossBatchesAndWhateverThePattern)
{
    TempDir dir;
    ZipBuilder z = numbered(100);
    Member &copy = z.add_stored("copy", "f003");
    copy.write_local = false;
    copy.central.local_header_offset = 3 * (30 + 4 + 4);  // f003's local header
    const std::string refused = "f003:  overlapping entry refused (shares another entry's local header)\n";

    Captured c = run(z, "*", "qq");
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, refused);
    EXPECT_EQ(read_file("f003"), "f003");
    EXPECT_EQ(read_file("f099"), "f099");

    std::filesystem::remove("f003");
    c = run(z, "copy", "tqq");  // f003 itself is not selected
    EXPECT_EQ(c.result, 3);
    EXPECT_EQ(c.err, refused);
    EXPECT_FALSE(exists("f003"));
}
