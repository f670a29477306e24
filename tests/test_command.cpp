// test_command.cpp -- the ktunzip command end to end: the built program run
// as a process with arguments, environment and standard input; its exit
// status, its streams and the files it leaves.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "ktunzip_internals.h"
#include "support/capture.h"
#include "support/expect.h"
#include "support/zipbuilder.h"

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
        std::vector<char *> argv{const_cast<char *>("ktunzip")};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KT_COMMAND_PATH, argv.data());
        _exit(127);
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

std::string usage_text(int error)
{
    return kt_test::capture([&] { return usage(error); }).out +
           kt_test::capture([&] { return usage(error); }).err;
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
    EXPECT_EQ(r.out,
              "[t.zip] comment:\nsample comment\n"
              "    Length        Date   Time  Name\n"
              "----------  ---------- -----  ----\n"
              "         0  2020-06-15 09:30  d/\n"
              "      3012  2020-06-15 09:30  d/a.txt\n"
              "        14  2020-06-15 09:30  b.txt\n"
              "         5  2020-06-15 09:30  ln\n"
              "----------                    ----\n"
              "      3031                    4 files\n");
}

TEST(Command, ListLongReadsTheCentralHeader)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-v", "t.zip", "*.txt"});
    EXPECT_EQ(r.status, 0);
    char crc[9];
    snprintf(crc, sizeof crc, "%08lx", (unsigned long)kt_test::crc32_of(A_TEXT));
    size_t packed = kt_test::deflate_raw(A_TEXT).size();
    char line[160];
    snprintf(line, sizeof line, "      3012  Deflat  %10zu  %4d%%  2020-06-15 09:30  %s  d/a.txt\n",
             packed, int((3012 - packed) * 100 / 3012), crc);
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    EXPECT_TRUE(contains(r.out, "        14  Stored          14     0%  2020-06-15 09:30"));
    EXPECT_FALSE(contains(r.out, " ln\n"));
    EXPECT_TRUE(contains(r.out, "2 files\n"));
}

// Patterns select with the library's matcher; one that matches nothing is
// reported once, and the status says so.
TEST(Command, ListWithPatterns)
{
    TempDir dir;
    write_sample();
    Outcome r = ktunzip({"-lq", "t.zip", "d/*", "nothing*", "b.txt", "nothing*"});
    EXPECT_EQ(r.status, 211);
    EXPECT_EQ(r.out,
              "[t.zip] comment:\nsample comment\n"
              "         0  2020-06-15 09:30  d/\n"
              "      3012  2020-06-15 09:30  d/a.txt\n"
              "        14  2020-06-15 09:30  b.txt\n");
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
    {"freshen_replaces_only_older_existing_files", [] { write_sample(); },
     [] { old_file("b.txt", "old\n"); }, {"-fo", "t.zip"}, "", 0, {}, {}, {}, {}, nullptr,
     {"b.txt=" + B_TEXT, "!d/a.txt", "!ln"}},
    {"update_keeps_newer_files_and_creates_missing_ones", [] { write_sample(); },
     [] { write_file("b.txt", "newer\n"); },  // now: newer than the entry
     {"-uo", "t.zip"}, "", 0, {}, {}, {}, {}, nullptr,
     {"b.txt=newer\n", "d/a.txt=" + A_TEXT}},
    {"never_overwrite", [] { write_sample(); }, [] { write_file("b.txt", "mine\n"); },
     {"-n", "t.zip", "b.txt"}, "", 0, {}, {}, {}, {"replace"}, nullptr, {"b.txt=mine\n"}},
    {"overwrite", [] { write_sample(); }, [] { write_file("b.txt", "mine\n"); },
     {"-o", "t.zip", "b.txt"}, "", 0, {}, {}, {}, {"replace"}, nullptr,
     {"b.txt=" + B_TEXT}},
    // Without -n or -o the library asks; the answer comes from standard
    // input, and the end of input refuses.
    {"question_answered_from_standard_input", [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); }, {"t.zip", "b.txt"}, "y\n", 0, {}, {},
     {"replace b.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "}, {}, nullptr,
     {"b.txt=" + B_TEXT}},
    {"question_at_the_end_of_input", [] { write_sample(); },
     [] { write_file("b.txt", "mine\n"); }, {"t.zip", "b.txt"}, "", 0, {}, {},
     {"replace b.txt?"}, {}, nullptr, {"b.txt=mine\n"}},
    {"junk_paths", [] { write_sample(); }, nullptr, {"-j", "t.zip", "d/a.txt"}, "", 0, {}, {},
     {}, {}, nullptr, {"a.txt=" + A_TEXT, "!d"}},
    // Status lines stay at one q; at two only the library's empty line for
    // the folder d/ it made is left.
    {"quiet", [] { write_sample(); }, nullptr, {"-q", "t.zip", "b.txt"}, "", 0, {"b.txt"},
     {"sample comment"}, {}, {}, nullptr, {}},
    {"quieter", [] { write_sample(); }, [] { write_file("b.txt", B_TEXT); }, {"-qqo", "t.zip"},
     "", 0, {}, {}, {}, {}, "\n", {"b.txt=" + B_TEXT}},
    {"version_suffix_dropped", write_versioned, nullptr, {"-q", "v.zip"}, "", 0, {}, {}, {}, {},
     nullptr, {"v.txt=" + B_TEXT, "!v.txt;3"}},
    {"version_suffix_kept", write_versioned, nullptr, {"-qV", "v.zip"}, "", 0, {}, {}, {}, {},
     nullptr, {"v.txt;3=" + B_TEXT}},
    {"append_to_existing_files", [] { write_sample(); }, [] { write_file("b.txt", "first\n"); },
     {"-yoq", "t.zip", "b.txt"}, "", 0, {}, {}, {}, {}, nullptr,
     {"b.txt=first\n" + B_TEXT}},
    {"text_converted", write_dos_text, nullptr, {"-aq", "dos.zip"}, "", 0, {}, {}, {}, {},
     nullptr, {"dos.txt=one\ntwo\n"}},
    {"text_kept_without_conversion", write_dos_text, [] { write_file("dos.txt", "one\ntwo\n"); },
     {"-oq", "dos.zip"}, "", 0, {}, {}, {}, {}, nullptr, {"dos.txt=one\r\ntwo\r\n"}},
    {"text_converted_to_a_pipe", write_dos_text, nullptr, {"-pa", "dos.zip"}, "", 0, {}, {}, {},
     {}, "one\ntwo\n", {}},
    {"upper_case_u_is_accepted", [] { write_sample(); }, nullptr, {"-Uq", "t.zip"}, "", 0, {},
     {}, {}, {}, nullptr, {"b.txt=" + B_TEXT}},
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
    EXPECT_TRUE(contains(l.out, "4 files"));
}

TEST(Command, Help)
{
    TempDir dir;
    for (const char *flag : {"-h", "--help"}) {
        Outcome r = ktunzip({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(usage_text(0), 0), 0u) << "starts with usage(0)";
        EXPECT_TRUE(contains(r.out, "  -d DIR      extract into DIR"));
        EXPECT_TRUE(contains(r.out, "Exit status: 0 success"));
    }
}

TEST(Command, MistakesGetUsageAndStatusTen)
{
    TempDir dir;
    write_sample();
    struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"-k", "t.zip"}, "ktunzip: unknown option -k\n\n"},
        {{"--frobnicate", "t.zip"}, "ktunzip: unknown option --frobnicate\n\n"},
        {{"-o"}, "ktunzip: no archive given\n\n"},
        {{"t.zip", "-d"}, "ktunzip: option -d needs a folder\n\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        Outcome r = ktunzip(row.args);
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.message + usage_text(1));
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

// One pass per pattern; each pattern that matches nothing is reported once.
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
    EXPECT_EQ(text.substr(text.size() - 11), "[r]ename: \n");
    EXPECT_EQ(read_file("b.txt"), "mine\n");
}
