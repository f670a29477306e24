// test_hostile.cpp -- archives made to write outside the extraction
// directory: through a link they create or find, by ".." or absolute names,
// through a link at the output name itself, or with set-ID bits.  After
// each, a directory outside the tree (the link's target) is still empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ktunzip.h"
#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// A directory outside the extraction tree, removed at the end.
struct Outside {
    Outside()
    {
        char tmpl[] = "/tmp/kt_outside_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Outside()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Everything in it, as one string of names.
    std::string contents() const
    {
        std::string names;
        for (const auto &e : std::filesystem::recursive_directory_iterator(path))
            names += e.path().string() + " ";
        return names;
    }
    std::string path;
};

Captured run(const ZipBuilder &z, const char *options)
{
    z.write("t.zip");
    return capture([&] { return KtUnzip("t.zip", "*", options, nullptr); });
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

const char *UNABLE = "mapame:  unable to process [%s]\n";

std::string unable(const std::string &name)
{
    char line[1100];
    snprintf(line, sizeof line, UNABLE, name.c_str());
    return line;
}

}  // namespace

// A link made by the archive is not followed by a later member.
TEST(Hostile, LinkThenWriteThroughIt)
{
    Outside outside;
    TempDir dir;
    for (const char *options : {"", "o", "d"}) {
        SCOPED_TRACE(options);
        std::filesystem::remove("link");
        ZipBuilder z;
        z.add_symlink("link", outside.path);
        z.add_stored("link/passwd", "owned");
        z.add_dir("link/sub");
        z.add_stored("link/sub/x", "owned");
        Captured c = run(z, options);
        EXPECT_EQ(outside.contents(), "");
        if (strcmp(options, "d") == 0)
            continue;  // junked paths: passwd and x land in the tree itself
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.err, "mapname:  link exists but is not a directory\n" +
                             unable("link/passwd") +
                             "mapname:  link exists but is not a directory\n" +
                             unable("link/sub/") +
                             "mapname:  link exists but is not a directory\n" +
                             unable("link/sub/x"));
    }
    EXPECT_EQ(read_file("passwd"), "owned");
}

// A link that was on the path before the extraction is refused the same way.
TEST(Hostile, ExistingLinkOnThePath)
{
    Outside outside;
    TempDir dir;
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), "d/planted"), 0);
    ZipBuilder z;
    z.add_stored("d/planted/file", "owned");
    Captured c = run(z, "o");
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(c.err, "mapname:  d/planted exists but is not a directory\n" +
                         unable("d/planted/file"));
    EXPECT_EQ(outside.contents(), "");
}

// A link at the output name is replaced, not written through.
TEST(Hostile, LinkAtTheOutputName)
{
    Outside outside;
    TempDir dir;
    std::string victim = outside.path + "/victim";
    write_file(victim, "precious");
    ZipBuilder z;
    z.add_symlink("name", victim);
    z.add_stored("name", "owned");  // a second member of the same name
    Captured c = run(z, "o");
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(read_file(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat("name", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("name"), "owned");
    EXPECT_EQ(std::filesystem::remove(victim), true);
    EXPECT_EQ(outside.contents(), "");
}

// Names that climb out or start at the root are refused; nothing is
// written for them, and the members around them are extracted.
TEST(Hostile, DotDotAndAbsoluteNames)
{
    Outside outside;
    TempDir dir;
    ASSERT_EQ(mkdir("inner", 0755), 0);
    ASSERT_EQ(chdir("inner"), 0);
    ZipBuilder z;
    z.add_stored("../up", "owned");
    z.add_stored("a/../../up", "owned");
    z.add_stored("..\\up", "owned");
    z.add_stored(outside.path + "/abs", "owned");
    z.add_stored("ok", "fine");
    Captured c = run(z, "o");
    EXPECT_EQ(c.result, 2);
    EXPECT_NE(c.err.find("mapname:  conversion of [../up] failed\n"), std::string::npos);
    EXPECT_NE(c.err.find("mapname:  conversion of [a/../../up] failed\n"), std::string::npos);
    EXPECT_NE(c.err.find("mapname:  conversion of [..\\up] failed\n"), std::string::npos);
    EXPECT_NE(c.err.find(unable(outside.path + "/abs")), std::string::npos);
    EXPECT_EQ(read_file("ok"), "fine");
    EXPECT_FALSE(exists("../up"));
    EXPECT_FALSE(exists("up"));
    EXPECT_EQ(outside.contents(), "");
    ASSERT_EQ(chdir(".."), 0);
}

// Set-user-ID and set-group-ID bits of an archive's mode are not applied.
TEST(Hostile, SetIdBitsDropped)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("suid", "#!/bin/sh\n").mode(0106755);
    z.add_stored("sgid", "#!/bin/sh\n").mode(0102750);
    Captured c = run(z, "qq");
    EXPECT_EQ(c.result, 0);
    struct stat st;
    ASSERT_EQ(stat("suid", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat("sgid", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}
