// test_command_streams.cpp -- the ktunzip command as a good neighbour of
// its caller: closed standard streams, names that would drive the terminal,
// and interrupts (status 128 + the signal, an inherited "ignore" kept, and
// no file left half written).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/zipbuilder.h"

using namespace kt_test;

namespace {

struct Child {
    pid_t pid = -1;
    int in = -1;   // writes to the command's standard input
    int err = -1;  // reads its standard error
};

// Starts the command with args; its standard input and error are pipes of
// the caller's, its standard output /dev/null.  child runs in the child
// before the command starts (closing streams, setting limits or signals).
Child start(const std::vector<std::string> &args, const std::function<void()> &child = {})
{
    int in[2], err[2];
    Child r;
    if (pipe(in) != 0 || pipe(err) != 0)
        return r;
    r.pid = fork();
    if (r.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        for (int fd : {in[0], in[1], err[0], err[1], null})
            close(fd);
        unsetenv("KTUNZIP");
        default_interrupts();
        if (child)
            child();
        exec_command(args);
    }
    close(in[0]);
    close(err[1]);
    r.in = in[1];
    r.err = err[0];
    return r;
}

// Reads the command's standard error until it holds `text`; false at its end.
bool wait_for(Child &r, std::string &seen, const std::string &text)
{
    char buf[512];
    while (seen.find(text) == std::string::npos) {
        ssize_t n = read(r.err, buf, sizeof buf);
        if (n <= 0)
            return false;
        seen.append(buf, size_t(n));
    }
    return true;
}

// Waits for the end; the rest of standard error is added to seen.  The exit
// status, or 1000 + the signal when one ended it.
int finish(Child &r, std::string &seen)
{
    close(r.in);
    char buf[512];
    for (ssize_t n; (n = read(r.err, buf, sizeof buf)) > 0;)
        seen.append(buf, size_t(n));
    close(r.err);
    int wstatus = 0;
    waitpid(r.pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// ---- closed standard streams ----

const std::string TEXT = "some text\n";

// Runs the command with the given descriptors closed; standard output, when
// open, goes to out.txt.  Its exit status.
int run_closed(const std::vector<int> &closed, const std::vector<std::string> &args)
{
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        close(out);
        for (int fd : closed)
            close(fd);
        unsetenv("KTUNZIP");
        exec_command(args);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
}

// Whatever is closed, the archive opens and every file gets its member's
// bytes and nothing else: no status line lands in a file that took the
// place of standard output.
TEST(CommandStreams, ClosedStandardStreams)
{
    struct {
        const char *what;
        std::vector<int> closed;
    } rows[] = {
        {"standard input", {0}},
        {"standard output", {1}},
        {"standard error", {2}},
        {"all three", {0, 1, 2}},
    };
    for (const auto &r : rows) {
        TempDir dir;
        ZipBuilder z;
        z.add_deflated("a.txt", TEXT);
        z.add_stored("b.txt", TEXT);
        z.write("t.zip");
        EXPECT_EQ(run_closed(r.closed, {"t.zip"}), 0) << r.what;
        EXPECT_EQ(read_file("a.txt"), TEXT) << r.what;
        EXPECT_EQ(read_file("b.txt"), TEXT) << r.what;
        // The question for an existing file reads the end of /dev/null:
        // kept, which the status says.
        write_file("a.txt", "mine\n");
        EXPECT_EQ(run_closed(r.closed, {"t.zip", "a.txt"}), 1) << r.what;
        EXPECT_EQ(read_file("a.txt"), "mine\n") << r.what;
    }
}

// ---- names that would drive the terminal ----

TEST(CommandStreams, ListingShowsControlBytesEscaped)
{
    TempDir dir;
    ZipBuilder z;
    z.add_stored("x\x1b]0;owned\x07y", "1").time(dos_date(2020, 1, 2), dos_time(3, 4, 0));
    z.add_stored("plain", "22").time(dos_date(2020, 1, 2), dos_time(3, 4, 0));
    z.write("t.zip");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open("list.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        unsetenv("KTUNZIP");
        execl(KT_COMMAND_PATH, "ktunzip", "-l", "t.zip", (char *)nullptr);
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    std::string list = read_file("list.txt");
    EXPECT_NE(list.find("         1  2020-01-02 03:04:00  x\\x1b]0;owned\\x07y\n"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("         2  2020-01-02 03:04:00  plain\n"), std::string::npos) << list;
    EXPECT_EQ(list.find('\x1b'), std::string::npos);
}

// ---- interrupts ----

// A member far larger than the file-size limit of the runs below: its
// write fails once the file holds 64 KiB, and the command asks whether to
// go on, waiting on its standard input.  There the signal arrives, while
// the member's file is half written.
constexpr rlim_t LIMIT = 64 * 1024;
const char QUESTION[] = "write error (disk full?).  Continue? (y/n/^C) ";

void write_large_member_archive()
{
    ZipBuilder z;
    z.add_deflated("big.bin", std::string(1 << 20, 'z'));
    z.write("t.zip");
}

// In the child: the file-size limit, with SIGXFSZ ignored so that the
// write fails instead of ending the process.
void limit_file_size()
{
    struct rlimit rl = {LIMIT, LIMIT};
    setrlimit(RLIMIT_FSIZE, &rl);
    signal(SIGXFSZ, SIG_IGN);
}

TEST(CommandStreams, InterruptRemovesTheFileBeingWritten)
{
    struct {
        const char *what;
        int sig;
    } rows[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
    for (const auto &r : rows) {
        TempDir dir;
        write_large_member_archive();
        Child run = start({"t.zip"}, limit_file_size);
        std::string seen;
        ASSERT_TRUE(wait_for(run, seen, QUESTION)) << r.what << ": " << seen;
        struct stat st;
        ASSERT_EQ(stat("big.bin", &st), 0) << r.what;
        EXPECT_EQ(st.st_size, off_t(LIMIT)) << r.what << ": the member is half written";
        kill(run.pid, r.sig);
        EXPECT_EQ(finish(run, seen), 128 + r.sig) << r.what;
        EXPECT_FALSE(exists("big.bin")) << r.what << ": a truncated member is left";
    }
}

// Under "y" the file was there before the run: it stays, with what the run
// appended to it.
TEST(CommandStreams, InterruptKeepsAFileBeingAppendedTo)
{
    TempDir dir;
    write_large_member_archive();
    write_file("big.bin", "before\n");
    Child run = start({"-yo", "t.zip"}, limit_file_size);
    std::string seen;
    ASSERT_TRUE(wait_for(run, seen, QUESTION)) << seen;
    kill(run.pid, SIGINT);
    EXPECT_EQ(finish(run, seen), 128 + SIGINT);
    std::string kept = read_file("big.bin");
    EXPECT_EQ(kept.size(), size_t(LIMIT));
    EXPECT_EQ(kept.substr(0, 7), "before\n");
}

// A command started with SIGINT ignored (by nohup, or as a background job
// of a shell) keeps it ignored: the signal changes nothing, and the run
// ends as the answer "n" to the question decides (library result 504).
TEST(CommandStreams, InheritedIgnoreIsKept)
{
    TempDir dir;
    write_large_member_archive();
    Child run = start({"t.zip"}, [] {
        limit_file_size();
        signal(SIGINT, SIG_IGN);
    });
    std::string seen;
    ASSERT_TRUE(wait_for(run, seen, QUESTION)) << seen;
    kill(run.pid, SIGINT);
    ASSERT_EQ(write(run.in, "n\n", 2), 2);
    EXPECT_EQ(finish(run, seen), 504 - 350);
}

}  // namespace
