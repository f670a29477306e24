// test_command.cpp -- the ktunzip command end to end: the built program run
// as a process with arguments, environment and standard input; its exit
// status, its streams and the files it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

using kt_test::default_interrupts;
using kt_test::exec_command;
using kt_test::exists;
using kt_test::read_file;
using kt_test::TempDir;
using kt_test::write_file;
using kt_test::ZipBuilder;

namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out, err;
};

// Runs the command with args in the working directory; standard input
// reads `input` and then its end.  KTUNZIP is unset unless env sets it.
Outcome ktunzip(const std::vector<std::string> &args, const std::string &input = "",
            const std::vector<std::pair<std::string, std::string>> &env = {})
{
    char in_path[] = "/tmp/kt-cmd-in-XXXXXX", out_path[] = "/tmp/kt-cmd-out-XXXXXX",
         err_path[] = "/tmp/kt-cmd-err-XXXXXX";
    int in = mkstemp(in_path), out = mkstemp(out_path), err = mkstemp(err_path);
    EXPECT_TRUE(in >= 0 && out >= 0 && err >= 0);
    EXPECT_EQ(write(in, input.data(), input.size()), ssize_t(input.size()));
    lseek(in, 0, SEEK_SET);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        unsetenv("KTUNZIP");
        for (const auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        exec_command(args);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    close(in);
    close(out);
    close(err);
    unlink(in_path);
    unlink(out_path);
    unlink(err_path);
    return r;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

const std::string A_TEXT = "alpha line\n" + std::string(3000, 'a') + "\n";  // deflated
const std::string B_TEXT = "bravo, stored\n";
const uint16_t DATE = kt_test::dos_date(2020, 6, 15), TIME = kt_test::dos_time(9, 30, 0);

// t.zip: a folder, a deflated and a stored member, a link, a comment.
void write_sample(const std::string &path = "t.zip")
{
    ZipBuilder z;
    z.add_dir("d/").time(DATE, TIME);
    z.add_deflated("d/a.txt", A_TEXT).time(DATE, TIME);
    z.add_stored("b.txt", B_TEXT).time(DATE, TIME);
    z.add_symlink("ln", "b.txt").time(DATE, TIME);
    z.end.comment = "sample comment";
    z.write(path);
}

// Makes path an old file (1990) with the given contents.
void old_file(const std::string &path, const std::string &contents)
{
    write_file(path, contents);
    struct utimbuf t = {631152000, 631152000};
    utime(path.c_str(), &t);
}

}  // namespace

// ---- listing ----

TEST(Command, ListShort)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-l", "t.zip"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[t.zip] comment:\nsample comment\n"
                     "    Length        Date     Time  Name\n"
                     "----------  ---------- --------  ----\n"
                     "         0  2020-06-15 09:30:00  d/\n"
                     "      3012  2020-06-15 09:30:00  d/a.txt\n"
                     "        14  2020-06-15 09:30:00  b.txt\n"
                     "         5  2020-06-15 09:30:00  ln\n"
                     "----------                       ----\n"
                     "      3031                       3 files, 1 folder\n");
}

// The long form: full method names, the Unix type and mode where the
// archive has them, link targets, and totals with the folders apart.
// The long form: full method names, the Unix type and mode where the
// archive has them, link targets, and totals with the folders apart.
TEST(Command, ListLongReadsTheCentralHeader)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-vq", "t.zip", "*.txt", "ln"});
    EXPECT_EQ(r.status, 0) << r.err;
    char crc[9];
    snprintf(crc, sizeof crc, "%08lx", (unsigned long)kt_test::crc32_of(A_TEXT));
    size_t packed = kt_test::deflate_raw(A_TEXT).size();
    char line[200];
    snprintf(line, sizeof line,
             "      3012  Deflated   %10zu  %4d%%  2020-06-15 09:30:00  %s  -rw-r--r--  d/a.txt\n",
             packed, int((3012 - packed) * 100 / 3012), crc);
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    snprintf(crc, sizeof crc, "%08lx", (unsigned long)kt_test::crc32_of(B_TEXT));
    EXPECT_TRUE(contains(r.out, std::string("        14  Stored             14     0%  2020-06-15 "
                                            "09:30:00  ") +
                                    crc + "  -rw-r--r--  b.txt\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  lrwxrwxrwx  ln -> b.txt\n")) << r.out;

    Outcome totals = ktunzip({"-v", "t.zip"});
    EXPECT_TRUE(
        contains(totals.out, "%                                             3 files, 1 folder\n"))
        << totals.out;
}

// The long listing names every method, those extracted since shrunk and
// reduced members are (1 to 5) among them.
TEST(Command, ListLongNamesTheMethods)
{
    TempDir dir;
    kt_test::ZipBuilder z;
    const char *names[] = {"Stored",   "Shrunk",   "Reduced1",  "Reduced2", "Reduced3",
                           "Reduced4", "Imploded", "Tokenized", "Deflated"};
    for (uint16_t method = 0; method <= 8; method++)
        z.add_stored("m" + std::to_string(method), "data").method(method);
    z.write("m.zip");
    Outcome r = ktunzip({"-v", "m.zip"});
    for (const char *name : names)
        EXPECT_TRUE(contains(r.out, std::string("  ") + name + " ")) << name << "\n" << r.out;
}

// Patterns select with the library's matcher; one that matches nothing is
// reported once, and the status says so.
TEST(Command, ListWithPatterns)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-lq", "t.zip", "d/*", "nothing*", "b.txt", "nothing*"});
    EXPECT_EQ(r.status, 211);
    EXPECT_EQ(r.out, "         0  2020-06-15 09:30:00  d/\n"
                     "      3012  2020-06-15 09:30:00  d/a.txt\n"
                     "        14  2020-06-15 09:30:00  b.txt\n");
    EXPECT_EQ(r.err, "ktunzip: no entry of t.zip matches \"nothing*\"\n");
}

// ---- extracting ----

TEST(Command, ExtractEverything)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"t.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("d/a.txt"), A_TEXT);
    EXPECT_EQ(read_file("b.txt"), B_TEXT);
    char target[16] = {0};
    EXPECT_EQ(readlink("ln", target, sizeof target - 1), 5);
    EXPECT_STREQ(target, "b.txt");
    EXPECT_TRUE(contains(r.out, "sample comment"));
    EXPECT_TRUE(contains(r.out, "d/a.txt"));

    Outcome x = ktunzip({"-xo", "t.zip", "--", "b.txt"});
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(read_file("b.txt"), B_TEXT);
}

// The text conversion and the comment go through the step-by-step driving
// of the library; it still takes every pattern and reports a missing
// archive.
TEST(Command, LetterlessFlagsWithSeveralPatternsAndAMissingArchive)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("one.txt", "1\r\n");
    z.add_deflated("two.txt", "2\r\n");
    z.add_stored("three.txt", "3\r\n");
    z.write("dos.zip");
    Outcome r = ktunzip({"-aq", "dos.zip", "one.txt", "none", "two.txt"});
    EXPECT_EQ(r.status, 211);
    EXPECT_EQ(r.err, "ktunzip: no entry of dos.zip matches \"none\"\n");
    EXPECT_EQ(read_file("one.txt"), "1\n");
    EXPECT_EQ(read_file("two.txt"), "2\n");
    EXPECT_FALSE(exists("three.txt"));

    // The setting-up call is silent: a finding is reported once.
    ZipBuilder prefixed;
    prefixed.prefix = std::string(100, 'x');
    prefixed.add_stored("p.txt", "p\r\n");
    prefixed.write("prefixed.zip");
    Outcome once = ktunzip({"-aq", "prefixed.zip"});
    EXPECT_EQ(once.status, 1);
    EXPECT_EQ(once.err, kt_test::extra_bytes_message(100));
    EXPECT_EQ(read_file("p.txt"), "p\n");

    for (const char *flag : {"-z", "-a", "-V"}) {
        Outcome missing = ktunzip({flag, "nothere"});
        EXPECT_EQ(missing.status, 201) << flag;
        EXPECT_EQ(missing.err, "ktunzip: cannot find nothere or nothere.zip\n");
    }
}

TEST(Command, ExtractIntoAFolderThatIsMade)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"t.zip", "-d", "x/y/z"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file("x/y/z/d/a.txt"), A_TEXT);
    EXPECT_EQ(read_file("x/y/z/b.txt"), B_TEXT);
    EXPECT_FALSE(exists("b.txt"));

    // Glued to its letter, and into a folder that exists.
    Outcome again = ktunzip({"-oqdx/y/z", "t.zip", "b.txt"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(read_file("x/y/z/b.txt"), B_TEXT);

    // A file where the folder should be.
    write_file("plain", "x");
    Outcome bad = ktunzip({"-d", "plain/sub", "t.zip"});
    EXPECT_EQ(bad.status, 152);
    EXPECT_TRUE(contains(bad.err, "ktunzip: cannot make or enter the folder plain/sub: "));
}

TEST(Command, ToStandardOutputAndToAPipe)
{
    TempDir dir;
    write_sample();
    Outcome c = ktunzip({"-c", "t.zip", "b.txt"});
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(contains(c.out, B_TEXT));
    EXPECT_TRUE(contains(c.out, "sample comment"));  // -c keeps the messages
    EXPECT_FALSE(exists("b.txt"));

    Outcome p = ktunzip({"-p", "t.zip", "d/a.txt", "b.txt"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, A_TEXT + B_TEXT);  // in pattern order, nothing else
    EXPECT_EQ(p.err, "");
    EXPECT_FALSE(exists("d"));
}

TEST(Command, TestTheArchive)
{
    TempDir dir;
    write_sample();
    Outcome ok = ktunzip({"-t", "t.zip"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_TRUE(contains(ok.out, "d/a.txt")) << ok.out;
    EXPECT_TRUE(contains(ok.out, "OK"));
    EXPECT_FALSE(exists("b.txt"));

    Outcome summary = ktunzip({"-tq", "t.zip"});
    EXPECT_EQ(summary.status, 0);
    EXPECT_TRUE(contains(summary.out, "No errors detected in t.zip")) << summary.out;

    ZipBuilder z;
    z.add_stored("b.txt", B_TEXT).crc(0x1234);
    z.write("bad.zip");
    Outcome bad = ktunzip({"-t", "bad.zip"});
    EXPECT_EQ(bad.status, 103);
}

TEST(Command, ShowTheComment)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-z", "t.zip"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.rfind("sample comment", 0) == 0) << r.out;  // no heading line
    EXPECT_FALSE(contains(r.out, "[t.zip]"));
    EXPECT_FALSE(exists("b.txt"));
}

// ---- modifiers ----
//
// One row per run: the archive, the files made before it, the arguments
// and standard input, and then the exit status, what the streams hold or
// lack, and the files afterwards.  Every row runs in a fresh directory.

namespace {

// v.zip: a name with a VMS version suffix.
void write_versioned()
{
    ZipBuilder z;
    z.add_stored("v.txt;3", B_TEXT).made_by(20, 2);  // VAX/VMS
    z.write("v.zip");
}

// dos.zip: a deflated text with CR LF line ends.
void write_dos_text()
{
    ZipBuilder z;
    z.add_deflated("dos.txt", "one\r\ntwo\r\n");
    z.write("dos.zip");
}

struct ModifierRow {
    const char *name;
    void (*archive)();  // writes the archive(s) of the row
    void (*before)();   // makes the files that exist before the run, or nullptr
    std::vector<std::string> args;
    std::string input;  // standard input
    int status;
    std::vector<std::string> out_has, out_lacks, err_has, err_lacks;
    const char *out;  // the whole standard output, or nullptr: not compared
    std::vector<std::string> files;  // "path=content": a file holding it; "!path": nothing
};

const ModifierRow MODIFIER_ROWS[] = {
    {"freshen_replaces_only_older_existing_files",
     [] { write_sample(); },
     [] { old_file("b.txt", "old\n"); },
     {"-fo", "t.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"b.txt=" + B_TEXT, "!d/a.txt", "!ln"}},
    {"update_keeps_newer_files_and_creates_missing_ones",
     [] { write_sample(); },
     [] { write_file("b.txt", "newer\n"); },  // now: newer than the entry
     {"-uo", "t.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"b.txt=newer\n", "d/a.txt=" + A_TEXT}},
    {"never_overwrite",
     [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); },
     {"-n", "t.zip", "b.txt"},
     "",
     0,
     {},
     {},
     {},
     {"replace"},
     nullptr,
     {"b.txt=mine\n"}},
    {"overwrite",
     [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); },
     {"-o", "t.zip", "b.txt"},
     "",
     0,
     {},
     {},
     {},
     {"replace"},
     nullptr,
     {"b.txt=" + B_TEXT}},
    // Without -n or -o the library asks; the answer comes from standard
    // input (shown after the question, since nobody typed it there), and
    // the end of input keeps the file, with status 1.
    {"question_answered_from_standard_input",
     [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); },
     {"t.zip", "b.txt"},
     "y\n",
     0,
     {},
     {},
     {"replace b.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: y\n"},
     {},
     nullptr,
     {"b.txt=" + B_TEXT}},
    {"question_at_the_end_of_input",
     [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); },
     {"t.zip", "b.txt"},
     "",
     1,
     {},
     {},
     {"replace b.txt?"},
     {},
     nullptr,
     {"b.txt=mine\n"}},
    {"junk_paths",
     [] { write_sample(); },
     nullptr,
     {"-j", "t.zip", "d/a.txt"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"a.txt=" + A_TEXT, "!d"}},
    // One q leaves no line per member, only the verdict; two leave nothing,
    // not even the library's empty line for the folder d/ it made.
    {"quiet",
     [] { write_sample(); },
     nullptr,
     {"-q", "t.zip", "b.txt"},
     "",
     0,
     {},
     {},
     {},
     {},
     "Extracted from t.zip: 1 file, 14 bytes.\n",
     {"b.txt=" + B_TEXT}},
    {"quieter",
     [] { write_sample(); },
     [] { write_file("b.txt", B_TEXT); },
     {"-qqo", "t.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     "",
     {"b.txt=" + B_TEXT}},
    {"version_suffix_dropped",
     write_versioned,
     nullptr,
     {"-q", "v.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"v.txt=" + B_TEXT, "!v.txt;3"}},
    {"version_suffix_kept",
     write_versioned,
     nullptr,
     {"-qV", "v.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"v.txt;3=" + B_TEXT}},
    {"append_to_existing_files",
     [] { write_sample(); },
     [] { write_file("b.txt", "first\n"); },
     {"-yoq", "t.zip", "b.txt"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"b.txt=first\n" + B_TEXT}},
    {"text_converted",
     write_dos_text,
     nullptr,
     {"-aq", "dos.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"dos.txt=one\ntwo\n"}},
    {"text_kept_without_conversion",
     write_dos_text,
     [] { write_file("dos.txt", "one\ntwo\n"); },
     {"-oq", "dos.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"dos.txt=one\r\ntwo\r\n"}},
    {"text_converted_to_a_pipe",
     write_dos_text,
     nullptr,
     {"-pa", "dos.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     "one\ntwo\n",
     {}},
    {"upper_case_u_is_accepted",
     [] { write_sample(); },
     nullptr,
     {"-Uq", "t.zip"},
     "",
     0,
     {},
     {},
     {},
     {},
     nullptr,
     {"b.txt=" + B_TEXT}},
};

class Modifiers : public ::testing::TestWithParam<ModifierRow> {};

}  // namespace

TEST_P(Modifiers, Row)
{
    const ModifierRow &row = GetParam();
    TempDir dir;
    row.archive();
    if (row.before)
        row.before();
    Outcome r = ktunzip(row.args, row.input);
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string &part : row.out_has)
        EXPECT_TRUE(contains(r.out, part)) << part << " in\n" << r.out;
    for (const std::string &part : row.out_lacks)
        EXPECT_FALSE(contains(r.out, part)) << part << " in\n" << r.out;
    for (const std::string &part : row.err_has)
        EXPECT_TRUE(contains(r.err, part)) << part << " in\n" << r.err;
    for (const std::string &part : row.err_lacks)
        EXPECT_FALSE(contains(r.err, part)) << part << " in\n" << r.err;
    if (row.out) {
        EXPECT_EQ(r.out, row.out);
    }
    for (const std::string &f : row.files) {
        size_t eq = f.find('=');
        if (f[0] == '!') {
            EXPECT_FALSE(exists(f.substr(1))) << f;
        } else {
            EXPECT_EQ(read_file(f.substr(0, eq)), f.substr(eq + 1)) << f.substr(0, eq);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Command, Modifiers, ::testing::ValuesIn(MODIFIER_ROWS),
                         [](const ::testing::TestParamInfo<ModifierRow> &info) {
                             return std::string(info.param.name);
                         });

// ---- options from the environment, help, mistakes ----

TEST(Command, OptionsFromTheEnvironmentComeFirst)
{
    TempDir dir;
    write_sample();
    write_file("b.txt", "mine\n");
    Outcome r = ktunzip({"t.zip", "b.txt"}, "", {{"KTUNZIP", "-o  -q"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("b.txt"), B_TEXT);
    EXPECT_FALSE(contains(r.err, "replace"));
    EXPECT_FALSE(contains(r.out, "sample comment"));

    // Leading blanks make an empty word, which names nothing.
    Outcome blank = ktunzip({"-t", "t.zip"}, "", {{"KTUNZIP", "  -q"}});
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_FALSE(contains(blank.out, "sample comment"));

    // The command line's action wins over the environment's.
    Outcome l = ktunzip({"-l", "t.zip"}, "", {{"KTUNZIP", "-t"}});
    EXPECT_TRUE(contains(l.out, "3 files, 1 folder"));
}

// The help is the command's own and says -U once, as what it does.
TEST(Command, Help)
{
    TempDir dir;
    for (const char *flag : {"-h", "--help"}) {
        Outcome r = ktunzip({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: ktunzip [-options[modifiers]] archive[.zip]", 0), 0u);
        for (const char *line :
             {"  -d DIR      extract into DIR", "  --json      list as JSON",
              "  --exclude PATTERN\n              leave out", "  -C, --ignore-case",
              "  -U          accepted and without effect", "Exit status:\n  0           success",
              "Members stored, shrunk, reduced (factors 1 to 4), imploded and deflated"})
            EXPECT_TRUE(contains(r.out, line)) << line;
        EXPECT_FALSE(contains(r.out, "do not lower-case names"));
    }
}

// A mistake is said in one line and a hint to the help, not the whole usage.
TEST(Command, MistakesGetAHintAndStatusTen)
{
    TempDir dir;
    write_sample();
    struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"-k", "t.zip"}, "ktunzip: unknown option -k\n"},
        {{"--frobnicate", "t.zip"}, "ktunzip: unknown option --frobnicate\n"},
        {{"-o"}, "ktunzip: no archive given\n"},
        {{"t.zip", "-d"}, "ktunzip: option -d needs a folder\n"},
        {{"t.zip", "--exclude"}, "ktunzip: option --exclude needs a pattern\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        Outcome r = ktunzip(row.args);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.message + "Run 'ktunzip -h' for the options.\n");
    }
    EXPECT_FALSE(exists("b.txt"));
}

// ---- results and exit statuses ----

TEST(Command, MissingArchive)
{
    TempDir dir;
    Outcome r = ktunzip({"nothere"});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.err, "ktunzip: cannot find nothere or nothere.zip\n");
    Outcome l = ktunzip({"-l", "nothere"});
    EXPECT_EQ(l.status, 201);
}

// All patterns make one pass; each pattern that matches nothing is
// reported once.
TEST(Command, SeveralPatterns)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-q", "t.zip", "b.txt", "none", "d/*", "none"});
    EXPECT_EQ(r.status, 211);
    EXPECT_EQ(r.err, "ktunzip: no entry of t.zip matches \"none\"\n");
    EXPECT_EQ(read_file("b.txt"), B_TEXT);
    EXPECT_EQ(read_file("d/a.txt"), A_TEXT);
    EXPECT_FALSE(exists("ln"));
}

// A real finding outweighs a pattern that matched nothing.
TEST(Command, WorstResultWins)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("b.txt", B_TEXT).crc(0x1234);
    z.write("bad.zip");
    Outcome r = ktunzip({"-tq", "bad.zip", "none", "b.txt"});
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(contains(r.err, "matches \"none\""));
}

TEST(Command, ExitStatusesOfLibraryResults)
{
    TempDir dir;
    write_file("junk.zip", std::string(100, 'x'));  // no end record: 2
    EXPECT_EQ(ktunzip({"-t", "junk.zip"}).status, 2);

    ZipBuilder multi;
    multi.add_stored("b.txt", B_TEXT);
    multi.end.disk_number = 2;
    multi.write("multi.zip");
    EXPECT_EQ(ktunzip({"-t", "multi.zip"}).status, 11);

    // The folder "b.txt" stands where the file goes: its old copy cannot
    // be deleted (503, status 153).
    write_sample();
    mkdir("b.txt", 0755);
    write_file("b.txt/keep", "x");
    Outcome r = ktunzip({"-oq", "t.zip", "b.txt"});
    EXPECT_EQ(r.status, 153) << r.err;
}

// The handler is installed: an interrupt while a question waits ends the
// command with a newline on standard error and status 128 + SIGINT.
TEST(Command, InterruptWhileAsking)
{
    TempDir dir;
    write_sample();
    write_file("b.txt", "mine\n");
    int in[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        close(in[1]);
        close(err[0]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        unsetenv("KTUNZIP");
        default_interrupts();
        execl(KT_COMMAND_PATH, "ktunzip", "t.zip", "b.txt", (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    std::string text;
    char buf[256];
    while (!contains(text, "[r]ename: ")) {
        ssize_t n = read(err[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << text;
        text.append(buf, size_t(n));
    }
    kill(pid, SIGINT);
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(in[1]);
    close(err[0]);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGINT);
    EXPECT_EQ(text.substr(text.size() - 32), "[r]ename: \nktunzip: interrupted\n");
    EXPECT_EQ(read_file("b.txt"), "mine\n");
}

// ---- for people and scripts: verdicts, quiet modes, progress, listings,
// selection, first contact, answers and pipes ----

namespace {

// A status line of the library: its prefix and the name padded to 22.
std::string status(const std::string &prefix, const std::string &name)
{
    char line[1100];
    snprintf(line, sizeof line, "%s%-22s ", prefix.c_str(), name.c_str());
    return line;
}

size_t count_lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

struct TerminalOutcome {
    int status = -1;
    std::string terminal;  // what the pseudo-terminal received
    std::string out;       // standard output, when it was not the terminal
};

// Runs the command with standard error on a pseudo-terminal 200 columns
// wide, and standard output too when stdout_too; standard input is empty.
// With while_stopped, the terminal's output is stopped (as by Ctrl-S) from
// the start, so that the command waits in its first write there, and
// while_stopped(pid, output path) runs before the output is started again.
TerminalOutcome
ktunzip_on_terminal(const std::vector<std::string> &args, bool stdout_too,
                    const std::function<void(pid_t, const std::string &)> &while_stopped = {})
{
    TerminalOutcome r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    int held = -1;  // the terminal's side, kept open here while its output is stopped
    if (while_stopped) {
        held = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_EQ(tcflow(held, TCOOFF), 0);
    }
    char out_path[] = "/tmp/kt-cmd-out-XXXXXX";
    int out = mkstemp(out_path);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);
        struct winsize ws = {24, 200, 0, 0};
        ioctl(slave, TIOCSWINSZ, &ws);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(stdout_too ? slave : out, 1);
        dup2(slave, 2);
        close(master);
        if (held >= 0)
            close(held);
        unsetenv("KTUNZIP");
        exec_command(args);
    }
    if (while_stopped) {
        while_stopped(pid, out_path);
        EXPECT_EQ(tcflow(held, TCOON), 0);
        close(held);
    }
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        r.terminal.append(buf, size_t(n));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    close(out);
    unlink(out_path);
    close(master);
    return r;
}

// Runs the command with standard output a pipe whose reader has gone, with
// SIGPIPE left to its default or ignored.
Outcome ktunzip_into_closed_pipe(const std::vector<std::string> &args, bool ignore_sigpipe)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[0]);
    char err_path[] = "/tmp/kt-cmd-err-XXXXXX";
    int err = mkstemp(err_path);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(err, 2);
        unsetenv("KTUNZIP");
        exec_command(args);
    }
    close(fds[1]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.err = read_file(err_path);
    close(err);
    unlink(err_path);
    return r;
}

// b.zip: one stored member whose CRC is wrong, beside a good one.
void write_bad_crc(const std::string &path = "bad.zip")
{
    ZipBuilder z;
    z.add_stored("good.txt", "good\n");
    z.add_stored("b.txt", B_TEXT).crc(0x1234);
    z.write(path);
}

// tree.zip: 4 folders of 10 files each, and one file whose CRC is wrong.
void write_tree()
{
    ZipBuilder z;
    for (int f = 0; f < 4; f++) {
        std::string folder = "f" + std::to_string(f) + "/";
        z.add_dir(folder);
        for (int i = 0; i < 10; i++)
            z.add_deflated(folder + "n" + std::to_string(i) + ".txt", A_TEXT);
    }
    z.add_stored("broken.txt", B_TEXT).crc(0x1234);
    z.end.comment = "tree";
    z.write("tree.zip");
}

}  // namespace

// Every extraction and test ends with one verdict line on standard output:
// what was written or tested, its bytes, and what was kept, skipped or
// failed.  Under -q it is the only line for a sound archive; under -qq
// there is none.
TEST(Command, Verdicts)
{
    const std::string comment = "[t.zip] comment:\nsample comment\n";
    char crc[16];
    snprintf(crc, sizeof crc, "%08lx", (unsigned long)kt_test::crc32_of(B_TEXT));
    const std::string bad_crc = std::string(" Bad CRC ") + crc + "  (should be 00001234)\n";
    struct {
        const char *what;
        bool mine;  // b.txt exists already
        std::vector<std::string> args;
        int status;
        std::string out;
    } rows[] = {
        {"extraction",
         false,
         {"t.zip"},
         0,
         comment + status("  Inflating: ", "d/a.txt") + "\n" +
             status(" Extracting: ", "b.txt") + "\n" + status(" Extracting: ", "ln") + "\n" +
             "Extracted from t.zip: 3 files and 1 folder, 3031 bytes.\n"},
        {"quiet extraction",
         false,
         {"-q", "t.zip"},
         0,
         "Extracted from t.zip: 3 files and 1 folder, 3031 bytes.\n"},
        {"quieter extraction", false, {"-qq", "t.zip"}, 0, ""},
        {"an existing file kept",
         true,
         {"-qn", "t.zip"},
         0,
         "Extracted from t.zip: 2 files and 1 folder, 3017 bytes; 1 kept.\n"},
        {"nothing extracted",
         true,
         {"-qn", "t.zip", "b.txt"},
         0,
         "Extracted from t.zip: no files; 1 kept.\n"},
        {"to standard output",
         false,
         {"-cq", "t.zip", "b.txt"},
         0,
         B_TEXT + "Extracted from t.zip: 1 file, 14 bytes.\n"},
        {"test",
         false,
         {"-t", "t.zip"},
         0,
         comment + status("  Testing: ", "d/") + " OK\n" + status("  Testing: ", "d/a.txt") +
             " OK\n" + status("  Testing: ", "b.txt") + " OK\n" + status("  Testing: ", "ln") +
             " OK\n" + "No errors detected in t.zip: 3 files and 1 folder tested, 3031 bytes.\n"},
        {"quiet test",
         false,
         {"-tq", "t.zip"},
         0,
         "No errors detected in t.zip: 3 files and 1 folder tested, 3031 bytes.\n"},
        {"quieter test", false, {"-tqq", "t.zip"}, 0, ""},
        {"a bad CRC, tested",
         false,
         {"-tq", "bad.zip"},
         103,
         status("  Testing: ", "b.txt") + bad_crc +
             "Errors detected in bad.zip: 1 file tested, 5 bytes; 1 failed.\n"},
        {"a bad CRC, extracted",
         false,
         {"-oq", "bad.zip"},
         103,
         status(" Extracting: ", "b.txt") + bad_crc +
             "Extracted from bad.zip: 1 file, 5 bytes; 1 failed, removed.\n"},
        {"a bad CRC, quieter",
         false,
         {"-tqq", "bad.zip"},
         103,
         "b.txt                 : " + bad_crc},
        {"an unsupported method",
         false,
         {"-tq", "skip.zip"},
         1,
         "No errors detected in skip.zip: 1 file tested, 14 bytes; 1 skipped (PPMd).\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        write_sample();
        write_bad_crc();
        ZipBuilder skip;
        skip.add_stored("b.txt", B_TEXT);
        skip.add_raw("new.bin", 98, "xxxx", 4, 0);
        skip.write("skip.zip");
        if (row.mine)
            write_file("b.txt", "mine\n");
        Outcome r = ktunzip(row.args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// -q: no line per member, only warnings, errors and the verdict; -qq: only
// errors.  Counted line by line on a tree of 45 entries with one bad one.
TEST(Command, QuietModesCountedLineByLine)
{
    TempDir dir;
    write_tree();
    struct {
        std::vector<std::string> args;
        size_t out_lines, err_lines;
    } rows[] = {
        {{"-o", "tree.zip"}, 2 + 41 + 1, 0},  // comment, members, verdict (no line per folder)
        {{"-oq", "tree.zip"}, 2, 0},              // the bad member's line, the verdict
        {{"-oqq", "tree.zip"}, 1, 0},             // the bad member's line
        {{"-t", "tree.zip"}, 2 + 45 + 1, 0},
        {{"-tq", "tree.zip"}, 2, 0},
        {{"-tqq", "tree.zip"}, 1, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[0]);
        Outcome r = ktunzip(row.args);
        EXPECT_EQ(r.status, 103);
        EXPECT_EQ(count_lines(r.out), row.out_lines) << r.out;
        EXPECT_EQ(count_lines(r.err), row.err_lines) << r.err;
        EXPECT_TRUE(contains(r.out, "broken.txt")) << r.out;
    }
}

namespace {

// big.zip: one stored member of 8 MiB.
void write_big()
{
    std::string big(8 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = char('a' + i % 26);
    ZipBuilder z;
    z.add_stored("big.bin", big);
    z.write("big.zip");
}

// The figures drawn on a line of their own, cut apart at the carriage
// returns: each piece is a draw ("  big.bin: 2.1 MB of 8.4 MB  25%") with
// a percentage that never falls, and the last one blanks the line.  Returns
// the draws.
std::vector<std::string> draws_apart(const std::string &terminal)
{
    std::vector<std::string> pieces;
    size_t at = 0;
    EXPECT_EQ(terminal.substr(0, 1), "\r") << terminal;
    while ((at = terminal.find('\r', at)) != std::string::npos) {
        size_t next = terminal.find('\r', at + 1);
        pieces.push_back(terminal.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    EXPECT_GE(pieces.size(), 3u) << terminal;
    if (pieces.size() < 3)
        return {};
    EXPECT_EQ(pieces.back(), "");
    pieces.pop_back();
    EXPECT_EQ(pieces.back(), std::string(pieces[pieces.size() - 2].size(), ' '));
    pieces.pop_back();
    int percent = 0;
    for (const auto &draw : pieces) {
        SCOPED_TRACE(draw);
        EXPECT_EQ(draw.rfind("  big.bin: ", 0), 0u);
        EXPECT_TRUE(contains(draw, " MB of 8.4 MB "));
        if (draw.size() < 4 || draw.back() != '%') {
            ADD_FAILURE() << "not a draw";
            continue;
        }
        int now = atoi(draw.substr(draw.size() - 4, 3).c_str());
        EXPECT_GE(now, percent);
        percent = now;
    }
    return pieces;
}

}  // namespace

// Progress is drawn on standard error only when it is a terminal, not under
// -q, for a member of a few megabytes, when extracting and when testing:
// after the member's status line when standard output is the same terminal
// (and erased before the line ends), on a line of its own otherwise.
TEST(Command, ProgressOnlyOnATerminal)
{
    TempDir dir;
    write_big();
    struct {
        const char *action, *quiet;  // the option, with -q
        std::string line, line_end, verdict;
    } rows[] = {
        {"-o", "-oq", status(" Extracting: ", "big.bin"), "\n",
         "Extracted from big.zip: 1 file, 8388608 bytes.\n"},
        {"-t", "-tq", status("  Testing: ", "big.bin"), " OK\n",
         "No errors detected in big.zip: 1 file tested, 8388608 bytes.\n"},
    };
    auto on_terminal = [](const std::string &text) {
        std::string r;
        for (char c : text)
            r += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return r;
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.action);
        TerminalOutcome both = ktunzip_on_terminal({row.action, "big.zip"}, true);
        EXPECT_EQ(both.status, 0);
        size_t at = both.terminal.find(row.line);
        ASSERT_NE(at, std::string::npos) << both.terminal;
        size_t end = both.terminal.find(on_terminal(row.line_end), at + row.line.size());
        ASSERT_NE(end, std::string::npos);
        std::string drawn = both.terminal.substr(at + row.line.size(), end - at - row.line.size());
        EXPECT_TRUE(contains(drawn, " MB of 8.4 MB ")) << drawn;
        EXPECT_TRUE(contains(drawn, "%")) << drawn;
        // Whatever was drawn is taken back: the last draw is followed by
        // backspaces, blanks and backspaces only.
        size_t last = drawn.find_last_not_of(" \b");
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(drawn[last], '%');
        std::string tail = drawn.substr(last + 1);
        size_t n = tail.size() / 3;
        EXPECT_EQ(tail, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'));
        EXPECT_TRUE(contains(both.terminal, on_terminal(row.verdict)));

        TerminalOutcome apart = ktunzip_on_terminal({row.action, "big.zip"}, false);
        EXPECT_EQ(apart.status, 0);
        draws_apart(apart.terminal);
        EXPECT_EQ(apart.out, row.line + row.line_end + row.verdict);

        TerminalOutcome quiet = ktunzip_on_terminal({row.quiet, "big.zip"}, true);
        EXPECT_EQ(quiet.terminal, on_terminal(row.verdict));

        Outcome plain = ktunzip({row.action, "big.zip"});
        EXPECT_EQ(plain.err, "");
        EXPECT_EQ(plain.out, row.line + row.line_end + row.verdict);
    }
}

// A test draws from an interval timer, since the library reports progress
// only for what it writes.  The terminal's output is stopped, so the
// command waits in its first draw, which it makes as the member starts with
// the timer running.  The test waits for the timer's signal to be pending
// (held back while the command writes); once the output goes on, the tick
// redraws the figures.  So there are two draws at least, each whole, and
// the line is blanked at the end, whatever the machine's speed.
TEST(Command, ProgressOfATestDrawnByTheTimer)
{
    TempDir dir;
    write_big();
    const std::string line = status("  Testing: ", "big.bin");
    auto waiting_tick = [&](pid_t pid, const std::string &out_path) {
        // The status line is flushed after the timer is set and before the
        // first draw; then the tick is pending, held back.
        for (int i = 0; i < 3000 && read_file(out_path).size() < line.size(); i++)
            usleep(10000);
        ASSERT_EQ(read_file(out_path), line);
        const std::string proc = "/proc/" + std::to_string(pid) + "/status";
        const unsigned long alarm_bit = 1ul << (SIGALRM - 1);
        bool pending = false;
        for (int i = 0; i < 3000 && !pending; i++) {
            std::string text = read_file(proc);
            size_t at = text.find("ShdPnd:\t");
            size_t blocked = text.find("SigBlk:\t");
            ASSERT_NE(at, std::string::npos);
            ASSERT_NE(blocked, std::string::npos);
            unsigned long shared = strtoul(text.c_str() + at + 8, nullptr, 16);
            unsigned long mask = strtoul(text.c_str() + blocked + 8, nullptr, 16);
            pending = (shared & alarm_bit) != 0;
            if (pending)
                EXPECT_NE(mask & alarm_bit, 0ul);
            else
                usleep(10000);
        }
        EXPECT_TRUE(pending);
    };
    TerminalOutcome r = ktunzip_on_terminal({"-t", "big.zip"}, false, waiting_tick);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, line + " OK\nNo errors detected in big.zip: 1 file tested, 8388608 bytes.\n");
    std::vector<std::string> draws = draws_apart(r.terminal);
    ASSERT_GE(draws.size(), 2u) << r.terminal;
    EXPECT_EQ(draws[0], "  big.bin: 0.0 MB of 8.4 MB   0%");
}

// The JSON listing, parsed back by Python's json and compared field by
// field with Python's zipfile view of an archive that zipfile wrote.
TEST(Command, JsonListingAgreesWithPythonsZipfile)
{
    if (system("python3 -c 'import zipfile, json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with zipfile and json not found";
    TempDir dir;
    write_file("make.py", R"(
import zipfile
z = zipfile.ZipFile('j.zip', 'w')
def add(name, data, mode, method=zipfile.ZIP_STORED, comment=b'', when=(2021, 3, 4, 5, 6, 8)):
    info = zipfile.ZipInfo(name, when)
    info.external_attr = mode << 16
    info.compress_type = method
    info.comment = comment
    z.writestr(info, data)
add('dir/', b'', 0o40755)
add('dir/deflated.txt', b'hello, deflated\n' * 200, 0o100755, zipfile.ZIP_DEFLATED)
add('stored.txt', b'stored', 0o100644, comment=b'a "quoted" comment')
add('link', b'dir/deflated.txt', 0o120777)
add('caf\u00e9 \u2603.txt', b'utf-8 name', 0o100600)
add('esc\x1b[2Jname', b'control byte', 0o600)
add('plain', b'no mode', 0, when=(1999, 12, 31, 23, 59, 58))
z.comment = b'archive comment'
z.close()
)");
    ASSERT_EQ(system("python3 make.py"), 0);
    Outcome r = ktunzip({"--json", "j.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(r.out), 7u) << r.out;  // one object per entry, nothing else
    write_file("listing.jsonl", r.out);
    std::string check = std::string("python3 ") + KT_SOURCE_DIR + "/tests/check_json_listing.py" +
                        " j.zip listing.jsonl > check.txt 2>&1";
    EXPECT_EQ(system(check.c_str()), 0) << read_file("check.txt");

    // With a selection, only the selected entries.
    Outcome some = ktunzip({"--json", "j.zip", "dir"});
    EXPECT_EQ(count_lines(some.out), 2u) << some.out;
    EXPECT_EQ(some.out.rfind("{\"name\": \"dir/\", \"size\": 0, ", 0), 0u) << some.out;
}

// Control bytes of names never reach the terminal raw in listings.
TEST(Command, ListingsShowControlBytes)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("esc\x1b]0;title\x07.txt", "x").time(DATE, TIME);
    z.write("c.zip");
    Outcome l = ktunzip({"-lq", "c.zip"});
    EXPECT_EQ(l.out, "         1  2020-06-15 09:30:00  esc\\x1b]0;title\\x07.txt\n");
    Outcome v = ktunzip({"-vq", "c.zip"});
    EXPECT_TRUE(contains(v.out, "esc\\x1b]0;title\\x07.txt\n")) << v.out;
    EXPECT_FALSE(contains(v.out, "\x1b"));
}

// Patterns, folders and excludes form one selection.
TEST(Command, Selection)
{
    TempDir dir;
    const std::vector<std::string> all{
        "py/",       "py/json/",  "py/json/__init__.py", "py/json/tests/", "py/json/tests/t.py",
        "py/os.py",  "py/os.pyc", "README.TXT",          "odd[1]*?.txt",   "other/a.o",
        "other/b.c", "other/c.o"};
    ZipBuilder z;
    for (const auto &name : all)
        z.add_stored(name, "");
    z.write("s.zip");
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> names;  // listed, in archive order
    } rows[] = {
        {{"py/json"},
         0,
         {"py/json/", "py/json/__init__.py", "py/json/tests/", "py/json/tests/t.py"}},
        {{"py/json/"},
         0,
         {"py/json/", "py/json/__init__.py", "py/json/tests/", "py/json/tests/t.py"}},
        {{"py", "--exclude", "*.pyc", "--exclude=py/json/tests"},
         0,
         {"py/", "py/json/", "py/json/__init__.py", "py/os.py"}},
        {{"--exclude", "*.o", "--exclude", "py"}, 0, {"README.TXT", "odd[1]*?.txt", "other/b.c"}},
        {{"odd[[]1][*][?]*", "other/b.c", "nothing"}, 211, {"odd[1]*?.txt", "other/b.c"}},
        {{"readme.txt"}, 211, {}},
        {{"-C", "readme.txt", "OTHER/*.C"}, 0, {"README.TXT", "other/b.c"}},
        {{"--ignore-case", "PY/OS.*", "--exclude", "*.PYC"}, 0, {"py/os.py"}},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args{"-lq", "s.zip"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(args[2]);
        Outcome r = ktunzip(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        std::string want;
        for (const auto &name : row.names)
            want += "         0  1980-01-01 00:00:00  " + name + "\n";
        EXPECT_EQ(r.out, want);

        // Testing and extracting select the same entries (names with '[' are
        // mapped to other paths when written, so they are counted in the test).
        std::vector<std::string> t{"-tq", "s.zip"};
        t.insert(t.end(), row.args.begin(), row.args.end());
        Outcome tested = ktunzip(t);
        size_t folders = std::count_if(row.names.begin(), row.names.end(),
                                       [](const std::string &n) { return n.back() == '/'; });
        size_t files = row.names.size() - folders;
        std::string counted = files == 0 && folders == 0 ? "no files" : "";
        if (files > 0)
            counted = std::to_string(files) + " file" + (files == 1 ? "" : "s");
        if (files > 0 && folders > 0)
            counted += " and ";
        if (folders > 0)
            counted += std::to_string(folders) + " folder" + (folders == 1 ? "" : "s");
        if (files == 0 && folders == 0)
            EXPECT_TRUE(contains(tested.out, "Nothing tested in s.zip: no files.")) << tested.out;
        else
            EXPECT_TRUE(contains(tested.out, ": " + counted + " tested")) << tested.out;
        TempDir into;
        std::vector<std::string> x{"-qq", dir.path + "/s.zip"};
        x.insert(x.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(ktunzip(x).status, row.status);
        for (const auto &name : all) {
            if (name.back() == '/' || name.find('[') != std::string::npos)
                continue;
            bool listed = std::find(row.names.begin(), row.names.end(), name) != row.names.end();
            EXPECT_EQ(exists(name), listed) << name;
        }
    }
}

// An exact selection over many batches of the walk: the pattern list the
// walk drops as it passes keeps every entry still to come.
TEST(Command, SelectionAcrossBatches)
{
    TempDir dir;
    ZipBuilder z;
    size_t kept = 0;
    for (int i = 0; i < 400; i++) {
        std::string name = (i % 2 ? "a/" : "b/") + std::to_string(i) + (i % 3 ? ".txt" : ".o");
        z.add_stored(name, "x");
        kept += i % 3 != 0;
    }
    z.add_stored("c/whole.txt", "x");
    z.write("many.zip");
    Outcome r = ktunzip({"-tq", "many.zip", "--exclude", "*.o"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No errors detected in many.zip: " + std::to_string(kept + 1) +
                         " files tested, " + std::to_string(kept + 1) + " bytes.\n");
    Outcome x = ktunzip({"-qq", "many.zip", "--exclude", "*.o", "--exclude", "a/1*"});
    EXPECT_EQ(x.status, 0) << x.err;
    for (int i = 0; i < 400; i++) {
        std::string name = (i % 2 ? "a/" : "b/") + std::to_string(i) + (i % 3 ? ".txt" : ".o");
        bool want = i % 3 != 0 && !(i % 2 && name[2] == '1');
        EXPECT_EQ(exists(name), want) << name;
    }
    EXPECT_TRUE(exists("c/whole.txt"));
}

// Several patterns that overlap are one pass: the comment once, each entry
// once, and no question about a file this run has just written.
TEST(Command, SeveralPatternsAreOnePass)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"t.zip", "d/*", "*.txt", "d"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "[t.zip] comment:\nsample comment\n" + status("  Inflating: ", "d/a.txt") +
                         "\n" + status(" Extracting: ", "b.txt") + "\n" +
                         "Extracted from t.zip: 2 files and 1 folder, 3026 bytes.\n");
}

// A folder or a file that is not an archive gets a line of the command's
// own, with the path as typed (and the library's own text after it); -d
// makes its folder only once the archive is found.
TEST(Command, FirstContact)
{
    const std::string no_end_record =
        "\nFile:  notzip\n\n"
        "     End-of-central-directory signature not found.  Either this file is not\n"
        "     a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
        "     latter case the central directory and zipfile comment will be found on\n"
        "     the last disk(s) of this archive.\n";
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"adir"}, 201, "ktunzip: adir is a folder, not a ZIP archive\n"},
        {{"-l", "adir"}, 201, "ktunzip: adir is a folder, not a ZIP archive\n"},
        {{"-d", "made", "notzip"},
         2,
         "ktunzip: notzip is not a ZIP archive (it has no end-of-central-directory record)\n" +
             no_end_record},
        {{"-t", "notzip"},
         2,
         "ktunzip: notzip is not a ZIP archive (it has no end-of-central-directory record)\n" +
             no_end_record},
        {{"-d", "made", "nothere"}, 201, "ktunzip: cannot find nothere or nothere.zip\n"},
        {{"-q", "-d", "made", "multi"},
         11,
         "ktunzip: multi.zip is one part of a multi-disk archive, which cannot be read\n"
         "\nerror:  zipfile is part of multi-disk archive (sorry, not supported).\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args.back());
        TempDir dir;
        mkdir("adir", 0755);
        write_file("notzip", "hello, not a ZIP archive\n");
        ZipBuilder multi;
        multi.add_stored("b.txt", B_TEXT);
        multi.end.disk_number = 2;
        multi.write("multi.zip");
        Outcome r = ktunzip(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_FALSE(exists("made"));
    }

    // A folder with an archive of its name beside it: the archive.
    TempDir dir;
    mkdir("docs", 0755);
    write_sample("docs.zip");
    EXPECT_EQ(ktunzip({"-tqq", "docs"}).status, 0);
}

TEST(Command, VersionShowsTheLibrarysRecord)
{
    TempDir dir;
    VersionRecord *v = GetVersionInfo();
    std::string code = v->version_code;  // "569": shown 5.69, as the usage text shows it
    std::string want = "ktunzip " + code.substr(0, 1) + "." + code.substr(1) + v->version_letter +
                       " (libktunzip build " + v->build_number + " of " + v->build_date + " " +
                       v->build_time + ")\n";
    delete v;
    Outcome r = ktunzip({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
}

// At the end of input the question's line is ended, one line says which
// files were kept, and the status is at least 1; answers from a file are
// shown after their questions, and a note says once how to choose.
TEST(Command, AnswersAtTheEndOfInput)
{
    const std::string note =
        "ktunzip: answers are read from standard input, which is not a terminal;\n"
        "ktunzip: where it ends, existing files are kept (-o replaces them, -n keeps them without "
        "asking)\n";
    const std::string q_a = "replace d/a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
    const std::string q_b = "replace b.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
    struct {
        std::string input;
        int status;
        std::string err, verdict;
    } rows[] = {
        {"", 1,
         note + q_a +
             "\nktunzip: input ended at a question: kept 2 existing files: d/a.txt, b.txt\n",
         "Extracted from t.zip: no files; 2 kept.\n"},
        {"y\n", 1,
         note + q_a + "y\n" + q_b +
             "\nktunzip: input ended at a question: kept 1 existing file: b.txt\n",
         "Extracted from t.zip: 1 file, 3012 bytes; 1 kept.\n"},
        {"r\n", 1,
         note + q_a +
             "r\nnew name: \nktunzip: input ended at a question: kept 2 existing files: d/a.txt, "
             "b.txt\n",
         "Extracted from t.zip: no files; 2 kept.\n"},
        {"n\nn\n", 0, note + q_a + "n\n" + q_b + "n\n",
         "Extracted from t.zip: no files; 2 kept.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.input);
        TempDir dir;
        write_sample();
        mkdir("d", 0755);
        write_file("d/a.txt", "mine\n");
        write_file("b.txt", "mine\n");
        Outcome r = ktunzip({"-q", "t.zip", "*.txt"}, row.input);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, row.verdict);
        EXPECT_EQ(read_file("b.txt"), "mine\n");
    }
}

// -p and -c into a pipe whose reader has gone end quietly with status 141,
// by SIGPIPE or, where it is ignored, without asking the write-error
// question.
TEST(Command, IntoAClosedPipe)
{
    TempDir dir;
    ZipBuilder z;
    z.add_deflated("big.txt", std::string(1 << 20, 'z'));
    z.write("p.zip");
    for (const char *action : {"-p", "-c"}) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(action) + (ignored ? " SIGPIPE ignored" : ""));
            Outcome r = ktunzip_into_closed_pipe({action, "p.zip"}, ignored);
            EXPECT_EQ(r.status, 128 + SIGPIPE);
            EXPECT_EQ(r.err, "");
        }
    }
}

// ---- what people meet ----

namespace {

// Runs the command as ktunzip() does, with standard output into a file,
// standard error into a pipe and standard input a pipe left open; once
// standard error shows `wait_for`, sends sig.
Outcome ktunzip_signalled(const std::vector<std::string> &args, const std::string &wait_for,
                          int sig)
{
    char out_path[] = "/tmp/kt-sig-out-XXXXXX";
    int out = mkstemp(out_path);
    int in[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err[1], 2);
        close(in[1]);
        close(err[0]);
        unsetenv("KTUNZIP");
        default_interrupts();
        exec_command(args);
    }
    close(in[0]);
    close(err[1]);
    Outcome r;
    char buf[256];
    while (!contains(r.err, wait_for)) {
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0)
            break;
        r.err.append(buf, size_t(n));
    }
    kill(pid, sig);
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(in[1]);
    close(err[0]);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    close(out);
    unlink(out_path);
    return r;
}

// Runs the command with a file-size limit of `limit` bytes, standard input
// at its end.
Outcome ktunzip_limited(const std::vector<std::string> &args, rlim_t limit)
{
    kt_test::CommandKnobs knobs;
    knobs.file_size_limit = limit;
    kt_test::CommandRun c = kt_test::run_command(args, knobs);
    return {c.status, c.out, c.err};
}

const std::string USAGE_HINT = "Run 'ktunzip -h' for the options.\n";

}  // namespace

// One row per run: the arguments, the variable KTUNZIP, the status, what
// standard error says (exactly), and a part of standard output.  Rows may
// be appended by anyone; each runs in a fresh folder with t.zip.
TEST(Command, WhatPeopleMeet)
{
    struct {
        const char *what;
        std::vector<std::string> args;
        const char *variable;  // KTUNZIP, or nullptr
        int status;
        std::string err, out_part;
    } rows[] = {
        {"two actions are refused", {"-l", "-x", "t.zip"}, nullptr, 10,
         "ktunzip: two actions given, -l and -x: choose one\n" + USAGE_HINT, ""},
        {"two actions, one long", {"-t", "t.zip", "--json"}, nullptr, 10,
         "ktunzip: two actions given, -t and --json: choose one\n" + USAGE_HINT, ""},
        {"the same action twice is one", {"-tq", "-t", "t.zip"}, nullptr, 0, "",
         "No errors detected in t.zip"},
        {"the command line's action wins over the variable's", {"-tq", "t.zip"}, "-l", 0, "",
         "No errors detected in t.zip"},
        {"an error in the variable names it", {"-t", "t.zip"}, "-k", 10,
         "ktunzip: in the environment variable KTUNZIP: unknown option -k\n" + USAGE_HINT, ""},
        {"a missing name.zip is reported as typed", {"missing.zip"}, nullptr, 201,
         "ktunzip: cannot find missing.zip\n", ""},
        {"a missing name without .zip", {"missing"}, nullptr, 201,
         "ktunzip: cannot find missing or missing.zip\n", ""},
        {"test and extraction count the same bytes (a link's target too)", {"-tq", "t.zip"},
         nullptr, 0, "", "3 files and 1 folder tested, 3031 bytes."},
        {"folders made print no empty line", {"-o", "t.zip"}, nullptr, 0, "",
         "sample comment\n  Inflating: d/a.txt"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        write_sample();
        std::vector<std::pair<std::string, std::string>> env;
        if (row.variable)
            env.push_back({"KTUNZIP", row.variable});
        Outcome r = ktunzip(row.args, "", env);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(contains(r.out, row.out_part)) << r.out;
    }
}

// The command line's -o beats the variable's -n (and the other way round).
TEST(Command, CommandLineBeatsTheVariable)
{
    TempDir dir;
    write_sample();
    write_file("b.txt", "mine\n");
    EXPECT_EQ(ktunzip({"-q", "t.zip", "b.txt"}, "", {{"KTUNZIP", "-n"}}).status, 0);
    EXPECT_EQ(read_file("b.txt"), "mine\n");
    EXPECT_EQ(ktunzip({"-qo", "t.zip", "b.txt"}, "", {{"KTUNZIP", "-n"}}).status, 0);
    EXPECT_EQ(read_file("b.txt"), B_TEXT);
    write_file("b.txt", "mine\n");
    EXPECT_EQ(ktunzip({"-qn", "t.zip", "b.txt"}, "", {{"KTUNZIP", "-o"}}).status, 0);
    EXPECT_EQ(read_file("b.txt"), "mine\n");
}

// An interrupt while a question waits: standard output went to a file,
// which keeps the lines of the members before; the command says so on
// standard error and ends with 128 + the signal.  SIGHUP and SIGQUIT are
// interrupts too.
TEST(Command, InterruptKeepsWhatWasReported)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        write_sample();
        write_file("ln", "mine\n");  // the last member asks
        Outcome r = ktunzip_signalled({"t.zip"}, "[r]ename: ", sig);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(r.out, "[t.zip] comment:\nsample comment\n" + status("  Inflating: ", "d/a.txt") +
                             "\n" + status(" Extracting: ", "b.txt") + "\n");
        EXPECT_TRUE(contains(r.err, "[r]ename: \nktunzip: interrupted\n")) << r.err;
        EXPECT_EQ(read_file("ln"), "mine\n");
    }
}

// Under a file-size limit a write fails as on a full disk: no death by
// SIGXFSZ, the partial file removed, the status of a stopped write (154),
// and the question after the failed write has the note on answers.
TEST(Command, FileSizeLimitIsAFailedWrite)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("big.bin", std::string(200000, 'x'));
    z.write("big.zip");
    Outcome r = ktunzip_limited({"-o", "big.zip"}, 65536);
    EXPECT_EQ(r.status, 154) << r.err;
    EXPECT_FALSE(exists("big.bin"));
    EXPECT_TRUE(contains(r.err, "ktunzip: answers are read from standard input, which is not a "
                                "terminal;\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "big.bin:  write error (disk full?).  Continue? (y/n/^C) "))
        << r.err;
}

// A member that fails its CRC is removed, and the verdict names it; with
// --keep-broken it stays with the time of the extraction; appended to
// (-y), the file was there before and stays.
TEST(Command, BrokenMemberRemovedUnlessKept)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("good.txt", "good\n").time(DATE, TIME);
    z.add_stored("flip.txt", "flipped byte").time(DATE, TIME);
    std::string bytes = z.build();
    size_t at = bytes.find("flipped byte");
    bytes[at] ^= 0x20;  // the data's first byte, not the recorded CRC
    write_file("f.zip", bytes);

    Outcome r = ktunzip({"-q", "f.zip"});
    EXPECT_EQ(r.status, 103);
    EXPECT_TRUE(contains(r.out, "Extracted from f.zip: 1 file, 5 bytes; 1 failed, removed.\n"))
        << r.out;
    EXPECT_FALSE(exists("flip.txt"));
    EXPECT_TRUE(exists("good.txt"));

    Outcome kept = ktunzip({"-qo", "--keep-broken", "f.zip"});
    EXPECT_EQ(kept.status, 103);
    EXPECT_TRUE(contains(kept.out, "; 1 failed.\n")) << kept.out;
    struct stat st;
    ASSERT_EQ(stat("flip.txt", &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 3600) << "the extraction's time, not 2020's";
    EXPECT_EQ(read_file("flip.txt"), "Flipped byte");

    write_file("flip.txt", "before:");
    Outcome appended = ktunzip({"-qoy", "f.zip", "flip.txt"});
    EXPECT_EQ(appended.status, 103);
    EXPECT_EQ(read_file("flip.txt"), "before:Flipped byte");
}

// Nothing tested is never "No errors detected": the skipped entries are
// counted by reason.
TEST(Command, NothingTestedIsSaid)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a", "1").flags(1);
    z.add_stored("b", "2").flags(1);
    z.write("enc.zip");
    Outcome r = ktunzip({"-tq", "enc.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Nothing tested in enc.zip: 2 skipped (encrypted).\n");
    z.add_raw("c", 99, "zz", 2, 0);
    z.write("mixed.zip");
    EXPECT_EQ(ktunzip({"-tq", "mixed.zip"}).out,
              "Nothing tested in mixed.zip: 3 skipped (1 AES, 2 encrypted).\n");
}

// A listing that cannot be written fails with a message and the status of
// a failed write, as -p does.
TEST(Command, ListingIntoAFullDisk)
{
    TempDir dir;
    write_sample();
    for (const char *action : {"-l", "-v", "--json"}) {
        SCOPED_TRACE(action);
        pid_t pid = fork();
        if (pid == 0) {
            int full = open("/dev/full", O_WRONLY);
            int null = open("/dev/null", O_WRONLY);
            dup2(full, 1);
            dup2(null, 2);
            exec_command({action, "t.zip"});
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 154);
    }
}

// JSON lines split only at line ends: U+2028 and U+2029 are escaped; a
// date that no clock made (month 0) is null, not "1980-00-17"; a member
// that grew shows a negative saving.
TEST(Command, JsonLinesAndOddValues)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("line\xe2\x80\xa8sep\xe2\x80\xa9.txt", "x").flags(0x0800);
    z.add_stored("month0", "y").time(uint16_t(17), 0);
    auto &grown = z.add_raw("grown", 8, std::string(50, '\0'), 10, 0);
    (void)grown;
    z.write("j.zip");
    Outcome r = ktunzip({"--json", "j.zip"});
    EXPECT_TRUE(contains(r.out, "\"name\": \"line\\u2028sep\\u2029.txt\"")) << r.out;
    std::string month0 = r.out.substr(r.out.find("{\"name\": \"month0\""));
    month0 = month0.substr(0, month0.find('\n'));
    EXPECT_TRUE(contains(month0, "\"time\": null, ")) << month0;
    Outcome v = ktunzip({"-v", "j.zip", "grown"});
    EXPECT_TRUE(contains(v.out, "        10  Deflated           50  -400%")) << v.out;
}

// An entry's comment in the JSON listing comes from the library as it read
// the central directory, also where that lies past 2 GiB (a sparse file).
TEST(Command, JsonCommentPastTwoGiB)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("a.txt", "a").central.comment = "first";
    std::string small = z.build();
    int fd = open("big.zip", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const off_t gap = off_t(2300) << 20;
    if (ftruncate(fd, gap) != 0 || pwrite(fd, small.data(), small.size(), gap) != ssize_t(small.size())) {
        close(fd);
        GTEST_SKIP() << "no sparse file of 2.3 GB here";
    }
    close(fd);
    Outcome r = ktunzip({"--json", "big.zip"});
    EXPECT_TRUE(contains(r.out, "\"comment\": \"first\"}")) << r.out << r.err;
}

// The manual page and README list the options and exit statuses that the
// help lists, which is made from the command's tables.
TEST(Command, ManualAndReadmeListTheHelpsOptionsAndStatuses)
{
    TempDir dir;
    Outcome help = ktunzip({"--help"});
    std::set<std::string> options, statuses;
    bool in_options = false, in_statuses = false;
    for (size_t at = 0; at < help.out.size();) {
        size_t end = help.out.find('\n', at);
        std::string line = help.out.substr(at, end - at);
        at = end + 1;
        if (line == "Actions:" || line == "Modifiers:") {
            in_options = true;
            continue;
        }
        if (line == "Exit status:") {
            in_options = false;
            in_statuses = true;
            continue;
        }
        if (line.empty() || line[0] != ' ' || line.size() < 3 || line[2] == ' ') {
            if (line.empty())
                in_options = false;
            continue;
        }
        std::string label = line.substr(2, line.find("  ", 2) - 2);
        if (in_statuses) {
            statuses.insert(label);
        } else if (in_options) {
            for (size_t p = 0; p < label.size();) {
                size_t q = label.find_first_of(", ", p);
                std::string word = label.substr(p, q == std::string::npos ? q : q - p);
                if (!word.empty() && word[0] == '-')
                    options.insert(word);
                p = q == std::string::npos ? label.size() : q + 1;
            }
        }
    }
    ASSERT_GT(options.size(), 20u);
    ASSERT_GT(statuses.size(), 15u);

    std::string readme = read_file(std::string(KT_SOURCE_DIR) + "/README.md");
    std::string manual = read_file(std::string(KT_SOURCE_DIR) + "/docs/ktunzip.1");
    std::string man_plain;  // the manual with its escapes of '-' undone
    for (size_t i = 0; i < manual.size(); i++) {
        if (manual.compare(i, 2, "\\-") == 0)
            i++;
        man_plain += manual[i];
    }
    for (const std::string &o : options) {
        EXPECT_TRUE(contains(readme, "`" + o + "`") || contains(readme, "`" + o + " "))
            << o << " is not in README's table";
        EXPECT_TRUE(contains(man_plain, ".B " + o + "\n") || contains(man_plain, ".BR " + o + " ") ||
                    contains(man_plain, ".BI " + o + " ") || contains(man_plain, "\" " + o + "\n"))
            << o << " is not in the manual page";
    }
    // Each option the documents list is one of the help's (-qq is -q twice).
    for (size_t at = 0; (at = readme.find("| `-", at)) != std::string::npos; at++) {
        size_t end = readme.find_first_of("` ", at + 3);
        std::string o = readme.substr(at + 3, end - at - 3);
        EXPECT_TRUE(options.count(o) || o == "-qq") << o << " in README is not an option";
    }
    for (size_t at = 0; (at = man_plain.find("\n.B -", at)) != std::string::npos; at++) {
        size_t end = man_plain.find_first_of(" \n", at + 4);
        std::string o = man_plain.substr(at + 4, end - at - 4);
        EXPECT_TRUE(options.count(o) || o == "-qq") << o << " in the manual is not an option";
    }
    std::string exits = man_plain.substr(man_plain.find(".SH EXIT STATUS"));
    exits = exits.substr(0, exits.find("\n.SH", 1));
    std::string readme_exits = readme.substr(readme.find("### Exit status"));
    for (const std::string &s : statuses) {
        std::string to = s;  // "152-158" is "152 to 158" in README
        size_t dash = to.find('-');
        if (dash != std::string::npos)
            to = to.substr(0, dash) + " to " + to.substr(dash + 1);
        EXPECT_TRUE(contains(exits, ".B " + s + "\n")) << s << " is not in the manual page";
        EXPECT_TRUE(contains(readme_exits, "| " + to + " |")) << s << " is not in README";
    }
    size_t listed = 0;
    for (size_t at = 0; (at = exits.find("\n.B ", at)) != std::string::npos; at++)
        listed++;
    EXPECT_EQ(listed, statuses.size()) << "the manual lists other statuses";
}

// In a UTF-8 locale -C folds the case of every letter of a UTF-8 name, not
// only A to Z; in the C locale only A to Z.
TEST(Command, IgnoreCaseFoldsUtf8Names)
{
    if (!setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale here";
    setlocale(LC_CTYPE, "C");
    TempDir dir;
    ZipBuilder z;
    z.add_stored("\xc3\x89T\xc3\x89/\xc3\x84rger.txt", "x").flags(0x0800);  // ÉTÉ/Ärger.txt
    z.add_stored("\xc3\xa9t\xc3\xa9/other.txt", "y").flags(0x0800);          // été/other.txt
    z.write("u.zip");
    const std::string upper = "         1  1980-01-01 00:00:00  \xc3\x89T\xc3\x89/\xc3\x84rger.txt\n";
    const std::string lower = "         1  1980-01-01 00:00:00  \xc3\xa9t\xc3\xa9/other.txt\n";
    struct {
        const char *locale, *pattern;
        std::string out;
    } rows[] = {
        {"C.UTF-8", "\xc3\xa9t\xc3\xa9/*", upper + lower},
        {"C.UTF-8", "*\xc3\x84RGER*", upper},
        {"C", "\xc3\xa9t\xc3\xa9/*", lower},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.locale) + " " + row.pattern);
        Outcome r = ktunzip({"-lqC", "u.zip", row.pattern}, "", {{"LC_ALL", row.locale}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out);
    }
}

// Read front to back, members are counted from the same outcome records.
TEST(Command, VerdictOfAnArchiveReadFromStandardInput)
{
    TempDir dir;
    write_sample();
    Outcome t = ktunzip({"-tq", "-"}, read_file("t.zip"));
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, "No errors detected in standard input: 3 files and 1 folder tested, 3031 bytes.\n");
    mkdir("x", 0755);
    Outcome x = ktunzip({"-q", "-d", "x", "-"}, read_file("t.zip"));
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.out, "Extracted from standard input: 3 files and 1 folder, 3031 bytes.\n");
}
