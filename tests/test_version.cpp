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
    ::operator delete(v);
}

TEST(Version, TwoCallsGiveTwoEqualRecords)
{
    VersionRecord *a = GetVersionInfo();
    VersionRecord *b = GetVersionInfo();
    EXPECT_NE(a, b);
    // Compared slot by slot: the bytes behind a terminator are not set.
    EXPECT_STREQ(a->build_time, b->build_time);
    EXPECT_STREQ(a->build_date, b->build_date);
    EXPECT_EQ(memcmp(a->version_code, b->version_code, 4), 0);
    EXPECT_EQ(a->version_letter, b->version_letter);
    EXPECT_STREQ(a->build_number, b->build_number);
    ::operator delete(a);
    ::operator delete(b);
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
