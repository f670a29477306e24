// test_command_methods.cpp -- the command on members of every method: -v
// and --json name each method, and the verdict counts skipped members by
// method name (and by the other reasons for a refusal).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "directory/headers.h"
#include "extract/methods.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

using Outcome = CommandRun;

// Runs the command with standard input empty.
Outcome ktunzip(const std::vector<std::string> &args)
{
    return run_command(args);
}

// The column of names of -v and the "method" values of --json, one per
// member in order.
std::vector<std::string> column(const std::string &text, const std::string &after,
                                const std::string &until)
{
    std::vector<std::string> v;
    for (size_t at = text.find(after); at != std::string::npos; at = text.find(after, at)) {
        at += after.size();
        v.push_back(text.substr(at, text.find(until, at) - at));
    }
    return v;
}

}  // namespace

// Every method the format names, listed by name whether or not this build
// reads it; an unnamed one as MethodN.
TEST(CommandMethods, ListingsNameEveryMethod)
{
    struct {
        uint16_t method;
        const char *name;
    } rows[] = {{0, "Stored"},    {1, "Shrunk"},    {2, "Reduced1"}, {5, "Reduced4"},
                {6, "Imploded"},  {8, "Deflated"},  {9, "Deflate64"}, {12, "BZip2"},
                {14, "LZMA"},     {93, "Zstd"},     {95, "XZ"},       {98, "PPMd"},
                {97, "Method97"}};
    TempDir dir;
    ZipBuilder z;
    std::vector<std::string> names;
    for (const auto &r : rows) {
        z.add_raw("m" + std::to_string(r.method), r.method, "data", 4, 0);
        names.push_back(r.name);
    }
    z.write("m.zip");
    Outcome v = ktunzip({"-v", "m.zip"});
    EXPECT_EQ(v.status, 0) << v.err;
    std::vector<std::string> listed;
    for (const std::string &cell : column(v.out, "\n         4  ", " "))
        listed.push_back(cell);
    EXPECT_EQ(listed, names) << v.out;

    Outcome j = ktunzip({"--json", "m.zip"});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(column(j.out, "\"method\": \"", "\""), names) << j.out;
}

// The verdict counts skipped members by what kept them out: a method by
// its name, encryption, a newer version.
TEST(CommandMethods, VerdictCountsSkippedMembersByMethodName)
{
    struct Row {
        const char *name;
        std::vector<std::pair<uint16_t, uint16_t>> members;   // method, flags
        std::string verdict;
    } rows[] = {
        {"one PPMd", {{STORED, 0}, {PPMD, 0}},
         "No errors detected in t.zip: 1 file tested, 4 bytes; 1 skipped (PPMd).\n"},
        {"two of one method", {{PPMD, 0}, {PPMD, 0}, {STORED, 0}},
         "No errors detected in t.zip: 1 file tested, 4 bytes; 2 skipped (PPMd).\n"},
        {"several reasons", {{PPMD, 0}, {97, 0}, {STORED, FLAG_ENCRYPTED}, {PPMD, 0}, {STORED, 0}},
         "No errors detected in t.zip: 1 file tested, 4 bytes; "
         "4 skipped (2 PPMd, 1 Method97, 1 encrypted).\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        ZipBuilder z;
        int i = 0;
        for (auto [method, flags] : r.members)
            z.add_raw("m" + std::to_string(i++), method, "data", 4, crc32_of("data"))
                .flags(flags);
        z.write("t.zip");
        Outcome t = ktunzip({"-tq", "t.zip"});
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.out, r.verdict);
    }
}

// A member of a method this build reads is tested, one it does not read
// is counted by name.
TEST(CommandMethods, MethodsOfTheLibrariesTestedOrNamed)
{
    TempDir dir;
    ZipBuilder z;
    z.add_raw("x.xz", XZ, "not an xz stream", 4, 0);
    z.write("t.zip");
    Outcome t = ktunzip({"-tq", "t.zip"});
    if (method_readable(XZ)) {
        EXPECT_EQ(t.status, 2);
        EXPECT_NE(t.err.find("error:  invalid compressed data for xz format\n"), std::string::npos)
            << t.err;
    } else {
        EXPECT_EQ(t.status, 1);
        EXPECT_NE(t.out.find("1 skipped ("), std::string::npos) << t.out;
    }
}
