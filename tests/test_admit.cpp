// test_admit.cpp -- admission of central-directory entries: the version,
// method and encryption refusals with their messages, the VAX/VMS question,
// and the modes recorded for each host system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "api/entry.h"
#include "directory/headers.h"
#include "extract/admit.h"
#include "extract/methods.h"
#include "support/capture.h"

using kt_test::capture;

namespace {

// A sound central header for "a.txt": version 2.0, stored, made on Unix.
struct Admit : ::testing::Test {
    // Runs before each test but not between the rows of a table, so what one row puts into these
    // globals stays until a later row overwrites it.
    void SetUp() override
    {
        // Zeroing first gives the fields not named below a known value: format byte 0, no flags,
        // no internal attributes.
        memset(&crec, 0, sizeof crec);
        crec.version_needed[0] = 20;
        crec.compression_method = 0;
        crec.crc32 = 0xCAFEBABEu;
        crec.compressed_size = 1234;
        crec.uncompressed_size = 5678;
        // The Unix mode sits in the high 16 bits; the low byte, where MS-DOS attributes go, stays
        // 0.
        crec.external_attributes = 0100644u << 16;
        crec.local_header_offset = 4321;
        tflag = force_flag = 0;
        // Points back to the first record, since a test may leave pInfo elsewhere. Only that one
        // record is cleared.
        pInfo = info;
        memset(pInfo, 0, sizeof *pInfo);
        // Must follow the memset, which would wipe it. Admission takes the host from this record,
        // so tests change it here and not in crec.
        pInfo->host_system = HOST_UNIX;
        strcpy(filename, "a.txt");
    }
};

// Runs admission on the globals as they stand, with input as the answer to any question. With the
// default empty input a question meets end of input, which counts as a refusal, so an unexpected
// prompt shows up in both the result and the error text.
kt_test::Captured admit(const std::string &input = "")
{
    return capture([] { return collect_member_info(); }, input);
}

// Follows each header field into the record, with one flag bit and one internal attribute bit set
// so that has_descriptor and text_file must come out as 1.
TEST_F(Admit, SoundEntryIsRecorded)
{
    crec.general_flags = FLAG_DESCRIPTOR;
    crec.internal_attributes = 1;
    auto c = admit();
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(pInfo->file_mode, 0100644);
    // Not taken from the header, whose low attribute byte is 0 here: a Unix entry gets the fixed
    // value 0x20.
    EXPECT_EQ(pInfo->dos_attributes, 0x20u);
    EXPECT_EQ(pInfo->header_offset, 4321);
    EXPECT_EQ(pInfo->compressed_size, 1234u);
    EXPECT_EQ(pInfo->uncompressed_size, 5678u);
    EXPECT_EQ(pInfo->expected_crc, 0xCAFEBABEu);
    EXPECT_EQ(pInfo->encrypted, 0u);
    EXPECT_EQ(pInfo->has_descriptor, 1u);
    EXPECT_EQ(pInfo->text_file, 1u);
}

// One header and its expected outcome: result 0 with an empty message means admitted, 1 means
// refused with exactly this text.
struct RefusalRow {
    const char *name;
    uint8_t version;      // version_needed[0]
    uint8_t format;       // version_needed[1]
    uint16_t method;
    uint16_t flags;
    int force;            // force_flag
    int result;
    std::string message;  // on standard error
};

// The version this build reads (4.5, or up to 6.3 with the libraries of
// the later methods), and the version message for one above it.
const std::string can_do =
    "v" + std::to_string(VERSION_READ / 10) + "." + std::to_string(VERSION_READ % 10);
// Derived from the build's own limit so the table holds for either build: with VERSION_READ 45,
// can_do is "v4.5", above is 46 and above_text "v4.6".
const uint8_t above = VERSION_READ + 1;
const std::string above_text =
    "v" + std::to_string(above / 10) + "." + std::to_string(above % 10);

// Rows with two faults pin the order of the checks: version first, then method, then encryption.
// Method 98 with the encryption flag therefore reports the method. Format byte 2 selects the VMS
// limit, 4.2, even though the host stays Unix.
TEST_F(Admit, RefusalsAndTheirMessages)
{
    const RefusalRow rows[] = {
        {"version 2.0 admitted", 20, 0, 0, 0, 0, 0, ""},
        {"version 2.1 admitted", 21, 0, 0, 0, 0, 0, ""},
        {"version 4.5 (ZIP64) admitted", 45, 0, 8, 0, 0, 0, ""},
        {"version the build reads admitted", VERSION_READ, 0, 8, 0, 0, 0, ""},
        {"version above the build's needs PK", above, 0, 0, 0, 0, 1,
         " skipping: a.txt                   need PK compat. " + above_text + " (can do " +
             can_do + ")\n"},
        {"VMS 4.3 refused without a question", 43, 2, 0, 0, 0, 1,
         " skipping: a.txt                   need VMS compat. v4.3 (can do v4.2)\n"},
        {"version before method", above, 0, 98, 1, 0, 1,
         " skipping: a.txt                   need PK compat. " + above_text + " (can do " +
             can_do + ")\n"},
        {"imploded admitted", 20, 0, 6, 0, 0, 0, ""},
        {"deflated admitted", 20, 0, 8, 0, 0, 0, ""},
        {"shrunk admitted", 20, 0, 1, 0, 0, 0, ""},
        {"reduced, factor 1, admitted", 20, 0, 2, 0, 0, 0, ""},
        {"reduced, factor 4, admitted", 10, 0, 5, 0, 0, 0, ""},
        {"encrypted shrunk", 20, 0, 1, FLAG_ENCRYPTED, 0, 1,
         " skipping: a.txt                   encrypted (not supported)\n"},
        {"method 7", 20, 0, 7, 0, 0, 1,
         " skipping: a.txt                   compression method 7\n"},
        {"method 98 (PPMd)", 20, 0, 98, 0, 0, 1,
         " skipping: a.txt                   compression method 98\n"},
        {"encrypted", 20, 0, 8, FLAG_ENCRYPTED, 0, 1,
         " skipping: a.txt                   encrypted (not supported)\n"},
        {"encrypted even when forced", 20, 0, 0, FLAG_ENCRYPTED, 1, 1,
         " skipping: a.txt                   encrypted (not supported)\n"},
        {"encrypted method 98 names the method", 20, 0, 98, FLAG_ENCRYPTED, 0, 1,
         " skipping: a.txt                   compression method 98\n"},
    };
    // Each row sets all five inputs again, so none leaks into the next row.
    for (const auto &r : rows) {
        crec.version_needed[0] = r.version;
        crec.version_needed[1] = r.format;
        crec.compression_method = r.method;
        crec.general_flags = r.flags;
        force_flag = r.force;
        auto c = admit();
        EXPECT_EQ(c.result, r.result) << r.name;
        EXPECT_EQ(c.err, r.message) << r.name;
        EXPECT_EQ(c.out, "") << r.name;
        // The later passes' fields are recorded whatever the outcome.
        EXPECT_EQ(pInfo->expected_crc, 0xCAFEBABEu) << r.name;
        // Holds for refused entries too, and must go back to 0 when an unencrypted row follows an
        // encrypted one.
        EXPECT_EQ(pInfo->encrypted, (r.flags & FLAG_ENCRYPTED) ? 1u : 0u) << r.name;
    }
}

// The short name in the table above is padded to a column; one longer than the column is printed
// whole, followed by just the two separating spaces. Method 98 serves only to provoke a message.
TEST_F(Admit, LongNamesAreNotPadded)
{
    strcpy(filename, "a/rather/long/name/of/an/entry.txt");
    crec.compression_method = 98;
    auto c = admit();
    EXPECT_EQ(c.err, " skipping: a/rather/long/name/of/an/entry.txt  compression method 98\n");
}

TEST_F(Admit, VmsFormatAsks)
{
    const struct {
        const char *name;
        const char *answer;
        int result;
    } rows[] = {
        {"y", "y\n", 0},
        {"Y", "Y\n", 0},
        {"yes", "yes\n", 0},
        {"n", "n\n", 1},
        {"empty line", "\n", 1},
        {"end of input", "", 1},
    };
    crec.version_needed[0] = 42;
    crec.version_needed[1] = 2;
    // The end-of-input row depends most on the planted "y": nothing is read that could replace it,
    // yet the entry must be refused.
    for (const auto &r : rows) {
        strcpy(answerbuf, "y");  // an earlier answer must not decide
        auto c = admit(r.answer);
        EXPECT_EQ(c.result, r.result) << r.name;
        EXPECT_EQ(c.err, "\na.txt:  stored in VMS format.  Extract anyway? (y/n) ") << r.name;
    }
}

TEST_F(Admit, VmsFormatWithoutQuestionWhenTestingOrForced)
{
    crec.version_needed[0] = 42;
    crec.version_needed[1] = 2;
    // Exactly one of the two flags is set in each pass, which shows that either alone suppresses
    // the question.
    for (int testing : {0, 1}) {
        tflag = testing;
        force_flag = !testing;
        auto c = admit();
        EXPECT_EQ(c.result, 0) << "testing " << testing;
        EXPECT_EQ(c.err, "") << "testing " << testing;
    }
}

// Three rules are covered. Unix and VMS keep the stored high 16 bits, untouched by the mask.
// MS-DOS, HPFS and Macintosh derive the mode from the read-only bit 0x01 and apply the mask: 0x20
// is writable, so 0666 under 022 gives 0644 and under 077 gives 0600. The remaining hosts get 0666
// whatever the mask or attributes.
TEST_F(Admit, ModeByHostSystem)
{
    const struct {
        const char *name;
        int host;
        uint32_t external;
        mode_t mask;
        int file_mode;
    } rows[] = {
        {"Unix executable", HOST_UNIX, 0100755u << 16, 022, 0100755},
        {"Unix link keeps its type", HOST_UNIX, 0120777u << 16, 022, 0120777},
        {"Unix set-user-ID recorded as stored", HOST_UNIX, 0104755u << 16, 022, 0104755},
        {"VAX/VMS like Unix", HOST_VMS, 0100640u << 16, 077, 0100640},
        {"MS-DOS read-only", HOST_FAT, 0x21, 022, 0444},
        {"MS-DOS writable", HOST_FAT, 0x20, 022, 0644},
        {"MS-DOS writable under 077", HOST_FAT, 0x20, 077, 0600},
        {"OS/2 HPFS like MS-DOS", HOST_HPFS, 0x01, 0, 0444},
        {"Macintosh read-only", HOST_MAC, 0x01, 022, 0444},
        {"Macintosh writable", HOST_MAC, 0x00, 022, 0644},
        {"VM/CMS whatever the mask", HOST_VM_CMS, 0x01, 077, 0666},
        {"CP/M", HOST_CPM, 0, 022, 0666},
        {"other", HOST_OTHER, 0xFFFF0000u, 022, 0666},
    };
    for (const auto &r : rows) {
        pInfo->host_system = r.host;
        crec.external_attributes = r.external;
        // umask can only be read by setting it, so the old value is kept here to be put back after
        // the call.
        mode_t old = umask(r.mask);
        Kt_Init_extract();  // the mask is read once per call
        auto c = admit();
        // Restores the test process's mask and, in the same call, returns the one admission left
        // behind, which must still be the row's.
        mode_t after = umask(old);
        EXPECT_EQ(c.result, 0) << r.name;
        EXPECT_EQ(pInfo->file_mode, r.file_mode) << r.name;
        EXPECT_EQ(after, r.mask) << r.name << ": the mask is restored";
        // Only these hosts have their external attributes recorded as they are; the others get
        // 0x20, even with 0xFFFF0000 in the header.
        const bool dos = r.host == HOST_FAT || r.host == HOST_HPFS || r.host == HOST_MAC;
        EXPECT_EQ(pInfo->dos_attributes, dos ? r.external : 0x20u) << r.name;
    }
}

// Moves pInfo to another record and uses an offset unlike the fixture's 4321. The first record,
// cleared by SetUp, must keep its 0, which shows that nothing is written through a fixed index.
TEST_F(Admit, FillsTheRecordPInfoDesignates)
{
    pInfo = &info[5];
    crec.local_header_offset = 99;
    EXPECT_EQ(admit().result, 0);
    EXPECT_EQ(info[5].header_offset, 99);
    EXPECT_EQ(info[0].header_offset, 0);
}

}  // namespace
