// test_version.cpp -- GetVersionInfo's record, and the build stamps made
// by cmake/BuildStamp.cmake.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <regex>
#include <string>

#include "api/version.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

namespace {

// The value of a #define line of a generated build_stamp.h.
std::string stamp_value(const std::string &header, const std::string &name)
{
    std::smatch m;
    std::regex line("#define " + name + " \"([^\"]*)\"");
    return std::regex_search(header, m, line) ? m[1].str() : "<missing " + name + ">";
}

// The build_stamp.h of the build tree that made the library under test.
std::string build_tree_stamp()
{
    std::string lib = KT_LIBRARY_PATH;
    return kt_test::read_file(lib.substr(0, lib.rfind('/')) + "/generated/build_stamp.h");
}

}  // namespace

TEST(Version, RecordLayoutAndValues)
{
    VersionRecord *v = GetVersionInfo();
    const char *bytes = reinterpret_cast<const char *>(v);
    std::string header = build_tree_stamp();
    ASSERT_FALSE(header.empty());

    EXPECT_STREQ(bytes + 0, stamp_value(header, "KTUNZIP_BUILD_TIME").c_str());
    EXPECT_STREQ(bytes + 20, stamp_value(header, "KTUNZIP_BUILD_DATE").c_str());
    EXPECT_STREQ(bytes + 40, "569");
    EXPECT_EQ(bytes[45], 'a');  // the letter alone, no terminator: the number follows
    EXPECT_STREQ(bytes + 46, stamp_value(header, "KTUNZIP_BUILD_NUMBER").c_str());

    EXPECT_TRUE(std::regex_match(std::string(v->build_time), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << v->build_time;
    EXPECT_TRUE(std::regex_match(std::string(v->build_date),
                                 std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                            "[ 123][0-9] [0-9]{4}")))
        << v->build_date;
    EXPECT_TRUE(std::regex_match(std::string(v->build_number), std::regex("[0-9]{1,4}")));
    FreeVersionInfo(v);
}

TEST(Version, TwoCallsGiveTwoEqualRecords)
{
    VersionRecord *a = GetVersionInfo();
    VersionRecord *b = GetVersionInfo();
    EXPECT_NE(a, b);
    EXPECT_EQ(memcmp(a, b, sizeof *a), 0);  // every byte, those behind the terminators too
    FreeVersionInfo(a);
    FreeVersionInfo(b);
}

// The bytes behind each terminator are zero, also where the heap held
// other bytes before (the record takes the place just freed), and the
// record goes back with the matching operator (the sanitizers and valgrind
// report a mismatch).  NULL is released as nothing.
TEST(Version, UnusedBytesAreZeroAndFreeVersionInfoReleases)
{
    void *dirty = ::operator new(sizeof(VersionRecord));
    memset(dirty, 0xAA, sizeof(VersionRecord));
    ::operator delete(dirty);
    VersionRecord *v = GetVersionInfo();
    const char *bytes = reinterpret_cast<const char *>(v);
    struct {
        size_t offset, width;
    } slots[] = {{0, 20}, {20, 20}, {40, 5}, {46, 5}};
    for (const auto &slot : slots) {
        size_t used = strlen(bytes + slot.offset);
        ASSERT_LT(used, slot.width);
        for (size_t k = slot.offset + used; k < slot.offset + slot.width; ++k)
            EXPECT_EQ(bytes[k], 0) << "offset " << k;
    }
    FreeVersionInfo(v);
    FreeVersionInfo(nullptr);
}

// The stamping script run on its own: SOURCE_DATE_EPOCH fixes the moment
// (in UTC), and a single-digit day is padded with a blank.
TEST(Version, StampsFollowSourceDateEpoch)
{
    kt_test::TempDir dir;
    struct Case {
        const char *epoch, *time, *date;
    } cases[] = {
        {"952603276", "12:01:16", "Mar  9 2000"},
        {"0", "00:00:00", "Jan  1 1970"},
        {"1734739199", "23:59:59", "Dec 20 2024"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.epoch);
        std::string cmd = std::string("SOURCE_DATE_EPOCH=") + c.epoch + " '" + KT_CMAKE_COMMAND +
                          "' -DPROJECT_BINARY_DIR='" + dir.path +
                          "' -DKTUNZIP_BUILD_NUMBER=77 -P '" KT_SOURCE_DIR
                          "/cmake/BuildStamp.cmake' >/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string header = kt_test::read_file(dir.path + "/generated/build_stamp.h");
        EXPECT_EQ(stamp_value(header, "KTUNZIP_BUILD_TIME"), c.time);
        EXPECT_EQ(stamp_value(header, "KTUNZIP_BUILD_DATE"), c.date);
        EXPECT_EQ(stamp_value(header, "KTUNZIP_BUILD_NUMBER"), "77");
    }
}
