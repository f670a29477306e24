// capture.cpp -- standard streams captured at the descriptor level, standard
// input fed from a string, and fresh working directories.
#include "support/capture.h"

#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/zipbuilder.h"

namespace kt_test {

namespace {

// A temporary file, unlinked at once, open for reading and writing.
int temp_fd() {
    char tmpl[] = "/tmp/kt_capture_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the file alive after its name is gone, so nothing is left to clean
    // up.
    unlink(tmpl);
    return fd;
}

std::string slurp(int fd) {
    std::string s;
    // Descriptors made with dup2 share one offset, so after a capture it stands at the end of the
    // output.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

}  // namespace

Captured capture(const std::function<int()> &fn, const std::string &input) {
    // Text already buffered by the caller must go to the real streams, not into the captured
    // files.
    fflush(stdout);
    fflush(stderr);
    int in_fd = temp_fd(), out_fd = temp_fd(), err_fd = temp_fd();
    if (!input.empty() && write(in_fd, input.data(), input.size()) != (ssize_t)input.size())
        throw std::runtime_error("cannot stage standard input");
    lseek(in_fd, 0, SEEK_SET);

    int saved_in = dup(0), saved_out = dup(1), saved_err = dup(2);
    // Drops input that stdio read ahead earlier, and clears a past end of file, so fn reads the
    // staged input from its start.
    __fpurge(stdin);
    clearerr(stdin);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);

    Captured c;
    c.result = fn();

    // Must come before descriptors 1 and 2 are restored, or buffered output of fn would miss the
    // capture.
    fflush(stdout);
    fflush(stderr);
    __fpurge(stdin);
    clearerr(stdin);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_in);
    close(saved_out);
    close(saved_err);

    c.out = slurp(out_fd);
    c.err = slurp(err_fd);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    return c;
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/kt_test_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
    old_cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overloads keep this destructor from throwing when a step fails.
    std::filesystem::current_path(old_cwd, ec);
    // Tests may leave read-only directories behind: open them up first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second test the chmod could change a
        // directory outside the tree. The mode changes before the iterator steps into the
        // directory.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    }
    // The walk yields only what lies below path, so the top directory is opened up separately.
    chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}

Outside::Outside() {
    char tmpl[] = "/tmp/kt_outside_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

Outside::~Outside() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Each relative path is followed by a space: a folder a holding b gives "a a/b ", and an empty
// directory gives "".
std::string Outside::contents() const {
    std::string names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(path))
        names += e.path().lexically_relative(path).string() + " ";
    return names;
}

bool have(const std::string &probe) {
    return system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shared_dir() {
    std::error_code ec;
    std::string p = KT_SHARED_DIR;
    // The canonical path is absolute, so it still holds after a TempDir changes the working
    // directory.
    if (std::filesystem::is_directory(p, ec)) return std::filesystem::canonical(p, ec).string();
    return "";
}

void exec_command(const std::vector<std::string> &args)
{
    // The pointers borrow the strings in args, which must stay unchanged until execv has read
    // them.
    std::vector<char *> argv{const_cast<char *>("ktunzip")};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KT_COMMAND_PATH, argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers a forked child
    // has copied from its parent.
    _exit(127);
}

void default_interrupts()
{
    // Ignored signals stay ignored across exec, so a command would otherwise inherit that from its
    // parent.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
}

int cores_allowed()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

CommandRun run_command(const std::vector<std::string> &args, const CommandKnobs &knobs)
{
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // parent polls or waits.
    char out_path[] = "/tmp/kt-cmd-out-XXXXXX", err_path[] = "/tmp/kt-cmd-err-XXXXXX";
    int out = mkstemp(out_path), err = mkstemp(err_path);
    EXPECT_TRUE(out >= 0 && err >= 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (knobs.own_session)
            setsid();
        int in = open("/dev/null", O_RDONLY);
        if (knobs.input) {
            in = temp_fd();
            if (write(in, knobs.input, strlen(knobs.input)) < 0 || lseek(in, 0, SEEK_SET) != 0)
                _exit(126);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        unsetenv("KTUNZIP");
        if (knobs.file_size_limit) {
            // The limit survives exec and also covers the files that take standard output and
            // standard error.
            struct rlimit rl = {knobs.file_size_limit, knobs.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // A sanitized build checks for leaks at its end from a child
        // process of its own: not there when the children are counted.
        if (knobs.children) {
            const char *options = getenv("ASAN_OPTIONS");
            std::string more = options && *options ? std::string(options) + ":" : "";
            setenv("ASAN_OPTIONS", (more + "detect_leaks=0").c_str(), 1);
        }
        if (knobs.cores > 0) {
            cpu_set_t allowed, fewer;
            CPU_ZERO(&fewer);
            sched_getaffinity(0, sizeof allowed, &allowed);
            // Keeps the lowest-numbered allowed processors: with 2, 3 and 5 allowed and cores 2,
            // the child gets 2 and 3.
            for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < knobs.cores; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &fewer);
                    ++kept;
                }
            if (sched_setaffinity(0, sizeof fewer, &fewer) != 0)
                _exit(126);
        }
        exec_command(args);
    }
    // Each child stays (running, or ended and not yet waited for) while it
    // works on its share: a short poll sees each one that lives a few
    // milliseconds.
    if (knobs.children) {
        std::string list =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        for (;;) {
            siginfo_t ended = {};
            // WNOWAIT leaves the ended child for the waitpid below to collect. While it still
            // runs, WNOHANG returns 0 with si_pid 0, and the polling goes on.
            if (waitid(P_PID, (id_t)pid, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                ended.si_pid == pid)
                break;
            std::string ids = read_file(list);
            // Splits the ids at spaces: "12 15 " gives 12 and 15, and empty pieces are skipped.
            for (size_t at = 0; at < ids.size();) {
                size_t end = ids.find(' ', at);
                if (end == std::string::npos)
                    end = ids.size();
                if (end > at)
                    knobs.children->insert(atoi(ids.substr(at, end - at).c_str()));
                at = end + 1;
            }
            usleep(100);
        }
    }
    if (knobs.kill_when) {
        struct stat st;
        // Waits until the file reaches 1 MiB, for at most 5000 sleeps of 1 ms, about five seconds;
        // the signal is sent either way.
        for (int tries = 0;
             tries < 5000 && (lstat(knobs.kill_when, &st) != 0 || st.st_size < (1 << 20)); ++tries)
            usleep(1000);
        kill(pid, SIGTERM);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    CommandRun r;
    // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    close(out);
    close(err);
    unlink(out_path);
    unlink(err_path);
    return r;
}

}  // namespace kt_test
