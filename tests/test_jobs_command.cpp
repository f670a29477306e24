// test_jobs_command.cpp -- the command's --jobs: the same files (bytes,
// modes, times, link targets), the same standard output, the same
// messages and the same status with one process and with eight, on sound
// and damaged archives, with links and folders, with existing files; the
// reasons for one process; an interrupt in the middle.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/tree_facts.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

using Outcome = CommandRun;

// Runs the command with args, standard input at its end at once; with
// kill_when set, SIGTERM is sent once a file of 1 MiB or more stands at
// that path.
Outcome ktunzip(const std::vector<std::string> &args, const char *kill_when = nullptr)
{
    CommandKnobs knobs;
    knobs.kill_when = kill_when;
    return run_command(args, knobs);
}

std::string name_of(int i)
{
    char name[32];
    snprintf(name, sizeof name, "d%d/f%03d.txt", i % 5, i);
    return name;
}

// 300 deflated members in five folders, with folder entries and times.
ZipBuilder sound(void)
{
    ZipBuilder z;
    for (int k = 0; k < 5; ++k)
        z.add_dir("d" + std::to_string(k) + "/").time(dos_date(2001, 2, 3), dos_time(4, 5, 6));
    for (int i = 0; i < 300; ++i) {
        std::string text;
        for (int n = 0; n < 50 + i * 7; ++n)
            text += name_of(i) + " line " + std::to_string(n) + "\n";
        z.add_deflated(name_of(i), text)
            .time(dos_date(2010, 1 + i % 12, 1 + i % 28), dos_time(i % 24, i % 60, 0))
            .mode(i % 2 ? 0100644 : 0100755);
    }
    return z;
}

ZipBuilder with_links(void)
{
    ZipBuilder z = sound();
    z.add_symlink("l", "d1");               // a link to a folder others go into
    z.add_stored("l/inside.txt", "refused");  // stands on the link
    z.add_stored("d1/after.txt", "after");
    z.add_symlink("d2/rel", "../d3/f003.txt");
    return z;
}

// Members refused for twelve methods without a decoder, each met first in
// a different share: the verdict names the first eight in archive order.
ZipBuilder refused_methods(void)
{
    ZipBuilder z = sound();
    const uint16_t methods[] = {98, 97, 96, 7, 10, 11, 13, 15, 16, 17, 18, 19};
    for (int k = 0; k < 36; ++k)
        z.members[5 + 8 * k + k % 3].method(methods[(k * 5) % 12]);
    return z;
}

// Forty names met twice, the second time with other bytes, some of them
// far apart: each name's members go to one worker, in archive order.
ZipBuilder names_twice(void)
{
    ZipBuilder z = sound();
    for (int i = 0; i < 300; i += 15)
        z.add_deflated(name_of(i), "again " + std::to_string(i) + "\n")
            .time(dos_date(2015, 5, 5), dos_time(5, 5, 0));
    for (int i = 7; i < 300; i += 15)
        z.add_stored(name_of(i), "stored again\n").time(dos_date(2016, 6, 6), dos_time(6, 6, 0));
    return z;
}

ZipBuilder damaged(void)
{
    ZipBuilder z = sound();
    z.members[15].crc(1);                          // bad CRC
    z.members[60].local.signature = 0x04034b51;    // local header not found
    z.members[80].data[3] ^= 0x55;                 // invalid deflated data
    z.members[120].flags(1);                       // encrypted: refused
    z.members[200].method(9);                      // no decoder: refused
    z.members[250].method(97);                     // refused, named in the verdict
    z.members[260].method(96);                     // ... after the one before it
    z.members[280].method(97);
    return z;
}

// The folder entries after the members in them, as some archivers write
// them; the one member in e/ has no local header, so that only its folder
// entry makes e.
ZipBuilder folders_after(void)
{
    ZipBuilder z;
    for (int k = 0; k < 5; ++k) {
        for (int i = k; i < 300; i += 5)
            z.add_deflated(name_of(i), name_of(i) + " text\n")
                .time(dos_date(2010, 1 + i % 12, 1 + i % 28), dos_time(i % 24, i % 60, 0));
        z.add_dir("d" + std::to_string(k) + "/").time(dos_date(2001, 2, 3 + k), dos_time(4, 5, 6));
    }
    z.add_stored("e/lost.txt", "lost");
    z.members.back().local.signature = 0x04034b51;
    z.add_dir("e/").time(dos_date(2002, 3, 4), dos_time(5, 6, 7));
    z.add_stored("last.txt", "last");
    return z;
}

// A file of the name of a folder entry before it: the folder stands there
// when the file's turn comes, and its question meets the end of input.
ZipBuilder file_on_a_folder(void)
{
    ZipBuilder z = sound();
    z.add_dir("x/");
    z.add_stored("x", "file x");
    return z;
}

ZipBuilder bad_central(void)
{
    ZipBuilder z = sound();
    z.members[140].central.signature = 0x02014b51;
    return z;
}

struct Row {
    const char *what;
    ZipBuilder (*archive)(void);
    std::vector<std::string> options;
    bool existing;   // the tree holds the files before the run
    bool parallel;   // workers ran (else one process, for a reason)
};

}  // namespace

// Each row runs with --jobs 1 and --jobs 8 into fresh folders; the files,
// standard output, messages and status are the same.
TEST(JobsCommand, EightWorkersMatchOneProcess)
{
    const Row rows[] = {
        {"sound, extract", sound, {"-o"}, false, true},
        {"sound, extract quietly", sound, {"-q"}, false, true},
        {"sound, test", sound, {"-t"}, false, true},
        {"links and folders", with_links, {"-o"}, false, true},
        {"folder entries after their members", folders_after, {"-o"}, false, true},
        {"a file on a folder made, asked", file_on_a_folder, {}, false, true},
        {"damaged members, extract", damaged, {"-o"}, false, true},
        {"damaged members, test", damaged, {"-t"}, false, true},
        {"damaged members, test -q", damaged, {"-tq"}, false, true},
        {"names met twice, -o", names_twice, {"-o"}, false, true},
        {"names met twice, -n", names_twice, {"-n"}, false, true},
        {"names met twice, asked", names_twice, {}, false, false},
        {"names met twice, test", names_twice, {"-t"}, false, true},
        {"refused methods, test", refused_methods, {"-t"}, false, true},
        {"refused methods, extract", refused_methods, {"-o"}, false, true},
        {"bad central header", bad_central, {"-o"}, false, false},
        {"existing files, -o", sound, {"-o"}, true, true},
        {"existing files, -n", sound, {"-n"}, true, true},
        {"existing files, asked", sound, {}, true, false},
    };
    for (const Row &row : rows) {
        TempDir dir;
        row.archive().write("a.zip");
        Outcome runs[2];
        std::map<std::string, std::string> trees[2];
        for (int k = 0; k < 2; ++k) {
            std::string out = "out" + std::to_string(k);
            if (row.existing) {
                mkdir(out.c_str(), 0755);
                mkdir((out + "/d3").c_str(), 0755);
                mkdir((out + "/d4").c_str(), 0755);
                for (const char *old : {"/d3/f003.txt", "/d4/f004.txt"}) {
                    // One time for both runs, so that a kept file compares.
                    write_file(out + old, "old");
                    const struct utimbuf then = {1000000000, 1000000000};
                    utime((out + old).c_str(), &then);
                }
            }
            std::vector<std::string> args = row.options;
            args.insert(args.end(), {"--jobs", k ? "8" : "1", "-d", out, "a.zip"});
            runs[k] = ktunzip(args);
            trees[k] = tree_facts(out);
            // A folder that was there before keeps the time of its last
            // change under -n, which is the moment of that run: its mode
            // is compared, not its time.
            if (row.existing)
                for (const char *kept : {"d3", "d4"}) {
                    std::string &facts = trees[k][kept];
                    facts = facts.substr(0, facts.find(' '));
                }
        }
        EXPECT_EQ(runs[1].status, runs[0].status) << row.what;
        EXPECT_EQ(runs[1].out, runs[0].out) << row.what;
        EXPECT_EQ(without_jobs_notes(runs[1].err), without_jobs_notes(runs[0].err)) << row.what;
        EXPECT_EQ(trees[1], trees[0]) << row.what;
        bool quiet = row.options.size() && row.options[0].find('q') != std::string::npos;
        if (!quiet) {
            EXPECT_EQ(runs[1].err.find("8 worker processes") != std::string::npos, row.parallel)
                << row.what << ": " << runs[1].err;
            EXPECT_EQ(runs[1].err.find("ktunzip: one process: ") != std::string::npos,
                      !row.parallel)
                << row.what;
        }
    }
}

// A worker that dies fails the run with a message, and its members are
// not counted as tested.
TEST(JobsCommand, AWorkerThatDiesFailsTheRun)
{
    TempDir dir;
    ZipBuilder z;
    std::string big;
    for (int n = 0; big.size() < (4u << 20); ++n)
        big += std::to_string(n * 2654435761u) + " ";
    for (int i = 0; i < 40; ++i)
        z.add_deflated("m" + std::to_string(i), big, 1);
    z.write("a.zip");
    char err_path[] = "/tmp/kt-jobs-err-XXXXXX", out_path[] = "/tmp/kt-jobs-out-XXXXXX";
    int err = mkstemp(err_path), out = mkstemp(out_path);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        exec_command({"-tq", "--jobs", "4", "a.zip"});
    }
    // The first worker the command started, from its list of children.
    std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children";
    pid_t worker = 0;
    for (int tries = 0; tries < 400 && worker == 0; ++tries) {
        worker = (pid_t)atoi(read_file(children).c_str());
        if (worker == 0)
            usleep(5000);
    }
    if (worker > 0)
        kill(worker, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::string messages = read_file(err_path), verdict = read_file(out_path);
    close(err);
    close(out);
    unlink(err_path);
    unlink(out_path);
    if (worker == 0)
        GTEST_SKIP() << "no worker seen in " << children;
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 3);
    EXPECT_NE(messages.find("ended by signal 9; its members are not done"), std::string::npos)
        << messages;
    EXPECT_NE(verdict.find("Errors detected in a.zip"), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("failed"), std::string::npos) << verdict;
}

// An interrupt reaches every worker: the run ends with 143, and every file
// left is whole (each worker removed the one it was writing).
TEST(JobsCommand, InterruptReachesEveryWorker)
{
    TempDir dir;
    ZipBuilder z;
    std::string big;
    for (int n = 0; big.size() < (4u << 20); ++n)
        big += std::to_string(n * 2654435761u) + " ";
    for (int i = 0; i < 40; ++i)
        z.add_deflated("m" + std::to_string(i), big, 1);
    z.write("a.zip");
    // Sent while the first file is being written (every worker then is in
    // the middle of a member), with most still to come.
    Outcome r = ktunzip({"-qq", "--jobs", "4", "-d", "out", "a.zip"}, "out/m0");
    EXPECT_EQ(r.status, 143) << r.err;
    for (const auto &entry : tree_facts("out")) {
        if (entry.first == ".")
            continue;
        EXPECT_EQ(read_file("out/" + entry.first), big) << entry.first;
    }
    // No worker outlives the run: nothing changes after it.
    std::map<std::string, std::string> after = tree_facts("out");
    usleep(300 * 1000);
    EXPECT_EQ(tree_facts("out"), after);
}

namespace {

// 64 members of 512 KiB of text in four folders (32 MB to inflate: enough
// for every core, and for workers that live long enough to be seen), with
// folder entries, times and modes; eight contents, each deflated once.
ZipBuilder large_enough(void)
{
    ZipBuilder z;
    for (int k = 0; k < 4; ++k)
        z.add_dir("p" + std::to_string(k) + "/").time(dos_date(2003, 4, 5), dos_time(6, 7, 8));
    std::vector<size_t> first;
    for (int i = 0; i < 64; ++i) {
        std::string name = "p" + std::to_string(i % 4) + "/m" + std::to_string(i) + ".txt";
        if (i < 8) {
            std::string text;
            for (int n = 0; text.size() < (512u << 10); ++n)
                text += "content " + std::to_string(i) + " line " + std::to_string(n * 7919) + "\n";
            first.push_back(z.members.size());
            z.add_deflated(name, text, 1);
        } else {
            const Member copy = z.members[first[i % 8]];
            z.add_raw(name, 8, copy.data, copy.central.uncompressed_size, copy.central.crc32);
        }
        z.members.back()
            .time(dos_date(2012, 1 + i % 12, 1 + i % 28), dos_time(i % 24, i % 60, 0))
            .mode(i % 3 ? 0100644 : 0100600);
    }
    return z;
}

ZipBuilder a_few_small(void)
{
    ZipBuilder z;
    for (int i = 0; i < 3; ++i)
        z.add_deflated("s" + std::to_string(i), std::string(2000, 'a' + i));
    return z;
}

struct DefaultRow {
    const char *what;
    ZipBuilder (*archive)(void);
    std::vector<std::string> options;
    int cores;    // the cores the command may run on (0: all the test may)
    int workers;  // worker processes expected without --jobs: -1 two or more
};

}  // namespace

// Without --jobs the command chooses the count of workers itself, from the
// cores it may run on and the size of the work; its output is that of one
// process, without a word on the processes.  Each row runs without --jobs
// and with --jobs 1 into fresh folders: the same files, lines and status;
// the workers are counted as the command's children.
TEST(JobsCommand, DefaultMatchesOneProcess)
{
    const DefaultRow rows[] = {
        {"extract", large_enough, {"-o"}, 0, -1},
        {"extract quietly", large_enough, {"-q"}, 0, -1},
        {"test", large_enough, {"-t"}, 0, -1},
        {"two cores, extract", large_enough, {"-o"}, 2, 2},
        {"two cores, test", large_enough, {"-t"}, 2, 2},
        {"one core, test", large_enough, {"-t"}, 1, 0},
        {"to a pipe", large_enough, {"-p"}, 0, 0},
        {"to standard output", large_enough, {"-c"}, 0, 0},
        {"a few small members", a_few_small, {"-t"}, 0, 0},
        {"damaged members", damaged, {"-o"}, 0, -1},
    };
    const int allowed = cores_allowed();
    if (allowed < 2)
        GTEST_SKIP() << "the test may run on one core only: no workers to count";
    std::string own = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    if (access(own.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no list of child processes to count the workers by (" << own << ")";
    for (const DefaultRow &row : rows) {
        TempDir dir;
        row.archive().write("a.zip");
        Outcome runs[2];
        std::map<std::string, std::string> trees[2];
        std::set<int> children[2];
        const size_t fewest = row.workers < 0 ? 2u : (size_t)row.workers;
        for (int k = 0; k < 2; ++k) {
            std::string out = "out" + std::to_string(k);
            std::vector<std::string> args = row.options;
            if (k == 1)
                args.insert(args.end(), {"--jobs", "1"});
            args.insert(args.end(), {"-d", out, "a.zip"});
            // A worker lives for a few milliseconds: on a loaded machine
            // the poll can miss one.  Fewer seen than expected is tried
            // again; more is never the poll's doing.
            for (int tries = 0; tries < 3; ++tries) {
                std::filesystem::remove_all(out);
                children[k].clear();
                CommandKnobs knobs;
                knobs.cores = row.cores;
                knobs.children = &children[k];
                runs[k] = run_command(args, knobs);
                if (k == 1 || children[k].size() >= fewest)
                    break;
            }
            trees[k] = tree_facts(out);
        }
        EXPECT_EQ(runs[0].status, runs[1].status) << row.what;
        EXPECT_EQ(runs[0].out, runs[1].out) << row.what;
        EXPECT_EQ(runs[0].err, runs[1].err) << row.what;
        EXPECT_EQ(trees[0], trees[1]) << row.what;
        EXPECT_EQ(children[1].size(), 0u) << row.what;
        int most = std::min(row.cores ? row.cores : allowed, 16);
        if (row.workers < 0) {
            EXPECT_GE(children[0].size(), 2u) << row.what;
            EXPECT_LE(children[0].size(), (size_t)most) << row.what;
        } else {
            EXPECT_EQ(children[0].size(), (size_t)row.workers) << row.what;
        }
    }
}
