// test_jobs_stream.cpp -- the command's --jobs as the lines come: each
// entry's lines are printed once it is done, in archive order, while later
// members are still being worked on; and the write-error question of a
// worker, asked by the parent and answered from the command's standard
// input as one process asks and reads it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/expect.h"
#include "support/tree_facts.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

// The state letter of a process in /proc (R, S, T, Z, ...), or 0 when it
// is gone.
char process_state(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

}  // namespace

// Ten small members dealt to one worker, a large last one to the other:
// while the worker of the large one is held in the middle of it, the small
// members' lines and the large one's status line are already on standard
// output, and the run has not ended.  Let go, the run prints what one
// process prints.  The folder entry that follows the first five (made by
// the parent) keeps the lines after it waiting only until the five are done.
TEST(JobsStream, LinesComeBeforeTheWorkersEnd)
{
    struct Row {
        const char *what;
        std::vector<std::string> options;
        const char *big_line;  // the large member's status line, from its start
    } rows[] = {
        {"test", {"-t"}, "Testing: big.txt"},
        {"extract", {"-o", "-d", "out"}, "Inflating: big.txt"},
    };
    std::string big;
    for (int n = 0; big.size() < (16u << 20); ++n)
        big += std::to_string(n * 2654435761u) + " ";
    for (const Row &row : rows) {
        TempDir dir;
        ZipBuilder z;
        for (int i = 0; i < 10; ++i) {
            z.add_stored((i < 5 ? "d/s" : "s") + std::to_string(i) + ".txt",
                         "small " + std::to_string(i) + "\n");
            if (i == 4)
                z.add_dir("d/").time(dos_date(2001, 2, 3), dos_time(4, 5, 6));
        }
        z.add_deflated("big.txt", big, 1);
        z.write("a.zip");
        std::vector<std::string> args = row.options;
        args.insert(args.end(), {"--jobs", "1", "a.zip"});
        CommandRun one = run_command(args);
        ASSERT_EQ(one.status, 0) << row.what << ": " << one.err;
        struct stat one_folder = {};
        stat("out/d", &one_folder);
        std::filesystem::remove_all("out");
        args[args.size() - 2] = "2";

        char out_path[] = "/tmp/kt-stream-out-XXXXXX", err_path[] = "/tmp/kt-stream-err-XXXXXX";
        int out = mkstemp(out_path), err = mkstemp(err_path);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out, 1);
            dup2(err, 2);
            unsetenv("KTUNZIP");
            exec_command(args);
        }
        // The first worker started holds the large member (dealt first, to
        // the first of two workers with nothing yet).  It runs in slices of
        // about a millisecond, held in between, until its member's status
        // line is out.
        std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                               "/children";
        pid_t worker = 0;
        for (int tries = 0; tries < 20000 && worker == 0; ++tries) {
            worker = (pid_t)atoi(read_file(children).c_str());
            if (worker == 0)
                usleep(100);
        }
        bool held = false;
        std::string while_held;
        for (int slice = 0; worker > 0 && slice < 20000 && !held; ++slice) {
            if (kill(worker, SIGSTOP) != 0)
                break;
            for (int tries = 0; tries < 2000 && process_state(worker) != 'T'; ++tries)
                usleep(100);
            if (process_state(worker) != 'T')
                break;  // it has ended
            // The parent has what the worker sent before it was held.
            for (int tries = 0; tries < 20 && !held; ++tries) {
                while_held = read_file(out_path);
                held = while_held.find(row.big_line) != std::string::npos;
                if (!held)
                    usleep(500);
            }
            if (!held) {
                kill(worker, SIGCONT);
                usleep(1000);
            }
        }
        int wstatus = 0;
        bool ended_while_held = waitpid(pid, &wstatus, WNOHANG) == pid;
        if (worker > 0)
            kill(worker, SIGCONT);
        if (!ended_while_held)
            waitpid(pid, &wstatus, 0);
        std::string messages = read_file(err_path);
        std::string lines = read_file(out_path);
        close(out);
        close(err);
        unlink(out_path);
        unlink(err_path);
        if (worker == 0)
            GTEST_SKIP() << "no worker seen in " << children << " (a kernel without it)";
        ASSERT_TRUE(held) << row.what
                          << ": the large member's line did not come while its worker was at "
                             "work: "
                          << lines;

        EXPECT_FALSE(ended_while_held) << row.what;
        for (int i = 0; i < 10; ++i)
            EXPECT_NE(while_held.find("s" + std::to_string(i) + ".txt"), std::string::npos)
                << row.what << " " << i << ": " << while_held;
        EXPECT_EQ(while_held.find("a.zip"), std::string::npos) << row.what << ": " << while_held;
        // What was printed early is the start of what one process prints.
        EXPECT_EQ(one.out.compare(0, while_held.size(), while_held), 0) << while_held;
        ASSERT_TRUE(WIFEXITED(wstatus)) << row.what;
        EXPECT_EQ(WEXITSTATUS(wstatus), 0) << row.what << ": " << messages;
        EXPECT_EQ(lines, one.out) << row.what;
        EXPECT_EQ(without_jobs_notes(messages), one.err) << row.what;
        struct stat folder = {};
        stat("out/d", &folder);
        EXPECT_EQ(folder.st_mtime, one_folder.st_mtime) << row.what;
    }
}

// Four members larger than the file-size limit, one per worker, and small
// ones dealt among them: each large one meets the write-error question.
// The parent asks each in its member's turn, reads the answer from its
// standard input and hands it to the worker; after a stop (an answer but
// "y", or the end of input) the later questions are answered with a stop
// and not shown, their lines ended.
TEST(JobsStream, WriteErrorQuestionAskedByTheParent)
{
    const rlim_t limit = 65536;
    auto archive = [](bool link_first) {
        ZipBuilder z;
        if (link_first)
            z.add_symlink("lnk", "target");
        z.add_stored("a/small1.txt", "small 1\n");
        for (int i = 0; i < 4; ++i)
            z.add_stored("big" + std::to_string(i) + ".bin",
                         std::string(200000, char('a' + i)));
        z.add_stored("small2.txt", "small 2\n");
        return z;
    };
    const std::string note =
        "ktunzip: answers are read from standard input, which is not a terminal;\n"
        "ktunzip: where it ends, existing files are kept (-o replaces them, -n keeps them"
        " without asking)\n";
    auto question = [](int i) {
        return "\nbig" + std::to_string(i) +
               ".bin:  write error (disk full?).  Continue? (y/n/^C) ";
    };
    auto status_line = [](const std::string &name) {
        char line[64];
        snprintf(line, sizeof line, " Extracting: %-22s ", name.c_str());
        return std::string(line);
    };
    // A stop at big0: the three later members were begun by their workers,
    // which stop there too; small2.txt, after big0 in its worker's share,
    // is not written.
    const std::string stopped_out = status_line("a/small1.txt") + "\n" + status_line("big0.bin") +
                                    status_line("big1.bin") + status_line("big2.bin") +
                                    status_line("big3.bin") +
                                    "Extracted from a.zip: 1 file, 8 bytes; 1 not written; "
                                    "4 failed, removed.\n";
    const std::string stopped_err = "ktunzip: 4 worker processes\n" + note + question(0);
    struct Row {
        const char *what;
        bool link_first;  // the parent's last pass makes it: no member's turn comes before
        const char *answers;
        int status;
        std::vector<std::string> remain;
        std::string out, err;  // exact; empty: as one process prints ...
        std::string err_after; // ... and then this
    } rows[] = {
        {"y to each", false, "y\ny\ny\ny\n", 103, {"a/small1.txt", "small2.txt"}, "", "", ""},
        {"n", false, "n\n", 154, {"a/small1.txt"}, stopped_out, stopped_err + "n\n\n\n\n", ""},
        {"no answer", false, "", 154, {"a/small1.txt"}, stopped_out, stopped_err + "\n\n\n\n",
         ""},
        // Every worker waits on a question while the lines wait for the
        // link: the questions are asked in archive order, before their
        // members' lines, where their lines are then ended.
        {"a link first, y to each", true, "y\ny\ny\ny\n", 103,
         {"lnk", "a/small1.txt", "small2.txt"}, "", "", "\n\n\n\n"},
    };
    for (const Row &row : rows) {
        TempDir dir;
        archive(row.link_first).write("a.zip");
        CommandKnobs knobs;
        knobs.file_size_limit = limit;
        knobs.input = row.answers;
        CommandRun one = run_command({"--jobs", "1", "-d", "one", "a.zip"}, knobs);
        CommandRun four = run_command({"--jobs", "4", "-d", "four", "a.zip"}, knobs);
        EXPECT_EQ(four.status, row.status) << row.what << ": " << four.err;
        EXPECT_EQ(four.out, row.out.empty() ? one.out : row.out) << row.what;
        EXPECT_EQ(four.err, row.err.empty()
                                ? "ktunzip: 4 worker processes\n" + one.err + row.err_after
                                : row.err)
            << row.what;
        for (const char *name : {"lnk", "a/small1.txt", "small2.txt", "big0.bin", "big1.bin",
                                 "big2.bin", "big3.bin"}) {
            bool kept = false;
            for (const std::string &r : row.remain)
                kept = kept || r == name;
            EXPECT_EQ(exists(std::string("four/") + name), kept) << row.what << ": " << name;
        }
    }
}
