// test_headers.cpp -- the fixed records: little-endian field readers, the
// end record with the archive comment, central headers with host systems
// and case folding, local headers with data descriptors, and records cut
// short by the end of the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "api/entry.h"
#include "directory/headers.h"
#include "extract/admit.h"
#include "io/input.h"
#include "support/archive_input.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// Adds nothing to ArchiveInputTest but a suite name. The field reader test below uses plain TEST
// instead, because makeword and makelong work on a byte array and need no open input.
struct Headers : ArchiveInputTest {};

TEST(FieldReaders, LittleEndianWhateverTheBytes)
{
    // The bytes 0xFF and 0x80 have their top bit set, so a reader that sign-extended a byte would
    // spoil the result. At b + 2 the low byte comes first: 0xFF + (0x80 << 8) = 0x80FF. The read
    // at b + 1 starts one byte further on, so for one of the two makelong calls the address is not
    // a multiple of four.
    const uint8_t b[] = {0x34, 0x12, 0xFF, 0x80, 0x01};
    EXPECT_EQ(makeword(b), 0x1234);
    EXPECT_EQ(makeword(b + 2), 0x80FF);
    EXPECT_EQ(makelong(b), 0x80FF1234u);
    EXPECT_EQ(makelong(b + 1), 0x0180FF12u);
}

TEST_F(Headers, EndRecordFieldsAreDecoded)
{
    // The record is 4 + 4 * 2 + 2 * 4 + 2 = 22 bytes long. Each field gets a different value, so
    // that two swapped fields would show up.
    std::string rec = std::string("PK\5\6", 4) + le(1, 2) + le(2, 2) + le(3, 2) + le(0xFFFE, 2) +
                      le(0x89ABCDEF, 4) + le(0x12345678, 4) + le(0, 2);
    // The end record is read from its signature on, hence position 0. The central and local header
    // tests open their input 4 bytes further, just behind the signature.
    open_at(rec, 0);
    Captured c = capture([] { return process_end_central_dir(); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(ecrec.disk_number, 1);
    EXPECT_EQ(ecrec.central_dir_disk, 2);
    EXPECT_EQ(ecrec.entries_on_disk, 3);
    EXPECT_EQ(ecrec.total_entries, 0xFFFE);
    // 0x89ABCDEF is above INT32_MAX, so the expected value is negative: the bits are kept as they
    // are, unlike crec.local_header_offset below, which is cut to INT32_MAX.
    EXPECT_EQ(ecrec.central_dir_size, static_cast<int32_t>(0x89ABCDEF));  // signed field
    EXPECT_EQ(ecrec.central_dir_offset, 0x12345678);
    EXPECT_EQ(ecrec.comment_length, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
}

TEST_F(Headers, ArchiveCommentByQuietnessAndZflag)
{
    struct {
        const char *what;
        std::string comment;
        int quiet;
        int z;
        std::string out;
        bool comment_read;  // the input stands behind the comment afterwards
    } rows[] = {
        {"no comment", "", 0, 0, "", false},
        {"no comment, zflag", "", 0, 1, "", false},
        {"comment shown with its heading", "hello", 0, 0, "[a.zip] comment:\nhello\n", true},
        {"zflag: no heading", "hello", 0, 1, "hello\n", true},
        {"quiet 1: neither shown nor read", "hello", 1, 0, "", false},
        {"quiet 2, zflag: neither shown nor read", "hello", 2, 1, "", false},
    };
    for (const auto &r : rows) {
        // Without members the archive is the end record alone, so the record starts at offset 0.
        ZipBuilder z;
        z.end.comment = r.comment;
        std::string bytes = z.build();
        open_at(bytes, 0);
        quietflg = r.quiet;
        zflag = r.z;
        Captured c = capture([] { return process_end_central_dir(); });
        EXPECT_EQ(c.result, 0) << r.what;
        EXPECT_EQ(c.out, r.out) << r.what;
        EXPECT_EQ(c.err, "") << r.what;
        // 22 is the end of the fixed record, where the comment would begin. With "hello" read as
        // well, the input stands at 22 + 5 = 27, the size of the file.
        EXPECT_EQ(position(), r.comment_read ? static_cast<int>(bytes.size()) : 22) << r.what;
    }
}

TEST_F(Headers, CommentCutShortByTheEndOfTheFile)
{
    ZipBuilder z;
    z.end.comment = "short";
    // The record declares 40 bytes of comment but 5 follow. The result is the warning 1, not the
    // 51 given when no record is there, and the part that was present is still shown, without a
    // closing newline.
    z.end.comment_length = 40;
    open_at(z.build(), 0);
    Captured c = capture([] { return process_end_central_dir(); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.out, "[a.zip] comment:\nshort");
    EXPECT_EQ(c.err, "\ncaution:  zipfile comment truncated\n");
}

TEST_F(Headers, RecordsAtTheEndOfTheFile)
{
    // Nothing left: 51.  Part of a record left: taken, the rest zero.
    std::string rec = std::string("PK\5\6", 4) + le(0, 2) + le(0, 2) + le(7, 2) + le(7, 2);
    // Opening at the file's size leaves no byte to read, which each of the three record readers
    // must report as 51.
    open_at(rec, static_cast<int>(rec.size()));
    EXPECT_EQ(process_end_central_dir(), 51);
    EXPECT_EQ(process_cdir_file_hdr(), 51);
    EXPECT_EQ(process_local_file_hdr(), 51);

    // The 99s are leftovers to be overwritten. The 12 bytes of rec end after total_entries, so the
    // three fields checked for zero below are zero because the reader cleared them, not because
    // they started that way.
    ecrec.central_dir_size = ecrec.central_dir_offset = 99;
    ecrec.comment_length = 99;
    open_at(rec, 0);
    EXPECT_EQ(process_end_central_dir(), 0);
    EXPECT_EQ(ecrec.total_entries, 7);
    EXPECT_EQ(ecrec.central_dir_size, 0);
    EXPECT_EQ(ecrec.central_dir_offset, 0);
    EXPECT_EQ(ecrec.comment_length, 0);

    crec.local_header_offset = 99;
    open_at(std::string("\x14\x03\x14\x00", 4), 0);  // 4 of the 42 bytes
    EXPECT_EQ(process_cdir_file_hdr(), 0);
    EXPECT_EQ(crec.version_made_by[1], 3);
    EXPECT_EQ(crec.filename_length, 0);
    EXPECT_EQ(crec.local_header_offset, 0);
}

TEST_F(Headers, CentralHeaderFieldsAndHostSystems)
{
    struct {
        uint8_t host;       // version_made_by[1] as stored
        int host_system;    // as recorded
        bool fold_case;
    } rows[] = {
        {0, 0, true}, {2, 2, false}, {3, 3, false}, {4, 4, true}, {6, 6, false},
        {7, 7, false}, {9, 9, true}, {10, 10, false}, {11, 10, false}, {255, 10, false},
    };
    for (const auto &r : rows) {
        ZipBuilder z;
        Member &m = z.add_stored("n.txt", "data");
        m.made_by(23, r.host).needed(20, 2).flags(0x0809);
        // The data is stored, yet method 8 does no harm: the test decodes the header and never
        // unpacks the member.
        m.central.compression_method = 8;
        m.central.last_mod_time = 0x1234;
        m.central.last_mod_date = 0x5678;
        m.central.comment = "cc";
        m.central.disk_number_start = 5;
        m.central.internal_attributes = 1;
        m.central.external_attributes = 0x81ED0020;
        m.central.local_header_offset = 0xFFFFFFF0;
        std::string bytes = z.build();
        size_t cd = bytes.find(std::string("PK\1\2", 4));  // the central header
        open_at(bytes, static_cast<int>(cd + 4));
        // Starts from the opposite of the expected value, so the check passes only if reading the
        // header sets the flag, whether to true or to false.
        mi.fold_case = !r.fold_case;
        ASSERT_EQ(process_cdir_file_hdr(), 0);
        EXPECT_EQ(mi.host_system, r.host_system) << int(r.host);
        EXPECT_EQ(bool(mi.fold_case), r.fold_case) << int(r.host);
        // The header ends 46 bytes after its signature began. The 5-byte name and the 2-byte
        // comment are still unread, and whoever reads them next relies on this position.
        EXPECT_EQ(position(), static_cast<int>(cd + 46));
        EXPECT_EQ(crec.version_made_by[0], 23);
        EXPECT_EQ(crec.version_made_by[1], r.host);
        EXPECT_EQ(crec.version_needed[0], 20);
        EXPECT_EQ(crec.version_needed[1], 2);
        EXPECT_EQ(crec.general_flags, 0x0809);
        EXPECT_EQ(crec.compression_method, 8);
        EXPECT_EQ(crec.last_mod_time, 0x1234);
        EXPECT_EQ(crec.last_mod_date, 0x5678);
        EXPECT_EQ(crec.crc32, crc32_of("data"));
        EXPECT_EQ(crec.compressed_size, 4);
        EXPECT_EQ(crec.uncompressed_size, 4);
        EXPECT_EQ(crec.filename_length, 5);
        EXPECT_EQ(crec.extra_field_length, 0);
        EXPECT_EQ(crec.file_comment_length, 2);
        EXPECT_EQ(crec.disk_number_start, 5);
        EXPECT_EQ(crec.internal_attributes, 1);
        EXPECT_EQ(crec.external_attributes, 0x81ED0020u);
        // The format's fields are unsigned: crec holds what does not fit
        // its signed field cut, crec64 the value.
        EXPECT_EQ(crec.local_header_offset, INT32_MAX);
        EXPECT_EQ(crec64.local_header_offset, 0xFFFFFFF0u);
        EXPECT_EQ(crec64.compressed_size, 4u);
    }
}

TEST_F(Headers, LocalHeaderSetsTheMembersSizes)
{
    ZipBuilder z;
    Member &m = z.add_stored("a", "0123456789");
    m.local.uncompressed_size = 12;  // differs from the central value on purpose
    std::string bytes = z.build();
    open_at(bytes, 4);
    ASSERT_EQ(process_local_file_hdr(), 0);
    // Both sizes come from the local header: ucsize is 12 as set there, although the central
    // directory says 10.
    EXPECT_EQ(csize, 10);
    EXPECT_EQ(ucsize, 12);
    EXPECT_EQ(lrec.crc32, crc32_of("0123456789"));
    EXPECT_EQ(lrec.filename_length, 1);
    EXPECT_EQ(lrec.version_needed[0], 20);
    // 4 signature bytes and 26 of fixed fields: the input now stands at the member's name.
    EXPECT_EQ(position(), 30);
}

TEST_F(Headers, DataDescriptorTakesCrcAndSizeFromTheCentralDirectory)
{
    ZipBuilder z;
    Member &m = z.add_stored("a", "0123456789");
    // Flag bit 3 says that the CRC and sizes follow the data in a descriptor, which is why the
    // local fields are zeroed here.
    m.flags(0x0008);
    m.local.crc32 = 0;
    m.local.compressed_size = 0;
    m.local.uncompressed_size = 0;
    open_at(z.build(), 4);
    // These stand for what was noted from the central header. The CRC is deliberately not that of
    // the data, so finding it in lrec proves where it was taken from.
    mi.expected_crc = 0xDEADBEEF;
    mi.compressed_size = 10;
    ASSERT_EQ(process_local_file_hdr(), 0);
    EXPECT_EQ(lrec.crc32, 0xDEADBEEFu);
    EXPECT_EQ(lrec.compressed_size, 10);
    EXPECT_EQ(csize, 10);
    // The uncompressed size is not filled in: it stays at the local header's 0, so with a
    // descriptor ucsize does not tell the member's real length of 10.
    EXPECT_EQ(ucsize, 0);
    EXPECT_EQ(lrec.uncompressed_size, 0);
}

}  // namespace
