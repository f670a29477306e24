// test_resolution.cpp -- paths resolved from the extraction folder's
// descriptor for every member: a second process that swaps a folder of the
// target for a link while the extraction runs can make members fail, but
// never sends a write outside the target.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::exists;
using kt_test::Outside;
using kt_test::read_file;
using kt_test::TempDir;
using kt_test::ZipBuilder;

namespace {

// Runs fn in a second process and waits for it.
void in_second_process(const std::function<void()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

std::string outside_path;  // where the swapped-in links point
bool swapped;              // the pause point's swap has run

// The swap of each row, run once by a second process at the first progress
// report (the first member's file is open and partly written then).
struct SwapRow {
    const char *name;
    std::vector<const char *> members;  // names; the first is large
    void (*swap)();
    int result;
    std::vector<const char *> inside;  // files that exist in the target afterwards
};

void swap_folder()
{
    rename("d", "d.old");
    symlink(outside_path.c_str(), "d");
}
void swap_outer_folder()
{
    rename("a", "a.old");
    symlink(outside_path.c_str(), "a");
}
void swap_inner_folder()
{
    rename("a/b", "a/b.old");
    symlink(outside_path.c_str(), "a/b");
}
void swap_for_relative_link()
{
    rename("d", "d.old");
    symlink("../../..", "d");
}

const SwapRow swap_rows[] = {
    {"folder_swapped_for_a_link_out", {"d/big", "d/passwd"}, swap_folder, 2, {"d.old/big"}},
    {"outer_folder_swapped", {"a/b/big", "a/b/passwd"}, swap_outer_folder, 2, {"a.old/b/big"}},
    {"inner_folder_swapped", {"a/b/big", "a/b/passwd", "a/ok"}, swap_inner_folder, 2,
     {"a/b.old/big", "a/ok"}},
    {"folder_swapped_for_a_relative_link", {"d/big", "d/e/passwd"}, swap_for_relative_link, 2,
     {"d.old/big"}},
    {"top_level_member_after_the_swap", {"d/big", "passwd"}, swap_folder, 0,
     {"d.old/big", "passwd"}},
};

class FolderSwap : public ::testing::TestWithParam<SwapRow> {};

void (*current_swap)();

int run_swap(int offset)
{
    (void)offset;
    if (!swapped) {
        swapped = true;
        in_second_process(current_swap);
    }
    return 0;
}

TEST_P(FolderSwap, NothingLandsOutside)
{
    const SwapRow &row = GetParam();
    Outside outside;
    outside_path = outside.path;
    TempDir dir;
    ZipBuilder z;
    for (size_t i = 0; i < row.members.size(); ++i)
        z.add_stored(row.members[i], i == 0 ? std::string(64 * 1024, 'x') : "owned\n");
    z.write("t.zip");
    ASSERT_EQ(mkdir("target", 0755), 0);
    ASSERT_EQ(chdir("target"), 0);
    swapped = false;
    current_swap = row.swap;
    kt_test::Captured c = capture([] { return KtUnzip("../t.zip", "*", "oqq", run_swap); });
    EXPECT_TRUE(swapped);
    EXPECT_EQ(c.result, row.result) << c.err;
    EXPECT_EQ(outside.contents(), "") << c.err;
    EXPECT_FALSE(exists("../../passwd"));
    for (const char *path : row.inside)
        EXPECT_TRUE(exists(path)) << path;
    EXPECT_EQ(read_file(row.inside[0]), std::string(64 * 1024, 'x'));
    ASSERT_EQ(chdir(".."), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderSwap, ::testing::ValuesIn(swap_rows),
                         [](const ::testing::TestParamInfo<SwapRow> &info) {
                             return std::string(info.param.name);
                         });

// A second process swaps the folder for a link and back, as fast as it
// can, while 2000 small members are written into it: some members fail,
// none lands outside.
TEST(Resolution, WatcherLoopSendsNothingOutside)
{
    Outside outside;
    TempDir dir;
    ZipBuilder z;
    for (int i = 0; i < 2000; ++i)
        z.add_stored("d/f" + std::to_string(i), "owned\n");
    z.write("t.zip");
    ASSERT_EQ(mkdir("target", 0755), 0);
    ASSERT_EQ(chdir("target"), 0);
    ASSERT_EQ(mkdir("d", 0755), 0);
    const std::string out = outside.path;
    pid_t watcher = fork();
    if (watcher == 0) {
        for (;;) {
            if (rename("d", "d.x") == 0) {
                symlink(out.c_str(), "d");
                unlink("d");
                rename("d.x", "d");
            }
        }
    }
    kt_test::Captured c = capture([] { return KtUnzip("../t.zip", "*", "oqq", nullptr); });
    kill(watcher, SIGKILL);
    waitpid(watcher, nullptr, 0);
    EXPECT_EQ(outside.contents(), "");
    // Members fail where the folder was away (a folder made anew in its
    // place, or the member's file not created: 2 or 502), the others are
    // written into it.
    size_t written = 0;  // members that reached the target
    for (const auto &e : std::filesystem::recursive_directory_iterator("."))
        written += e.is_regular_file() ? 1 : 0;
    EXPECT_GT(written, 0u) << c.err.substr(0, 200);
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
