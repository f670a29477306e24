// test_stream_bound.cpp -- the bound on a member's output holds for stored
// data read from a stream up to its data descriptor as it holds for stored
// data of known size: the bytes beyond it are not written, and the member
// fails with the same message and result.  The descriptor after the data
// is still found, so a walk can go on to the next member.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/run_state.h"
#include "directory/format.h"
#include "directory/headers.h"
#include "extract/descriptor.h"
#include "extract/unpack.h"
#include "io/crc32.h"
#include "io/output.h"
#include "support/archive_input.h"

namespace {

// Bytes with no 'P' in them: no false descriptor signature to pass over.
std::string content_of(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i * 7 % 13);
    return s;
}

// How the member's end is known.
enum Kind {
    SIZES_IN_HEADER,   // the local header's compressed size
    UP_TO_DESCRIPTOR,  // general flag bit 3: the descriptor that agrees
};

struct Row {
    const char *name;
    size_t size;      // bytes of stored data
    uint64_t limit;   // the size the member may produce
    int result;
    const char *err;  // standard error, exactly
};

const char INVALID[] = "  error:  invalid compressed (stored) data for s\n";

const Row ROWS[] = {
    {"within_the_bound", 5000, 6000, 0, ""},
    {"exactly_the_bound", 5000, 5000, 0, ""},
    {"one_byte_beyond", 5001, 5000, 2, INVALID},
    {"beyond_a_buffer_edge", 6000, 4096, 2, INVALID},
    {"beyond_an_empty_bound", 1, 0, 2, INVALID},
    {"beyond_the_first_input_block", 40000, 2047, 2, INVALID},
};

struct Bound : kt_test::ArchiveInputTest, ::testing::WithParamInterface<Row> {
    // Unpacks (extracts, quietly) a stored member "s" whose data is content
    // followed by a descriptor and a trailer, as the stream walk would with
    // its end known by kind, bounded at limit.  Returns unpacking's result.
    kt_test::Captured unpack_as(Kind kind, const std::string &content, uint64_t limit)
    {
        const uint32_t crc = kt_test::crc32_of(content);
        const std::string descriptor = kt_test::le(DESCRIPTOR_SIG, 4) + kt_test::le(crc, 4) +
                                       kt_test::le(content.size(), 4) +
                                       kt_test::le(content.size(), 4);
        open_at(content + descriptor + "TRAILER", 0);
        descriptor_end = static_cast<int64_t>(content.size() + descriptor.size());
        strcpy(filename, "s");
        memset(&lrec, 0, sizeof lrec);
        lrec.compression_method = STORED;
        mi.file_mode = 0100644;
        mi.uncompressed_size = limit;
        stream_member = {};
        stream_member.active = 1;
        if (kind == UP_TO_DESCRIPTOR) {
            lrec.general_flags = FLAG_DESCRIPTOR;
            stream_member.sizes_after = 1;
            set_member_sizes(UINT64_MAX, 0);
        } else {
            lrec.crc32 = crc;
            set_member_sizes(content.size(), content.size());
        }
        tflag = 0;
        quietflg = 2;
        disk_full = 0;
        kt_test::Captured c = kt_test::capture([] { return unpack_member(); });
        stream_member.active = 0;
        return c;
    }
    int64_t descriptor_end = 0;  // stream position after the descriptor
};

TEST_P(Bound, StoredUpToItsDescriptorAsStoredWithSizes)
{
    const Row &row = GetParam();
    const std::string content = content_of(row.size);
    const size_t kept = row.size < row.limit ? row.size : static_cast<size_t>(row.limit);
    for (Kind kind : {SIZES_IN_HEADER, UP_TO_DESCRIPTOR}) {
        SCOPED_TRACE(kind == SIZES_IN_HEADER ? "sizes in the header" : "up to its descriptor");
        kt_test::Captured c = unpack_as(kind, content, row.limit);
        EXPECT_EQ(c.result, row.result);
        EXPECT_EQ(c.err, row.err);
        EXPECT_EQ(c.out, "");
        EXPECT_EQ(kt_test::read_file("s"), content.substr(0, kept));
        EXPECT_EQ(output_made(), kept);
        if (kind == UP_TO_DESCRIPTOR) {
            // The descriptor agreed with all the data, the dropped bytes too.
            EXPECT_EQ(stream_member.uncompressed, row.size);
            EXPECT_EQ(input_position(), descriptor_end);
        }
        unlink("s");
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, Bound, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row> &i) { return i.param.name; });

}  // namespace
