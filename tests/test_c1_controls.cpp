// test_c1_controls.cpp -- C1 controls written in UTF-8 (U+0080 to U+009F,
// the bytes C2 80 to C2 9F) in names and comments are shown escaped, by
// the library and by the command, like the C0 controls: a UTF-8 terminal
// takes U+009B as CSI, the start of a sequence.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::read_file;
using kt_test::TempDir;
using kt_test::ZipBuilder;

namespace {

const std::string CSI = "\xc2\x9b";         // U+009B in UTF-8
const std::string NAME = "a" + CSI + "2J.txt";
const std::string SHOWN = "a\\xc2\\x9b2J.txt";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

void write_archive()
{
    ZipBuilder z;
    z.add_stored(NAME, "x").flags(0x0800);  // the name is UTF-8
    z.end.comment = "comment " + CSI + "0m";
    z.write("c1.zip");
}

// The command's standard output with args.
std::string command_output(const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE *out = freopen("out.txt", "w", stdout);
        (void)out;
        kt_test::exec_command(args);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return read_file("out.txt");
}

TEST(C1Controls, LibraryShowsThemEscaped)
{
    TempDir dir;
    write_archive();
    auto c = capture([] { return KtUnzip("c1.zip", "*", "t", nullptr); });
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_TRUE(contains(c.out, "comment \\xc2\\x9b0m\n")) << c.out;
    EXPECT_TRUE(contains(c.out, "  Testing: " + SHOWN)) << c.out;
    EXPECT_FALSE(contains(c.out + c.err, CSI));
}

TEST(C1Controls, CommandListingsShowThemEscaped)
{
    TempDir dir;
    write_archive();
    struct {
        std::vector<std::string> args;
        std::string shown;  // the name as the listing shows it
    } rows[] = {
        {{"-l", "c1.zip"}, SHOWN},
        {{"-v", "c1.zip"}, SHOWN},
        {{"--json", "c1.zip"}, "a\\u009b2J.txt"},
    };
    for (const auto &r : rows) {
        std::string out = command_output(r.args);
        EXPECT_TRUE(contains(out, r.shown)) << r.args[0] << ": " << out;
        EXPECT_FALSE(contains(out, CSI)) << r.args[0];
    }
}

}  // namespace
