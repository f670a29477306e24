// test_jobs_producers.cpp -- the command's --jobs on archives that other
// producers write: Python's zipfile, 7-Zip, bsdtar and jar, with their
// methods, folder entries, links, data descriptors, encryption, ZIP64 end
// records, names in UTF-8 and in code page 437, and members damaged here
// and there.  Each row makes its archive at test time (skipped when its
// producer is missing), then tests and extracts it with one process and
// with eight workers: the standard output, the messages, the status and
// the extracted tree (bytes, modes, times, link targets) are the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/tree_facts.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

bool have(const char *probe) { return system(probe) == 0; }

// 2015-06-07 08:00:00 local time plus the given seconds: every time the
// producers record lies before 2020 (see tree_facts).
time_t local_time(long seconds)
{
    struct tm tm = {};
    tm.tm_year = 115;
    tm.tm_mon = 5;
    tm.tm_mday = 7;
    tm.tm_hour = 8;
    tm.tm_isdst = -1;
    return mktime(&tm) + seconds;
}

void set_time(const std::string &path, long seconds)
{
    struct timespec t[2] = {{local_time(seconds), 0}, {local_time(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string text_of(int i)
{
    std::string text;
    for (int n = 0; n < 20 + (i * 37) % 900; ++n)
        text += "member " + std::to_string(i) + " line " + std::to_string(n) + "\n";
    return text;
}

// The tree under src/: 320 texts in eight folders and their sub-folders,
// with four modes; a text of 6 MB and four incompressible members; an
// empty file and an empty folder; with links, a link to a file, one to a
// folder others go into, one upwards and one that points nowhere.  Every
// time is set, in even seconds, folders last.
void make_tree(bool links)
{
    const mode_t modes[] = {0644, 0755, 0600, 0640};
    std::vector<std::string> folders = {"src", "src/big", "src/bin", "src/void"};
    for (const std::string &f : folders)
        ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    for (int k = 0; k < 8; ++k) {
        std::string d = "src/d" + std::to_string(k);
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((d + "/s").c_str(), 0750), 0);
        folders.push_back(d);
        folders.push_back(d + "/s");
    }
    for (int i = 0; i < 320; ++i) {
        char path[64];
        snprintf(path, sizeof path, "src/d%d/%sf%03d.txt", i % 8, i % 3 ? "" : "s/", i);
        write_file(path, text_of(i));
        ASSERT_EQ(chmod(path, modes[i % 4]), 0);
        set_time(path, 2 * i);
    }
    std::string big;
    for (int n = 0; big.size() < (6u << 20); ++n)
        big += "big text line " + std::to_string(n * 2654435761u) + "\n";
    write_file("src/big/large.txt", big);
    set_time("src/big/large.txt", 1000);
    for (int k = 0; k < 4; ++k) {
        std::string path = "src/bin/r" + std::to_string(k) + ".bin";
        write_file(path, pseudo_random(300000 + 1000 * k, 0x9E3779B9u + k));
        set_time(path, 1100 + 2 * k);
    }
    write_file("src/empty.txt", "");
    set_time("src/empty.txt", 1200);
    if (links) {
        const char *pairs[][2] = {{"src/lf", "d0/sf000.txt"}, {"src/ld", "d1"},
                                  {"src/d2/up", "../d3/f011.txt"}, {"src/d4/gone", "nowhere"}};
        for (auto &p : pairs) {
            ASSERT_EQ(symlink(p[1], p[0]), 0);
            set_time(p[0], 1300);
        }
    }
    for (size_t k = folders.size(); k-- > 0;)
        set_time(folders[k], 1400 + 2 * (long)k);
}

// Python's zipfile, one archive a.zip per mode.  Links are written as
// their own entries (zipfile.write follows them): mode 0120777, the target
// as data, as Unix archivers store them.
const char *PYTHON_SCRIPT = R"(
import io, os, sys, time, zipfile

mode = sys.argv[1]

class Stream(io.RawIOBase):
    """An output that cannot seek: zipfile then writes data descriptors."""
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)

def add_tree(z, alternate=False):
    n = 0
    for root, dirs, files in os.walk('src'):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(root, name)
            arcname = os.path.relpath(path, 'src')
            if os.path.islink(path):
                st = os.lstat(path)
                info = zipfile.ZipInfo(arcname, time.localtime(st.st_mtime)[:6])
                info.create_system = 3
                info.external_attr = 0o120777 << 16
                z.writestr(info, os.readlink(path))
            elif alternate and os.path.isfile(path):
                n += 1
                z.write(path, arcname, zipfile.ZIP_STORED if n % 2 else zipfile.ZIP_DEFLATED)
            else:
                z.write(path, arcname)

methods = {'deflate': zipfile.ZIP_DEFLATED, 'stored': zipfile.ZIP_STORED,
           'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}
if mode in methods:
    with zipfile.ZipFile('a.zip', 'w', methods[mode]) as z:
        add_tree(z)
elif mode == 'stream':
    with open('a.zip', 'wb') as f:
        with zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as z:
            add_tree(z)
elif mode == 'many':
    with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(70000):
            if i % 100 == 0:
                info = zipfile.ZipInfo('m%03d/' % (i // 100), (2014, 1 + i % 12, 1, 2, 3, 4))
                info.external_attr = 0o40755 << 16 | 0x10
                z.writestr(info, b'')
            info = zipfile.ZipInfo('m%03d/e%05d.txt' % (i // 100, i), (2015, 1 + i % 12, 1 + i % 28, 8, 9, 10))
            info.external_attr = (0o100644 if i % 3 else 0o100755) << 16
            info.create_system = 3
            z.writestr(info, 'entry %d\n' % i * (1 + i % 5), zipfile.ZIP_DEFLATED)
elif mode == 'utf8':
    words = ['Straße', 'résumé', 'Ärger', '日本語', 'Ελληνικά', 'emoji 🎉', 'naïve façade']
    with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(140):
            w, v = words[i % len(words)], words[(i // 7) % len(words)]
            info = zipfile.ZipInfo('%s/%03d %s.txt' % (w, i, v), (2015, 6, 7, 8, 9, 10 + i % 40))
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            z.writestr(info, ('%s %s %d\n' % (w, v, i)) * (i + 1), zipfile.ZIP_DEFLATED)
elif mode == 'cp437':
    # Names in code page 437 without the UTF-8 flag, marked as made on
    # MS-DOS, as the archivers of that system wrote them.
    zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode('cp437'), self.flag_bits)
    words = ['Straße', 'résumé', 'Ärger', 'naïve façade', 'ñandú ½', 'Åse £5']
    with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_DEFLATED) as z:
        for i in range(120):
            w, v = words[i % len(words)], words[(i // 6) % len(words)]
            info = zipfile.ZipInfo('%s/%03d %s.txt' % (w, i, v), (2015, 6, 7, 8, 9, 10 + i % 40))
            info.create_system = 0
            z.writestr(info, ('%s %s %d\r\n' % (w, v, i)) * (i + 1), zipfile.ZIP_DEFLATED)
elif mode == 'damaged':
    with zipfile.ZipFile('a.zip', 'w') as z:
        add_tree(z, alternate=True)
    # A byte flipped in the middle of the data of a few members, stored
    # and deflated ones, near the start, in the middle and at the end.
    with open('a.zip', 'r+b') as f:
        members = [i for i in zipfile.ZipFile('a.zip').infolist() if i.compress_size > 100]
        for k in (1, 2, 40, 41, 150, 151, len(members) - 1):
            i = members[k]
            f.seek(i.header_offset + 26)
            head = f.read(4)
            start = i.header_offset + 30 + head[0] + 256 * head[1] + head[2] + 256 * head[3]
            f.seek(start + i.compress_size // 2)
            b = f.read(1)
            f.seek(start + i.compress_size // 2)
            f.write(bytes([b[0] ^ 0x5A]))
)";

enum Source { NONE, PLAIN, LINKS };

struct Row {
    const char *what;
    const char *probe;   // succeeds when the producer is there
    Source source;       // the tree made under src/ first
    const char *make;    // makes a.zip in the test's folder
    std::vector<std::string> options;  // given to both runs
    const char *marker;  // bytes the archive must hold (what the row is about), or ""
    size_t marker_size;
    int status[2];       // of the test and of the extraction, with one process
    bool one_process = false;  // its extraction with --jobs 8 runs in one process, for a reason
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.what; }

const char *PYTHON = "python3 -c 'import zipfile, bz2, lzma' >/dev/null 2>&1";
const char *SEVEN = "7z i >/dev/null 2>&1";
const char *BSDTAR = "bsdtar --version >/dev/null 2>&1";
const char *JAR = "jar --version >/dev/null 2>&1";

const char ZIP64_END[] = "PK\x06\x06";
const char DESCRIPTOR[] = "PK\x07\x08";

// The tree given as "." ("./d1/f001.txt"), then d1 again from another tree
// of other contents ("d1/f001.txt"): each of its files named twice, asked
// about, the first kept under -n, the last written under -o.
const char TWICE[] =
    "mkdir again && cp -pr src/d1 again/ && sed -i s/line/LINE/ again/d1/*.txt again/d1/s/*.txt "
    "&& cd src && bsdtar --format zip -cf ../a.zip . -C ../again d1";

// A link "ld" (to d1) first, then a folder "ld" of other files, from the
// tree given as "." ("./ld/f1.txt") or by name ("ld/f1.txt"): the folder
// and its files are refused, since the link stands on their path.
#define LINK_FIRST(names)                                                                   \
    "mkdir links && ln -s d1 links/ld && mkdir src/ld && for i in 1 2 3 4 5 6 7 8 9; do "    \
    "echo $i > src/ld/f$i.txt; done && touch -h -d '2015-06-07 08:09:10' links/ld src/ld "   \
    "src/ld/* src && bsdtar --format zip -cf a.zip -C links ld -C ../src " names

const Row ROWS[] = {
    {"zipfile_deflate", PYTHON, LINKS, "python3 make.py deflate", {}, "", 0, {0, 0}},
    {"zipfile_stored", PYTHON, LINKS, "python3 make.py stored", {}, "", 0, {0, 0}},
    {"zipfile_bzip2", PYTHON, PLAIN, "python3 make.py bzip2", {}, "", 0, {0, 0}},
    {"zipfile_lzma", PYTHON, PLAIN, "python3 make.py lzma", {}, "", 0, {0, 0}},
    {"zipfile_to_a_stream", PYTHON, LINKS, "python3 make.py stream", {}, DESCRIPTOR, 4, {0, 0}},
    {"zipfile_70000_entries", PYTHON, NONE, "python3 make.py many", {}, ZIP64_END, 4, {0, 0}},
    {"zipfile_utf8_names", PYTHON, NONE, "python3 make.py utf8", {}, "", 0, {0, 0}},
    {"zipfile_cp437_names", PYTHON, NONE, "python3 make.py cp437", {}, "Stra\xE1" "e/", 6,
     {0, 0}},
    {"zipfile_damaged_members", PYTHON, PLAIN, "python3 make.py damaged", {}, "", 0, {103, 103}},
    {"7z_deflate", SEVEN, PLAIN, "cd src && 7z a -tzip -mm=Deflate ../a.zip . >/dev/null", {},
     "", 0, {0, 0}},
    {"7z_deflate64", SEVEN, PLAIN, "cd src && 7z a -tzip -mm=Deflate64 ../a.zip . >/dev/null",
     {}, "", 0, {0, 0}},
    {"7z_bzip2", SEVEN, PLAIN, "cd src && 7z a -tzip -mm=BZip2 ../a.zip . >/dev/null", {}, "",
     0, {0, 0}},
    {"7z_lzma", SEVEN, PLAIN, "cd src && 7z a -tzip -mm=LZMA ../a.zip . >/dev/null", {}, "", 0,
     {0, 0}},
    {"7z_zstd", SEVEN, PLAIN, "cd src && 7z a -tzip -mm=ZSTD ../a.zip . >/dev/null 2>&1", {},
     "", 0, {0, 0}},
    {"7z_aes256", SEVEN, PLAIN,
     "cd src && 7z a -tzip -p'sesame 7' -mem=AES256 ../a.zip . >/dev/null", {"-P", "sesame 7"},
     "", 0, {0, 0}},
    {"7z_aes256_wrong_password", SEVEN, PLAIN,
     "cd src && 7z a -tzip -p'sesame 7' -mem=AES256 ../a.zip . >/dev/null", {"-P", "sesame 8"},
     "", 0, {1, 1}},
    {"7z_zipcrypto", SEVEN, PLAIN,
     "cd src && 7z a -tzip -p'sesame 7' -mem=ZipCrypto ../a.zip . >/dev/null",
     {"-P", "sesame 7"}, "", 0, {0, 0}},
    {"7z_symlinks", SEVEN, LINKS, "cd src && 7z a -tzip -snl ../a.zip . >/dev/null", {}, "", 0,
     {0, 0}},
    {"bsdtar_links_and_folders", BSDTAR, LINKS, "cd src && bsdtar --format zip -cf ../a.zip .",
     {}, DESCRIPTOR, 4, {0, 0}},
    {"bsdtar_stored_to_a_pipe", BSDTAR, LINKS,
     "cd src && bsdtar --format zip --options zip:compression=store -cf - * | cat > ../a.zip",
     {}, DESCRIPTOR, 4, {0, 0}},
    {"bsdtar_files_named_twice", BSDTAR, LINKS, TWICE, {}, "./d1/", 5, {0, 1}, true},
    {"bsdtar_files_named_twice_n", BSDTAR, LINKS, TWICE, {"-n"}, "./d1/", 5, {0, 0}},
    {"bsdtar_files_named_twice_o", BSDTAR, LINKS, TWICE, {"-o"}, "./d1/", 5, {0, 0}},
    {"bsdtar_a_link_before_its_folder", BSDTAR, PLAIN, LINK_FIRST("ld d0 d1"), {}, "", 0,
     {0, 2}},
    {"bsdtar_a_link_before_its_folder_dot", BSDTAR, PLAIN, LINK_FIRST("."), {}, "./ld/", 5,
     {0, 2}},
    {"bsdtar_cp437_names", BSDTAR, NONE,
     "mkdir -p n/Straße n/Ärger && for i in 0 1 2 3 4 5 6 7 8 9; do "
     "for w in Straße Ärger; do for v in 'résumé' 'naïve' 'ñandú ½'; do "
     "echo \"$w $v $i\" > \"n/$w/$i $v.txt\"; done; done; done && "
     "find n -exec touch -h -d '2015-06-07 08:09:10' {} + && "
     "cd n && LC_ALL=C.UTF-8 bsdtar --format zip --options zip:hdrcharset=CP437 -cf ../a.zip *",
     {}, "Stra\xE1" "e/", 6, {0, 0}},
    {"jar_folders_and_descriptors", JAR, PLAIN, "jar cf a.zip -C src . >/dev/null", {},
     DESCRIPTOR, 4, {0, 0}},
    {"jar_stored", JAR, PLAIN, "jar cf0M a.zip -C src . >/dev/null", {}, "", 0, {0, 0}},
};

class JobsProducers : public ::testing::TestWithParam<Row> {};

}  // namespace

// Tests and extracts the row's archive with --jobs 1 and --jobs 8, each in
// a folder of its own (so that both print the same paths): the same
// standard output, messages, status and tree, and eight workers ran.
TEST_P(JobsProducers, EightWorkersMatchOneProcess)
{
    const Row &row = GetParam();
    if (!have(row.probe))
        GTEST_SKIP() << "producer missing (" << row.probe << ")";
    TempDir dir;
    if (row.source != NONE)
        make_tree(row.source == LINKS);
    write_file("make.py", PYTHON_SCRIPT);
    if (system(row.make) != 0) {
        if (std::string(row.what) == "7z_zstd")
            GTEST_SKIP() << "this 7z writes no zstd into ZIP archives";
        FAIL() << "the producer failed: " << row.make;
    }
    std::string archive = read_file("a.zip");
    ASSERT_GT(archive.size(), 1000u);
    if (row.marker_size) {
        EXPECT_NE(archive.find(std::string(row.marker, row.marker_size)), std::string::npos)
            << "the producer no longer writes what this row is about";
    }
    for (const char *action : {"-t", "-x"}) {  // ORDER: Row::status
        SCOPED_TRACE(action);
        CommandRun runs[2];
        std::map<std::string, std::string> trees[2];
        for (int k = 0; k < 2; ++k) {
            std::string here = "run" + std::to_string(k) + action;
            std::filesystem::create_directory(here);
            ASSERT_EQ(chdir(here.c_str()), 0);
            std::vector<std::string> args = {action};
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {"--jobs", k ? "8" : "1", "-d", "out", "../a.zip"});
            runs[k] = run_command(args);
            trees[k] = tree_facts("out");
            ASSERT_EQ(chdir(".."), 0);
            std::filesystem::remove_all(here);
        }
        EXPECT_EQ(runs[0].status, row.status[std::string(action) == "-x"]) << runs[0].err;
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(without_jobs_notes(runs[1].err), without_jobs_notes(runs[0].err));
        EXPECT_EQ(trees[1], trees[0]);
        if (std::string(action) == "-x" && row.status[1] == 0) {
            EXPECT_GT(trees[0].size(), 20u);
        }
        bool one = row.one_process && std::string(action) == "-x";
        const char *note = one ? "ktunzip: one process: " : "ktunzip: 8 worker processes\n";
        EXPECT_NE(runs[1].err.find(note), std::string::npos) << runs[1].err.substr(0, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Producers, JobsProducers, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.what);
                         });
