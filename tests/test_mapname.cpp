// test_mapname.cpp -- entry names mapped to paths: the byte rules, the
// directories created, and the refusals that keep every path inside the
// extraction directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/entry.h"
#include "extract/admit.h"
#include "extract/mapname.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using kt_test::capture;
using kt_test::exists;
using kt_test::TempDir;
using kt_test::write_file;

namespace {

// Puts one entry name at a time through mapname and checks its result, the path it leaves in
// filename, what it prints and which directories exist afterwards. The input travels in globals
// (filename, jflag, V_flag, quietflg and the host system in pInfo), so a test has to set those it
// depends on before the call. Names and setup paths are relative, so a TempDir is made before
// anything is created. The archive tests then run KtUnzip on built archives, where members follow
// one another and links or directories from earlier ones are already in place.
bool is_dir(const char *path)
{
    struct stat st;
    // lstat does not follow a final link, so a link to a directory counts as no directory here,
    // the same distinction the refusals below depend on.
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Taken from the C library at run time, so the expected text matches the system's own wording. It
// must stay above rows, which copies it: globals in one source file are initialized in the order
// they are defined.
const std::string NoEntry = std::string(strerror(ENOENT));

// Rows are filled by position, so a new field belongs at the end with a default, as host has, or
// every row must change.
struct Row {
    const char *name;
    std::string entry;       // the entry's name
    int jflag, V_flag, create_dirs;
    void (*prep)();          // what exists before, or nullptr
    // In the table 0 is a file path ready for use, 2 a folder entry or a directory that is missing
    // and may not be created, and 3 a refused name.
    int result;
    // A refused name is expected back unchanged, even where separators or dropped bytes would have
    // altered it: .[x].\y stays as it was given.
    std::string mapped;      // filename afterwards
    // Errors come first, then standard output. The latter is a lone line end when a folder entry
    // created something, and empty otherwise.
    std::string err, out;
    const char *made;        // a directory that exists afterwards, or nullptr
    const char *not_made;    // a path that does not, or nullptr
    int host = 3;            // the entry's host system (2: VAX/VMS, whose rules differ)
};

void dirs_a_b() { mkdir("a", 0755); mkdir("a/b", 0755); }
void file_f() { write_file("f", "x"); }
void file_in_a() { mkdir("a", 0755); write_file("a/f", "x"); }
// The link's target lies inside the extraction directory, yet the row expects a refusal: what
// counts is that the component is a link, not where it leads.
void link_to_dir() { mkdir("real", 0755); symlink("real", "link"); }

// Message texts spell a control byte as four characters, \x16, while the mapped name keeps the
// single byte. Literals are split after \xfe because a hex escape takes in every hex digit that
// follows, and the b would become part of it. Refusal does not undo earlier work: a/.. fails with
// 3, but its row expects the directory a to exist.
const Row rows[] = {
    {"nested name creates its directories", "a/b/c.txt", 0, 0, 1, nullptr,
     0, "a/b/c.txt", "", "", "a/b", nullptr},
    {"junked paths create nothing", "a/b/c.txt", 1, 0, 1, nullptr,
     0, "c.txt", "", "", nullptr, "a"},
    {"backslash separates", "a\\b", 0, 0, 1, nullptr,
     0, "a/b", "", "", "a", nullptr},
    {"directory entry", "a/b/", 0, 0, 1, nullptr,
     2, "a/b/", "", "\n", "a/b", nullptr},
    {"directory entry already there", "a/b/", 0, 0, 1, dirs_a_b,
     2, "a/b/", "", "", "a/b", nullptr},
    {"missing directory not to be created", "x/y.txt", 0, 0, 0, nullptr,
     2, "x/y.txt", "", "", nullptr, "x"},
    {"existing directories without creating", "a/b/c", 0, 0, 0, dirs_a_b,
     0, "a/b/c", "", "", nullptr, nullptr},
    {"version suffix cut", "FILE.TXT;3", 0, 0, 1, nullptr,
     0, "FILE.TXT", "", "", nullptr, nullptr, 2},
    {"version suffix kept", "FILE.TXT;3", 0, 1, 1, nullptr,
     0, "FILE.TXT;3", "", "", nullptr, nullptr, 2},
    {"suffix cut ends the scan", "a;1/b", 0, 0, 1, nullptr,
     0, "a", "", "", nullptr, "a", 2},
    {"bracketed part dropped", "[dir]file", 0, 0, 1, nullptr,
     0, "file", "", "", nullptr, nullptr, 2},
    {"angle brackets dropped", "a<x>b", 0, 0, 1, nullptr,
     0, "ab", "", "", nullptr, nullptr, 2},
    // Other systems' names use these bytes as characters: cutting them
    // would make photo[1].jpg and photo[2].jpg one file.
    {"semicolon ordinary off VAX/VMS", "notes;draft.txt", 0, 0, 1, nullptr,
     0, "notes;draft.txt", "", "", nullptr, nullptr},
    {"brackets ordinary off VAX/VMS", "photo[1].jpg", 0, 0, 1, nullptr,
     0, "photo[1].jpg", "", "", nullptr, nullptr},
    {"angle brackets ordinary off VAX/VMS", "song <2>.mp3", 0, 0, 1, nullptr,
     0, "song <2>.mp3", "", "", nullptr, nullptr},
    {"brackets ordinary in a directory", "[a]/b;1", 0, 0, 1, nullptr,
     0, "[a]/b;1", "", "", "[a]", nullptr, 0},
    {"tab dropped", "a\tb", 0, 0, 1, nullptr,
     0, "ab", "", "", nullptr, nullptr},
    {"tab kept after control-V", "a\x16\tb", 0, 0, 1, nullptr,
     0, "a\tb", "", "", nullptr, nullptr},
    {"control-V and slash", "a\x16/b", 0, 0, 1, nullptr,
     0, "a/b", "", "", "a", nullptr},
    {"0x7F and 0xFF dropped, 0x80 to 0xFE kept", "a\x7f\xff\x80\xfe" "b", 0, 0, 1, nullptr,
     0, "a\x80\xfe" "b", "", "", nullptr, nullptr},
    {"blank, dot and colon kept", "a: b.c", 0, 0, 1, nullptr,
     0, "a: b.c", "", "", nullptr, nullptr},
    {"dot component", "./x", 0, 0, 1, nullptr,
     0, "./x", "", "", nullptr, nullptr},
    {"leading dot-dot", "../x", 0, 0, 1, nullptr,
     3, "../x", "mapname:  conversion of [../x] failed\n", "", nullptr, nullptr},
    {"inner dot-dot", "a/../x", 0, 0, 1, nullptr,
     3, "a/../x", "mapname:  conversion of [a/../x] failed\n", "", nullptr, nullptr},
    {"final dot-dot", "a/..", 0, 0, 1, nullptr,
     3, "a/..", "mapname:  conversion of [a/..] failed\n", "", "a", nullptr},
    {"dot-dot junked", "../../x", 1, 0, 1, nullptr,
     0, "x", "", "", nullptr, nullptr},
    // A folder entry written with backslashes, as Windows tools write them.
    {"ends in a backslash: a folder entry", "a\\", 0, 0, 1, nullptr,
     2, "a/", "", "\n", "a", nullptr},
    {"folder entry in backslashes", "d\\e\\", 0, 0, 1, nullptr,
     2, "d/e/", "", "\n", "d/e", nullptr},
    {"folder entry in backslashes, junked", "d\\e\\", 1, 0, 1, nullptr,
     2, "d\\e\\", "", "", nullptr, "d"},
    {"empty name", "", 0, 0, 1, nullptr,
     3, "", "mapname:  conversion of [] failed\n", "", nullptr, nullptr},
    {"absolute name", "/etc/x", 0, 0, 1, nullptr,
     3, "/etc/x", NoEntry + "\nmapame:  unable to process [/etc/x]\n", "", nullptr, nullptr},
    {"absolute name, no creating", "/etc/x", 0, 0, 0, nullptr,
     2, "/etc/x", "", "", nullptr, nullptr},
    {"absolute name junked", "/etc/x", 1, 0, 1, nullptr,
     0, "x", "", "", nullptr, nullptr},
    {"component is a file", "f/x", 0, 0, 1, file_f,
     3, "f/x",
     "mapname:  f exists but is not a directory\nmapame:  unable to process [f/x]\n", "",
     nullptr, nullptr},
    {"inner component is a file", "a/f/x", 0, 0, 1, file_in_a,
     3, "a/f/x",
     "mapname:  a/f exists but is not a directory\nmapame:  unable to process [a/f/x]\n", "",
     nullptr, nullptr},
    {"component is a link to a directory", "link/x", 0, 0, 1, link_to_dir,
     3, "link/x",
     "mapname:  link exists but is not a directory\nmapame:  unable to process [link/x]\n",
     "", nullptr, "real/x"},
    // A quoted slash is still a separator, so it cannot smuggle an absolute
    // name or a dot-dot component past the checks.
    {"quoted slashes make an absolute name", "\x16/etc\x16/passwd", 0, 0, 1, nullptr,
     3, "\x16/etc\x16/passwd",
     NoEntry + "\nmapame:  unable to process [\\x16/etc\\x16/passwd]\n", "", nullptr,
     nullptr},
    {"quoted slash after dot-dot", "..\x16/x", 0, 0, 1, nullptr,
     3, "..\x16/x", "mapname:  conversion of [..\\x16/x] failed\n", "", nullptr, nullptr},
    {"quoted slashes climbing", "a/..\x16/..\x16/x", 0, 0, 1, nullptr,
     3, "a/..\x16/..\x16/x", "mapname:  conversion of [a/..\\x16/..\\x16/x] failed\n", "",
     nullptr, nullptr},
    {"dot-dot made by dropping a bracket", ".[x].\\y", 0, 0, 1, nullptr,
     3, ".[x].\\y", "mapname:  conversion of [.[x].\\y] failed\n", "", nullptr, nullptr, 2},
};

TEST(Mapname, Table)
{
    for (const auto &r : rows) {
        // A new directory for each row, made before prep runs, so that what one row creates cannot
        // satisfy or block the next.
        TempDir dir;
        if (r.prep)
            r.prep();
        jflag = r.jflag;
        V_flag = r.V_flag;
        pInfo->host_system = r.host;
        // The extra byte copies the terminating null. The call rewrites this buffer in place, so
        // it has to be filled again for each row.
        memcpy(filename, r.entry.c_str(), r.entry.size() + 1);
        const int create = r.create_dirs;
        auto c = capture([create] { return mapname(create); });
        EXPECT_EQ(c.result, r.result) << r.name;
        // Read only after the call, when the buffer holds the mapped path: a\b has become a/b, and
        // a/b/c.txt with junked paths has become c.txt.
        EXPECT_EQ(std::string(filename), r.mapped) << r.name;
        EXPECT_EQ(c.err, r.err) << r.name;
        EXPECT_EQ(c.out, r.out) << r.name;
        if (r.made) {
            EXPECT_TRUE(is_dir(r.made)) << r.name << ": " << r.made;
        }
        if (r.not_made) {
            EXPECT_FALSE(exists(r.not_made)) << r.name << ": " << r.not_made;
        }
    }
}

// An archive that makes "link" -> an outside directory and then writes
// "link/passwd" must not reach the outside, neither through a file nor
// through a directory entry.
TEST(Mapname, LinkOnThePathNeverLeadsOutside)
{
    // mkdtemp writes the unique name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char outside[] = "/tmp/kt_outside_XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    {
        // The inner block ends this directory's life before the outside one is examined and
        // removed.
        TempDir dir;
        ASSERT_EQ(symlink(outside, "link"), 0);
        jflag = 0;
        // A file, a folder entry and a file one level deeper. All three stop at the first
        // component, so they give the same message apart from the name.
        for (const char *name : {"link/passwd", "link/sub/", "link/sub/x"}) {
            strcpy(filename, name);
            auto c = capture([] { return mapname(1); });
            EXPECT_EQ(c.result, 3) << name;
            EXPECT_EQ(c.err, "mapname:  link exists but is not a directory\n"
                             "mapame:  unable to process [" + std::string(name) + "]\n")
                << name;
        }
    }
    EXPECT_FALSE(exists((std::string(outside) + "/sub").c_str()));
    // rmdir succeeds only on an empty directory, so this both cleans up and proves that no file of
    // whatever name arrived there.
    EXPECT_EQ(rmdir(outside), 0) << "the outside directory stayed empty";
}

TEST(Mapname, FailedCreationIsReportedWithThePath)
{
    TempDir dir;
    jflag = 0;
    // A name too long for the system makes mkdir fail.
    std::string longname(300, 'd');
    // The component alone is too long, at 300 characters against the usual limit of 255; the whole
    // path of 302 is well within the path limit.
    std::string entry = longname + "/x";
    strcpy(filename, entry.c_str());
    auto c = capture([] { return mapname(1); });
    EXPECT_EQ(c.result, 3);
    // The first line names the component that failed, the second the whole entry.
    EXPECT_EQ(c.err, longname + ": " + strerror(ENAMETOOLONG) +
                         "\nmapame:  unable to process [" + entry + "]\n");
}

TEST(Mapname, DirectoryEntryReportsOnlyWhatThisCallCreated)
{
    TempDir dir;
    jflag = 0;
    // With a already there, only b is left to create.
    mkdir("a", 0755);
    strcpy(filename, "a/b/");
    auto c = capture([] { return mapname(1); });
    EXPECT_EQ(c.result, 2);
    // One line end for the entry, not one per directory: the table expects the same when both a
    // and b are new, and nothing when both exist.
    EXPECT_EQ(c.out, "\n");
    EXPECT_TRUE(is_dir("a/b"));
}

// At quiet level 2 nothing goes to standard output, the folder's line end
// neither; below it the line end stays.
TEST(Mapname, DirectoryEntryQuietAtLevelTwo)
{
    TempDir dir;
    jflag = 0;
    // Each level gets a folder name of its own. A folder that already exists prints nothing at any
    // level, which would hide the difference between 1 and 2.
    for (int level : {0, 1, 2}) {
        quietflg = level;
        std::string name = "q" + std::to_string(level) + "/";
        strcpy(filename, name.c_str());
        auto c = capture([] { return mapname(1); });
        EXPECT_EQ(c.result, 2);
        EXPECT_EQ(c.out, level < 2 ? "\n" : "") << "quiet level " << level;
        EXPECT_TRUE(is_dir(name.c_str()));
    }
    // The level is global and would silence output in later tests.
    quietflg = 0;
}

}  // namespace

namespace {

// Whole archives: nothing that an archive says may put a file outside the
// extraction directory.
TEST(HostileArchive, NothingAppearsOutsideTheExtractionDirectory)
{
    char outside[] = "/tmp/kt_outside_XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);
    const std::string out = outside;
    {
        TempDir dir;
        kt_test::ZipBuilder z;
        // The link must come first, so that it is on disk when the members below try to pass
        // through it.
        z.add_symlink("link", out);
        z.add_stored("link/passwd", "written through the link");
        z.add_dir("link/sub/");
        z.add_stored("../escaped", "up");
        z.add_stored(out + "/absolute", "absolute");
        // Backslashes separate, so this reads as a/../../backslashed and climbs out by one level.
        z.add_stored("a\\..\\..\\backslashed", "up");
        // Control-V quotes the slash after it. Cutting the leading slash from out and putting the
        // quoted one in its place gives the same absolute path in disguise.
        z.add_stored("\x16/" + out.substr(1) + "/quoted", "quoted");
        z.write("hostile.zip");
        auto c = capture([] { return KtUnzip("hostile.zip", "*", "o", nullptr); });
        EXPECT_EQ(c.result, 2);
        // Searched for rather than compared whole, since the other refused members write to the
        // same stream. Finding the later ../escaped message as well shows that the run goes on
        // after a refusal.
        EXPECT_NE(c.err.find("mapname:  link exists but is not a directory\n"
                             "mapame:  unable to process [link/passwd]\n"),
                  std::string::npos) << c.err;
        EXPECT_NE(c.err.find("mapname:  conversion of [../escaped] failed\n"),
                  std::string::npos) << c.err;
        struct stat st;
        // The link itself is legitimate and must survive: lstat looks at the link and not at the
        // directory behind it.
        ASSERT_EQ(lstat("link", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Relative to the extraction directory, so it has to be checked while that directory is
        // still in use.
        EXPECT_FALSE(exists("../escaped"));
    }
    EXPECT_EQ(rmdir(outside), 0) << "the outside directory stayed empty";
}

}  // namespace

// Directories checked in one call are not queried again in it, but a new
// call checks afresh: a directory replaced by a file between two calls is
// refused in the second.
TEST(Mapname, DirectoriesAreRememberedOnlyWithinACall)
{
    TempDir dir;
    kt_test::ZipBuilder z;
    // Two members in one directory, so the second can use what the call already knows about a/b.
    z.add_stored("a/b/one", "1");
    z.add_stored("a/b/two", "2");
    z.write("first.zip");
    auto c = capture([] { return KtUnzip("first.zip", "*", "q", nullptr); });
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(kt_test::read_file("a/b/two"), "2");

    // The files go first because rmdir refuses a directory that still has entries.
    ASSERT_EQ(unlink("a/b/one"), 0);
    ASSERT_EQ(unlink("a/b/two"), 0);
    ASSERT_EQ(rmdir("a/b"), 0);
    write_file("a/b", "now a file");
    kt_test::ZipBuilder y;
    y.add_stored("a/b/three", "3");
    y.write("second.zip");
    c = capture([] { return KtUnzip("second.zip", "*", "q", nullptr); });
    // The whole call reports 2, although mapname itself returns 3 for such a name.
    EXPECT_EQ(c.result, 2);
    EXPECT_EQ(c.err,
              "mapname:  a/b exists but is not a directory\n"
              "mapame:  unable to process [a/b/three]\n");
    // The refused member must not have replaced or changed the file that stands in its way.
    EXPECT_EQ(kt_test::read_file("a/b"), "now a file");
}
