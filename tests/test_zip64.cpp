// test_zip64.cpp -- ZIP64 archives made by the builder, small enough to
// live in memory: the ZIP64 end record and its locator (also behind a
// prefix and with extensible data), ZIP64 extra fields in central and
// local headers with only the values their headers leave to them, more
// than 65535 entries, and the reader of the extra field itself.  Archives
// over 2 and 4 GiB, from real producers, are in test_zip64_large.cpp;
// damaged ZIP64 forms in the hostile table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "directory/fields.h"
#include "directory/headers.h"
#include "extract/methods.h"
#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct Listed {
    std::string name;
    int size;
    uint64_t size64;  // crec64's during the callback
    uint64_t packed64;
    int32_t cut;  // crec's uncompressed size during the callback
};
std::vector<Listed> listed;

int collect(const char *name, int size, int32_t)
{
    listed.push_back(
        {name, size, crec64.uncompressed_size, crec64.compressed_size, crec.uncompressed_size});
    return 0;
}

// A sound row: the archive, and what testing it prints and returns.  Each
// row is also extracted (every file comes back) and enumerated.
using Files = std::vector<std::pair<std::string, std::string>>;  // name, content

struct SoundRow {
    const char *name;
    ZipBuilder (*archive)();
    int result;
    std::string err;  // of testing with "tq", exactly
    Files files;      // what extraction makes, in central-directory order
};

ZipBuilder two_members()
{
    ZipBuilder z;
    z.add_stored("a.txt", "first member\n");
    z.add_deflated("b.txt", std::string(5000, 'b'));
    return z;
}

// Python's zipfile with force_zip64: every member in ZIP64 form, a
// classic end record.
ZipBuilder members_in_zip64_form()
{
    ZipBuilder z = two_members();
    for (Member &m : z.members) {
        m.zip64 = true;
        m.needed(45);
    }
    return z;
}

// The end record's fields all ones, the values in the ZIP64 end record.
ZipBuilder zip64_end_record()
{
    ZipBuilder z = members_in_zip64_form();
    z.zip64_end = Zip64EndFields{};
    return z;
}

// Some writers put the true values in the end record too.
ZipBuilder zip64_end_record_beside_true_values()
{
    ZipBuilder z = two_members();
    std::string classic = z.build();
    const uint8_t *end = reinterpret_cast<const uint8_t *>(classic.data()) + classic.size() - 22;
    z.end.total_entries = z.end.entries_on_disk = 2;
    z.end.central_dir_size = makelong(end + 12);
    z.end.central_dir_offset = makelong(end + 16);
    z.zip64_end = Zip64EndFields{};
    return z;
}

ZipBuilder zip64_end_record_with_extensible_data()
{
    ZipBuilder z = zip64_end_record();
    z.zip64_end->extensible = std::string(40, 'x');
    return z;
}

// A self-extractor's program in front: the locator's offset does not count
// it, so the record is found right before the locator.
ZipBuilder zip64_behind_a_prefix()
{
    ZipBuilder z = zip64_end_record();
    z.prefix = std::string(1000, 'p');
    return z;
}

// Only the uncompressed size is left to the ZIP64 field, which then holds
// that value alone; another block stands before it.
ZipBuilder only_the_uncompressed_size()
{
    ZipBuilder z;
    Member &m = z.add_stored("a.txt", "0123456789");
    m.central.uncompressed_size = 0xFFFFFFFFu;
    m.central.extra = extra_block(0x5455, "\x01\x02\x03\x04\x05") + zip64_extra({10});
    return z;
}

// Only the offset: the field holds just the offset.
ZipBuilder only_the_offset()
{
    ZipBuilder z;
    z.add_stored("first", "1");
    Member &m = z.add_stored("a.txt", "0123456789");
    m.central.local_header_offset = 0xFFFFFFFFu;
    m.central.extra = zip64_extra({30 + 5 + 1});
    return z;
}

// A streaming writer: sizes and CRC after the data, the local sizes zero
// and no local ZIP64 field; the central directory holds them.
ZipBuilder streamed_zip64_member()
{
    ZipBuilder z;
    Member &m = z.add_deflated("a.txt", std::string(3000, 'q'));
    m.flags(FLAG_DESCRIPTOR).needed(45);
    m.local.crc32 = m.local.compressed_size = m.local.uncompressed_size = 0;
    CentralFields &c = m.central;
    c.extra = zip64_extra({c.uncompressed_size, c.compressed_size});
    c.compressed_size = c.uncompressed_size = 0xFFFFFFFFu;
    m.descriptor = "PK\x07\x08" + std::string(20, '\0');  // 64-bit descriptor, not read
    z.add_stored("b.txt", "after");
    return z;
}

// An empty archive in ZIP64 form.
ZipBuilder empty_zip64()
{
    ZipBuilder z;
    z.zip64_end = Zip64EndFields{};
    return z;
}

const std::string EXTRA_1000 = extra_bytes_message(1000);

const Files TWO = {{"a.txt", "first member\n"}, {"b.txt", std::string(5000, 'b')}};

const SoundRow SOUND[] = {
    {"members_in_zip64_form", members_in_zip64_form, 0, "", TWO},
    {"zip64_end_record", zip64_end_record, 0, "", TWO},
    {"zip64_end_record_beside_true_values", zip64_end_record_beside_true_values, 0, "", TWO},
    {"zip64_end_record_with_extensible_data", zip64_end_record_with_extensible_data, 0, "", TWO},
    {"zip64_behind_a_prefix", zip64_behind_a_prefix, 1, EXTRA_1000, TWO},
    {"only_the_uncompressed_size", only_the_uncompressed_size, 0, "", {{"a.txt", "0123456789"}}},
    {"only_the_offset", only_the_offset, 0, "", {{"first", "1"}, {"a.txt", "0123456789"}}},
    {"streamed_zip64_member",
     streamed_zip64_member,
     0,
     "",
     {{"a.txt", std::string(3000, 'q')}, {"b.txt", "after"}}},
    {"empty_zip64", empty_zip64, 1, "warning:  zipfile is empty\n", {}},
};

class Zip64Sound : public ::testing::TestWithParam<SoundRow> {};

TEST_P(Zip64Sound, TestsExtractsAndEnumerates)
{
    const SoundRow &row = GetParam();
    TempDir dir;
    ZipBuilder z = row.archive();
    z.write("t.zip");

    Captured c = capture([] { return KtUnzip("t.zip", "*", "tq", nullptr); });
    EXPECT_EQ(c.result, row.result);
    EXPECT_EQ(c.err, row.err);

    c = capture([] { return KtUnzip("t.zip", "*", "oqq", nullptr); });
    EXPECT_EQ(c.result, row.result);
    listed.clear();
    c = capture([] { return KtUnzipEnumFiles("t.zip", "", collect, 0); });
    EXPECT_EQ(c.result, row.result);
    ASSERT_EQ(listed.size(), row.files.size());
    for (size_t i = 0; i < row.files.size(); ++i) {
        const auto &[name, content] = row.files[i];
        EXPECT_EQ(read_file(name), content) << name;
        EXPECT_EQ(listed[i].name, name);
        EXPECT_EQ(listed[i].size64, content.size());
        EXPECT_EQ(listed[i].size, (int)content.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Zip64Sound, ::testing::ValuesIn(SOUND),
                         [](const ::testing::TestParamInfo<SoundRow> &info) {
                             return std::string(info.param.name);
                         });

// 70000 entries: the end record says 65535 (all ones), the ZIP64 end
// record the true count.  Every entry is tested, in batches across the
// 16-bit count, and the last ones are extracted.
TEST(Zip64, MoreThan65535Entries)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 70000; ++i)
        z.add_stored("e" + std::to_string(i), std::to_string(i));
    z.zip64_end = Zip64EndFields{};
    z.write("t.zip");

    Captured c = capture([] { return KtUnzip("t.zip", "*", "tq", nullptr); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.out, "No errors detected in t.zip for the 70000 files tested.\n");

    c = capture([] { return KtUnzip("t.zip", "e6999?", "oqq", nullptr); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(read_file("e69999"), "69999");
    EXPECT_EQ(read_file("e69990"), "69990");

    listed.clear();
    c = capture([] { return KtUnzipEnumFiles("t.zip", "", collect, 0); });
    EXPECT_EQ(c.result, 0);
    ASSERT_EQ(listed.size(), 70000u);
    EXPECT_EQ(listed[65535].name, "e65535");
    EXPECT_EQ(listed.back().name, "e69999");
}

// The same count without a ZIP64 end record (an end record of 65535 and
// more central headers behind): the walk reads 65535 and then finds no
// end signature, as for any classic archive whose count is short.
TEST(Zip64, ClassicCountIsNotGuessedBeyond)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 65537; ++i)
        z.add_stored("e" + std::to_string(i), "");
    z.end.total_entries = z.end.entries_on_disk = 0xFFFF;
    z.write("t.zip");
    Captured c = capture([] { return KtUnzip("t.zip", "*", "tqq", nullptr); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, END_SIG_WARNING + REPORT);
}

// The reader of the ZIP64 extra field, one row per layout.
struct ExtraRow {
    const char *name;
    std::string extra;
    unsigned wanted;
    int result;
    Zip64Values want;  // values afterwards (before: 1, 2, 3)
};

TEST(Zip64, ExtraFieldReader)
{
    const ExtraRow rows[] = {
        {"nothing wanted, no field", "", 0, 0, {1, 2, 3}},
        {"all three", zip64_extra({10, 20, 30}), 7, 0, {10, 20, 30}},
        {"compressed alone comes first", zip64_extra({20}), ZIP64_WANT_COMPRESSED, 0, {1, 20, 3}},
        {"offset after the uncompressed size",
         zip64_extra({10, 30}),
         ZIP64_WANT_UNCOMPRESSED | ZIP64_WANT_OFFSET,
         0,
         {10, 2, 30}},
        {"disk number after the values is ignored",
         extra_block(1, zip64_extra({10}).substr(4) + "\x05\0\0\0"),
         ZIP64_WANT_UNCOMPRESSED,
         0,
         {10, 2, 3}},
        {"after another block",
         extra_block(0x7875, "\x01\x04\xe8\x03\0\0") + zip64_extra({10}),
         ZIP64_WANT_UNCOMPRESSED,
         0,
         {10, 2, 3}},
        {"first ZIP64 block wins",
         zip64_extra({10}) + zip64_extra({11}),
         ZIP64_WANT_UNCOMPRESSED,
         0,
         {10, 2, 3}},
        {"missing", extra_block(0x5455, "abcde"), ZIP64_WANT_UNCOMPRESSED, 1, {1, 2, 3}},
        {"too short for two values",
         zip64_extra({10}),
         ZIP64_WANT_UNCOMPRESSED | ZIP64_WANT_COMPRESSED,
         1,
         {1, 2, 3}},
        {"block cut by the field's end",
         zip64_extra({10}).substr(0, 9),
         ZIP64_WANT_UNCOMPRESSED,
         1,
         {1, 2, 3}},
        {"block after a block that overruns",
         extra_block(0x5455, "abc").substr(0, 4) + "\xff\xff",
         ZIP64_WANT_UNCOMPRESSED,
         1,
         {1, 2, 3}},
        {"value of 2^63", zip64_extra({uint64_t(1) << 63}), ZIP64_WANT_UNCOMPRESSED, 1, {1, 2, 3}},
        {"value of 2^63 - 1",
         zip64_extra({INT64_MAX}),
         ZIP64_WANT_UNCOMPRESSED,
         0,
         {(uint64_t)INT64_MAX, 2, 3}},
        {"three bytes: no block header", "\x01\0\x08", ZIP64_WANT_UNCOMPRESSED, 1, {1, 2, 3}},
    };
    for (const ExtraRow &r : rows) {
        SCOPED_TRACE(r.name);
        Zip64Values v = {1, 2, 3};
        const uint8_t *p = reinterpret_cast<const uint8_t *>(r.extra.data());
        EXPECT_EQ(zip64_extra_values(r.extra.empty() ? nullptr : p, (unsigned)r.extra.size(),
                                     r.wanted, &v),
                  r.result);
        EXPECT_EQ(v.uncompressed_size, r.want.uncompressed_size);
        EXPECT_EQ(v.compressed_size, r.want.compressed_size);
        EXPECT_EQ(v.local_header_offset, r.want.local_header_offset);
    }
}

// The version test admits what needs ZIP64 (4.5) and names 4.5 when it
// refuses; a member needing 4.6 is skipped, the others are extracted.
TEST(Zip64, VersionNeededAboveZip64IsRefused)
{
    TempDir dir;
    ZipBuilder z = zip64_end_record();
    z.members[0].needed(64);   // above every version this build reads
    z.write("t.zip");
    Captured c = capture([] { return KtUnzip("t.zip", "*", "oqq", nullptr); });
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.err, " skipping: a.txt                   need PK compat. v6.4 (can do v" +
                         std::to_string(VERSION_READ / 10) + "." +
                         std::to_string(VERSION_READ % 10) + ")\n");
    EXPECT_EQ(read_file("b.txt"), std::string(5000, 'b'));
}

// The enumeration callback takes an int: sizes beyond it are given as
// INT_MAX, never negative; crec64 holds them whole, crec cut.
TEST(Zip64, EnumeratedSizesBeyondTheIntRange)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("two", "").central.uncompressed_size = 0x80000000u;  // 2 GiB, classic
    z.add_stored("four", "").central.uncompressed_size = 0xFFFFFFFEu;
    Member &m = z.add_stored("five", "");
    m.central.uncompressed_size = 0xFFFFFFFFu;
    m.central.extra = zip64_extra({5ull << 30});
    z.write("t.zip");
    listed.clear();
    Captured c = capture([&] { return KtUnzipEnumFiles("t.zip", "", collect, 0); });
    EXPECT_EQ(c.result, 0);
    ASSERT_EQ(listed.size(), 3u);
    const uint64_t sizes[] = {0x80000000u, 0xFFFFFFFEu, 5ull << 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i].size, INT_MAX);
        EXPECT_EQ(listed[i].size64, sizes[i]);
        EXPECT_EQ(listed[i].cut, INT32_MAX);
    }
}

// The progress callback takes an int: an output offset past 2 GiB is given
// as INT_MAX, never negative.  Appending to a sparse file of 3 GiB puts the
// member's writes there without writing gigabytes; one of 1 GiB shows the
// offsets themselves.
std::vector<int> offsets;
int progress(int offset)
{
    offsets.push_back(offset);
    return 0;
}

TEST(Zip64, ProgressOffsetsPastTwoGiB)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("big", std::string(5000, 'x'));
    z.write("t.zip");
    const struct {
        off_t existing;
        std::vector<int> want;
    } rows[] = {
        {off_t(1) << 30, {(1 << 30) + 2048, (1 << 30) + 4096, (1 << 30) + 5000}},
        {off_t(3) << 30, {INT_MAX, INT_MAX, INT_MAX}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.existing);
        int fd = open("big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, r.existing), 0);
        close(fd);
        offsets.clear();
        Captured c = capture([] { return KtUnzip("t.zip", "*", "oyqq", progress); });
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(offsets, r.want);
        unlink("big");
    }
}

}  // namespace

// ---- compressed data in pieces ----
// A member of more than INT_MAX compressed bytes reaches ReadByte and the
// decoders in pieces: csize counts one piece, csize_rest the others.  A
// boundary between pieces anywhere in the data changes nothing for any
// method: shown here with small pieces set by hand.
#include "codec/explode.h"
#include "codec/inflate.h"
#include "extract/unpack.h"
#include "io/crc32.h"
#include "io/output.h"
#include "support/archive_input.h"
#include "support/implode_encoder.h"

namespace {

struct Pieces : kt_test::ArchiveInputTest {
    // Opens the member's data (and a trailer) with its sizes set, the
    // first piece `first` bytes long, and the output reset for testing.
    void open_member(const std::string &data, uint64_t uncompressed, uint64_t first)
    {
        open_at(data + std::string(3000, 'T'), 0);
        set_member_sizes(data.size(), uncompressed);
        csize = (int)first;
        csize_rest = (int64_t)data.size() - (int64_t)first;
        tflag = 1;
        quietflg = 2;
        outptr = outbuf;
        outcnt = 0;
        output_start_member();
        crc32val = 0xFFFFFFFFu;
        disk_full = 0;
    }
};

std::string mixed(size_t n)
{
    std::string s;
    uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1664525u + 1013904223u;
        s += (x >> 28) < 6 ? std::string(1 + (x >> 20) % 40, char('a' + (x >> 8) % 4))
                           : std::string(1, char(x >> 16));
    }
    return s.substr(0, n);
}

TEST_F(Pieces, InflateAcrossPieceBoundaries)
{
    const std::string data = mixed(100000);
    const std::string deflated = deflate_raw(data);
    for (uint64_t first : {uint64_t(1), uint64_t(7), uint64_t(2048), uint64_t(4095),
                           uint64_t(deflated.size() / 2), uint64_t(deflated.size() - 1)}) {
        SCOPED_TRACE(first);
        open_member(deflated, data.size(), first);
        EXPECT_EQ(inflate(), 0);
        FlushOutput();
        EXPECT_EQ(~crc32val, crc32_of(data));
        EXPECT_EQ(outpos, data.size());
        // Everything read, nothing of the trailer: the same as in one piece.
        EXPECT_EQ(csize_left(), 0);
        EXPECT_EQ(input_position(), (int64_t)deflated.size());
    }
}

TEST_F(Pieces, ExplodeAcrossPieceBoundaries)
{
    const std::string text = mixed(20000);
    const uint16_t flags = 6;  // 8 KiB dictionary, literal tree
    Imploded imp = implode(flags, find_matches(flags, text));
    for (uint64_t first : {uint64_t(1), uint64_t(300), uint64_t(imp.data.size() - 1)}) {
        SCOPED_TRACE(first);
        open_member(imp.data, imp.output.size(), first);
        lrec.general_flags = flags;
        EXPECT_EQ(explode(), 0);  // 5 would mean the pieces were not all counted
        FlushOutput();
        EXPECT_EQ(~crc32val, crc32_of(imp.output));
        EXPECT_EQ(csize_left(), 0);
    }
}

TEST_F(Pieces, StoredAcrossPieceBoundaries)
{
    const std::string data = mixed(10000);
    strcpy(filename, "s");
    mi.uncompressed_size = data.size();
    for (uint64_t first :
         {uint64_t(1), uint64_t(2047), uint64_t(2048), uint64_t(9999), uint64_t(10000)}) {
        SCOPED_TRACE(first);
        open_member(data, data.size(), first);
        lrec.compression_method = 0;
        lrec.crc32 = crc32_of(data);
        EXPECT_EQ(unpack_member(), 0);
        EXPECT_EQ(outpos, data.size());
        EXPECT_EQ(csize_left(), -1);  // the one call that found the end, as in one piece
        EXPECT_EQ(input_position(), (int64_t)data.size());
    }
}

}  // namespace
