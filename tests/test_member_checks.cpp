// test_member_checks.cpp -- what a member must agree with before it counts:
// its decoded size is the central directory's (in test and extraction, in
// both forms of the message), and the overlap index that guards every
// member is complete, or the call ends before any member is written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ktunzip.h"
#include "extract/overlap.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::exists;
using kt_test::read_file;
using kt_test::TempDir;
using kt_test::ZipBuilder;

namespace {

std::string padded(const char *format, const char *name)
{
    char line[128];
    snprintf(line, sizeof line, format, name);
    return line;
}

// A member of 5 bytes ("hello", its CRC right) that declares 100.
std::string short_member(bool deflated)
{
    ZipBuilder z;
    auto &m = deflated ? z.add_deflated("m", "hello") : z.add_stored("m", "hello");
    m.central.uncompressed_size = 100;
    return z.build();
}

TEST(MemberSize, FewerBytesThanDeclaredFail)
{
    const std::string long_form = "\n  error:  wrong size (5 bytes, 100 declared)\n";
    const std::string short_form = "  error:  wrong size (5 bytes, 100 declared) for m\n";
    struct {
        const char *what;
        bool deflated;
        const char *options;
        std::string out, err;
    } rows[] = {
        {"stored, extracted", false, "o", padded(" Extracting: %-22s ", "m"), long_form},
        {"deflated, extracted", true, "o", padded("  Inflating: %-22s ", "m"), long_form},
        {"deflated, extracted quietly", true, "oqq", "", short_form},
        {"stored, tested", false, "t", padded("  Testing: %-22s ", "m"), long_form},
        {"deflated, tested quietly", true, "tq", "At least one error was detected in t.zip.\n",
         short_form},
    };
    for (const auto &r : rows) {
        TempDir dir;
        kt_test::write_file("t.zip", short_member(r.deflated));
        auto c = capture([&] { return KtUnzip("t.zip", "*", r.options, nullptr); });
        EXPECT_EQ(c.result, 2) << r.what;
        EXPECT_EQ(c.out, r.out) << r.what;
        EXPECT_EQ(c.err, r.err) << r.what;
        if (r.options[0] == 'o') {
            EXPECT_EQ(read_file("m"), "hello") << r.what << ": what was written stays";
        }
    }
}

// The command counts such a member as broken: status 2, and the verdict
// counts it failed.
TEST(MemberSize, CommandCountsTheMemberFailed)
{
    TempDir dir;
    kt_test::write_file("t.zip", short_member(true));
    pid_t pid = fork();
    if (pid == 0) {
        FILE *out = freopen("out.txt", "w", stdout);
        FILE *err = freopen("err.txt", "w", stderr);
        (void)out;
        (void)err;
        kt_test::exec_command({"-o", "t.zip"});
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(read_file("out.txt").find("1 failed"), std::string::npos) << read_file("out.txt");
    EXPECT_NE(read_file("err.txt").find("wrong size (5 bytes, 100 declared)"), std::string::npos);
}

// The index takes 16 bytes per entry and grows by doubling from 1024
// records: allowed one block, it cannot take 1500 entries.  The call ends
// with 5 and nothing is written, instead of going on unchecked.
TEST(OverlapIndex, CannotGrowEndsTheCallBeforeAnyMember)
{
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 1500; ++i)
        z.add_stored("f" + std::to_string(i), "x");
    z.write("many.zip");
    overlap_index_limit = 1024 * 16;
    auto c = capture([] { return KtUnzip("many.zip", "*", "oqq", nullptr); });
    auto t = capture([] { return KtUnzip("many.zip", "*", "tq", nullptr); });
    overlap_index_limit = SIZE_MAX;
    EXPECT_EQ(c.result, 5);
    EXPECT_EQ(c.err, "error:  not enough memory to check the entries for overlap\n");
    EXPECT_EQ(c.out, "");
    EXPECT_FALSE(exists("f0"));
    EXPECT_FALSE(exists("f1499"));
    EXPECT_EQ(t.result, 5);

    // With room for them the same archive extracts whole.
    c = capture([] { return KtUnzip("many.zip", "*", "oqq", nullptr); });
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(read_file("f1499"), "x");
}

}  // namespace
