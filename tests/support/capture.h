// capture.h -- runs a library call with its standard streams captured at
// the descriptor level and its standard input fed from a string, and
// gives each test a fresh working directory.
#ifndef KT_TEST_CAPTURE_H
#define KT_TEST_CAPTURE_H

#include <sys/resource.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kt_test {

struct Captured {
    int result = 0;    // what the call returned
    std::string out;   // everything written to standard output (fd 1)
    std::string err;   // everything written to standard error (fd 2)
};

// Runs fn with fd 1 and fd 2 redirected to temporary files and fd 0 reading
// `input` (an empty string means standard input is at its end at once).
// C stdio is flushed before and after, and stdin's buffer is discarded, so
// several captured calls in one test do not see each other's input.
Captured capture(const std::function<int()> &fn, const std::string &input = "");

// A fresh temporary directory that becomes the working directory for the
// object's lifetime; the old one is restored and the tree removed after.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;      // absolute path of the directory
    std::string old_cwd;   // working directory before
};

// A folder outside the extraction tree that a hostile archive or a second
// process tries to write into: it must stay empty.  Removed at the end.
struct Outside {
    Outside();
    ~Outside();
    Outside(const Outside &) = delete;
    Outside &operator=(const Outside &) = delete;
    // What it holds, every path below it relative to it, each followed by
    // a blank ("" while it is empty).
    std::string contents() const;
    std::string path;  // absolute path of the folder
};

// Whether the shell command probe succeeds (a producer's version query, a
// Python import, "command -v" with a program's name), its output discarded:
// a test that needs the producer skips, saying so, when it does not.
bool have(const std::string &probe);

// Path of the shared fixtures folder (../shared beside the project), or ""
// when it does not exist.
std::string shared_dir();

// Runs KtUnzipStream(fd, "s.zip", pattern, options) under capture() over a
// pipe that a thread fills with bytes.  The read end is closed after the
// call, so a writer the walk left behind ends (SIGPIPE is ignored).
Captured stream_run(const std::string &bytes, const char *options, const char *pattern = "*");

// In a forked child whose streams are set up: replaces the process with the
// built ktunzip command run with args (its own name comes first); ends the
// child with 127 when the program cannot be run.
[[noreturn]] void exec_command(const std::vector<std::string> &args);

// In a child about to run the command: SIGINT and SIGQUIT back to their
// default action.  A shell starts a background job (`make test &`) with
// both ignored, and the command keeps an interrupt it was started without;
// a test that interrupts the command must not inherit that.
void default_interrupts();

struct CommandRun {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out, err;
};

// What run_command does beside the plain run; every field off by default.
struct CommandKnobs {
    rlim_t file_size_limit = 0;      // RLIMIT_FSIZE of the child in bytes, 0: none
    bool own_session = false;        // the child calls setsid() (no terminal to ask on)
    const char *kill_when = nullptr; // SIGTERM once a file of 1 MiB or more stands here
    const char *input = nullptr;     // the bytes of standard input, else /dev/null
    int cores = 0;                   // the child may run on only this many of the cores
                                     // the test may (sched_setaffinity), 0: all of them
    std::set<int> *children = nullptr;  // the ids of the command's child processes seen
                                        // while it ran (its /proc list, polled)
};

// The cores this process may run on.
int cores_allowed();

// Runs the built command with args in the working directory: standard
// input on /dev/null (or a file of knobs.input), standard output and error
// into temporary files read back after it ends, KTUNZIP unset.
CommandRun run_command(const std::vector<std::string> &args, const CommandKnobs &knobs = {});

}  // namespace kt_test

#endif
