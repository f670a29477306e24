// test_links.cpp -- link members whatever their method: a compressed
// target is decoded, its CRC checked, and the link made as a stored one
// is; a damaged target makes none.  Links get their time on themselves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

TEST(Links, DeflatedTargets)
{
    TempDir dir;
    const std::string target = "docs/README.txt";
    const std::string deflated = deflate_raw(target);
    const std::string long_target(5000, 'x');
    struct {
        const char *what;
        std::string data;      // the member's compressed bytes
        std::string content;   // what they decode to
        uint32_t crc;
        int result;
        std::string made;      // the link's target afterwards
        std::string err;
    } rows[] = {
        {"deflated target", deflated, target, crc32_of(target), 0, target, ""},
        {"deflated, wrong CRC", deflated, target, crc32_of(target) ^ 1, 103, "", ""},
        {"damaged deflate data", std::string("\xff\xff\xff", 3), target, crc32_of(target), 2,
         "", "\n  error:  invalid compressed data for inflate format\n"},
        {"target longer than a path", deflate_raw(long_target), long_target,
         crc32_of(long_target), 0, "", "symlink error: File name too long\n"},
    };
    for (const auto &r : rows) {
        unlink("ln");
        ZipBuilder z;
        z.add_raw("ln", 8, r.data, uint32_t(r.content.size()), r.crc).mode(0120777);
        Captured c = run(z, "*", "o");
        EXPECT_EQ(c.result, r.result) << r.what;
        EXPECT_EQ(link_target("ln"), r.made) << r.what;
        EXPECT_EQ(c.err, r.err) << r.what;
        EXPECT_EQ(c.out.rfind(padded("  Inflating: %-22s ", "ln"), 0), 0u) << r.what << c.out;
    }
}

// Extracted again with overwrite, the deflated link replaces the link
// there; without it the existing name is kept and the failure told.
TEST(Links, DeflatedTargetReplacesALinkOnlyWithOverwrite)
{
    TempDir dir;
    ZipBuilder z;
    z.add_raw("ln", 8, deflate_raw("new"), 3, crc32_of("new")).mode(0120777);
    ASSERT_EQ(symlink("old", "ln"), 0);
    Captured c = run(z, "*", "n");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(link_target("ln"), "old");
    c = run(z, "*", "o");
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(link_target("ln"), "new");
}

}  // namespace
