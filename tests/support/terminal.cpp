// terminal.cpp -- the command run on a pseudo-terminal (see terminal.h).
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/capture.h"
#include "support/zipbuilder.h"

namespace kt_test {

// Forks the command onto a new pseudo-terminal, gathers what it prints there from the master side,
// then reaps it and reads its redirected standard output back from a temporary file. The master is
// unlocked before the fork so that the child can open the slave by name. The parent never opens
// the slave itself, which lets its read loop end when the command's side is closed.
TerminalRun run_on_terminal(const std::vector<std::string> &args, bool stdout_too,
                            const std::function<void(pid_t, int, std::string &)> &while_running)
{
    TerminalRun r;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    std::string slave_name = ptsname(master);
    char out_path[] = "/tmp/kt-term-out-XXXXXX";
    int out = mkstemp(out_path);
    EXPECT_GE(out, 0);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the terminal opened next can become it.
        setsid();
        int slave = open(slave_name.c_str(), O_RDWR);  // the controlling terminal
        struct winsize ws = {24, 200, 0, 0};
        ioctl(slave, TIOCSWINSZ, &ws);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(stdout_too ? slave : out, 1);
        dup2(slave, 2);
        close(master);
        unsetenv("KTUNZIP");
        exec_command(args);
    }
    if (while_running)
        while_running(pid, master, r.terminal);
    // Read to the end: EIO once the command and its children have closed
    // the terminal.
    char buf[4096];
    // Draining comes before waitpid: a command blocked on a full terminal buffer would never exit.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        r.terminal.append(buf, size_t(n));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Exit status 3 gives 3; death by signal 2 gives 130.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // Read by name, so before the unlink; it stays empty when standard output went to the
    // terminal.
    r.out = read_file(out_path);
    close(out);
    unlink(out_path);
    close(master);
    return r;
}

// Only "\n" is expanded, so "ab\n" becomes four bytes and a "\r" already in the text stays: "\r\n"
// gives "\r\r\n".
std::string as_on_terminal(const std::string &text)
{
    std::string r;
    for (char c : text)
        r += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return r;
}

}  // namespace kt_test
