// test_interop.cpp -- stored archives made by other producers: Python's
// zipfile (to a file, and to a stream, which puts sizes and CRC in data
// descriptors) and libarchive's bsdtar; and names as Java's jar writes
// them, marked as made on MS-DOS but in the case the user gave.  The archives are made at test
// time from a small tree; a test is skipped when its producer is missing.
// Extracted, the tree comes back byte for byte, with its permission bits
// (whatever the creation mask), its files' times (stored as local time in
// two-second steps) and its links; directories are created.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct TreeFile {
    const char *path;  // below the tree's root
    std::string content;
    mode_t mode;
    int second;  // of the file's time, 2015-06-07 08:09:ss local time
};

const TreeFile FILES[] = {
    {"a.txt", "hello\n", 0751, 11},  // an odd second: stored as 10
    {"sub/b.bin", pseudo_random(5000, 987654321), 0600, 20},
    {"sub/empty", "", 0644, 30},
    {"sub/deeper/c.txt", std::string(2048, 'c'), 0755, 41},
};

struct TreeLink {
    const char *path;
    const char *target;
};
const TreeLink LINKS[] = {{"ln", "a.txt"}, {"sub/dl", "../a.txt"}};

time_t local_time(int second)
{
    struct tm tm = {};
    tm.tm_year = 115;
    tm.tm_mon = 5;
    tm.tm_mday = 7;
    tm.tm_hour = 8;
    tm.tm_min = 9;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The tree under src/.
void make_tree()
{
    ASSERT_EQ(mkdir("src", 0755), 0);
    ASSERT_EQ(mkdir("src/sub", 0750), 0);
    ASSERT_EQ(mkdir("src/sub/deeper", 0755), 0);
    for (const TreeFile &f : FILES) {
        std::string path = std::string("src/") + f.path;
        write_file(path, f.content);
        ASSERT_EQ(chmod(path.c_str(), f.mode), 0);
        struct utimbuf times = {local_time(f.second), local_time(f.second)};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    for (const TreeLink &l : LINKS)
        ASSERT_EQ(symlink(l.target, (std::string("src/") + l.path).c_str()), 0);
}

// Extracts archive into out/ under the creation mask 027, which the
// permission bits then show, and compares the tree.
void extract_and_compare(const std::string &archive)
{
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(chdir("out"), 0);
    mode_t old_mask = umask(027);
    Captured c = capture([&] { return KtUnzip(archive.c_str(), "*", "", nullptr); });
    umask(old_mask);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(c.result, 0) << c.out;
    EXPECT_EQ(c.err, "");

    for (const TreeFile &f : FILES) {
        SCOPED_TRACE(f.path);
        std::string path = std::string("out/") + f.path;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path), f.content);
        EXPECT_EQ(st.st_mode & 07777, f.mode & ~027u);
        // The entry holds the local time in two-second steps.
        time_t source = local_time(f.second);
        EXPECT_LE(st.st_mtime, source);
        EXPECT_LT(source - st.st_mtime, 2);
    }
    struct stat st;
    EXPECT_EQ(stat("out/sub/deeper", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (const TreeLink &l : LINKS) {
        SCOPED_TRACE(l.path);
        EXPECT_EQ(link_target(std::string("out/") + l.path), l.target);
    }
}

// zipfile.write() follows links, so links are written as their own entries:
// mode 0120777, target as data, as Unix archivers store them.
const char *PYTHON_SCRIPT = R"(
import io, os, sys, zipfile

class Stream(io.RawIOBase):
    """An output that cannot seek: zipfile then writes data descriptors."""
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

def add_tree(z):
    for root, dirs, files in os.walk('src'):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            arcname = os.path.relpath(path, 'src')
            if os.path.islink(path):
                info = zipfile.ZipInfo(arcname, zipfile.ZipInfo.from_file(path).date_time)
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                z.writestr(info, os.readlink(path))
            else:
                z.write(path, arcname)

with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_STORED) as z:
    add_tree(z)
with open('py_stream.zip', 'wb') as f:
    with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_STORED) as z:
        add_tree(z)
)";

}  // namespace

// Makes py.zip (seekable: sizes in the local headers) and py_stream.zip
// (written to a stream: sizes in data descriptors) from the tree; false
// when python3 with zipfile is not there.
static bool make_python_archives()
{
    if (!have("python3 -c 'import zipfile' >/dev/null 2>&1"))
        return false;
    make_tree();
    write_file("make.py", PYTHON_SCRIPT);
    EXPECT_EQ(system("python3 make.py"), 0);
    return true;
}

TEST(Interop, PythonZipfile)
{
    TempDir dir;
    if (!make_python_archives())
        GTEST_SKIP() << "python3 with zipfile not found";
    extract_and_compare("../py.zip");
}

TEST(Interop, PythonZipfileWithDataDescriptors)
{
    TempDir dir;
    if (!make_python_archives())
        GTEST_SKIP() << "python3 with zipfile not found";
    extract_and_compare("../py_stream.zip");
}

TEST(Interop, Bsdtar)
{
    if (!have("bsdtar --version >/dev/null 2>&1"))
        GTEST_SKIP() << "bsdtar not found";
    TempDir dir;
    make_tree();
    ASSERT_EQ(system("cd src && bsdtar --format zip --options zip:compression=store "
                     "-cf ../bt.zip a.txt ln sub"),
              0);
    extract_and_compare("../bt.zip");
}

// ---- names as their makers meant them ----

namespace {

// Names that today's tools write: mixed case, a pair that differs only in
// case, and brackets, a semicolon and angle brackets, which only VAX/VMS
// names give a meaning.  Each must come back as its own file.
const TreeFile NAMED[] = {
    {"Src/Main.java", "class Main {}\n", 0644, 0},
    {"README.TXT", "upper\n", 0644, 0},
    {"readme.txt", "lower\n", 0644, 0},
    {"photo[1].jpg", "one", 0644, 0},
    {"photo[2].jpg", "two", 0644, 0},
    {"notes;draft.txt", "draft", 0644, 0},
    {"song <2>.mp3", "tune", 0644, 0},
};

int hosts_seen[256];  // entries reported per host system
int count_host(const char *, int, int32_t)
{
    hosts_seen[crec.version_made_by[1]]++;
    return 0;
}

// Extracts the archive into out/ and finds every named file there with its
// content; every entry says it was made on MS-DOS (host 0).
void extract_names_and_compare(const std::string &archive)
{
    memset(hosts_seen, 0, sizeof hosts_seen);
    Captured listed = capture([&] { return KtUnzipEnumFiles(archive.c_str(), "", count_host, 0); });
    EXPECT_EQ(listed.result, 0);
    EXPECT_GE(hosts_seen[0], 7) << "the producer no longer marks entries as made on MS-DOS";
    ASSERT_EQ(mkdir("out", 0755), 0);
    ASSERT_EQ(chdir("out"), 0);
    Captured c = capture([&] { return KtUnzip(("../" + archive).c_str(), "*", "oqq", nullptr); });
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(c.result, 0) << c.err;
    EXPECT_EQ(c.err, "");
    for (const TreeFile &f : NAMED)
        EXPECT_EQ(read_file(std::string("out/") + f.path), f.content) << f.path;
}

}  // namespace

TEST(Interop, JarNamesKeepTheirCase)
{
    if (!have("jar --version >/dev/null 2>&1"))
        GTEST_SKIP() << "jar not found";
    TempDir dir;
    ASSERT_EQ(mkdir("names", 0755), 0);
    ASSERT_EQ(mkdir("names/Src", 0755), 0);
    for (const TreeFile &f : NAMED)
        write_file(std::string("names/") + f.path, f.content);
    ASSERT_EQ(system("jar cfM j.zip -C names . >/dev/null 2>&1"), 0);
    extract_names_and_compare("j.zip");
}

// The same names built here, for machines without a JDK.
TEST(Interop, MsDosHostWithMixedCaseNames)
{
    TempDir dir;
    ZipBuilder z;
    for (const TreeFile &f : NAMED)
        z.add_deflated(f.path, f.content).made_by(20, 0);
    z.write("dos.zip");
    extract_names_and_compare("dos.zip");
}
