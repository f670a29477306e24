// terminal.h -- runs the built command with standard error on a new
// pseudo-terminal, so that what a person at a terminal sees (figures drawn
// and erased in place) can be read back byte for byte.
#ifndef KT_TEST_TERMINAL_H
#define KT_TEST_TERMINAL_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kt_test {

struct TerminalRun {
    int status = -1;       // exit status, or 128 + the signal that ended it
    std::string terminal;  // what the terminal received (each "\n" as "\r\n")
    std::string out;       // standard output, when it was not the terminal
};

// Runs the command with args in the working directory, in a session of its
// own whose controlling terminal is a pseudo-terminal 200 columns wide:
// standard error there, standard output too when stdout_too (else into a
// file), standard input on /dev/null, KTUNZIP unset.  while_running, when
// given, is called once the command has started, with its process id, the
// terminal's master side and the text read so far; it may read more into
// that text, and the run reads the rest after it returns.
TerminalRun run_on_terminal(const std::vector<std::string> &args, bool stdout_too,
                            const std::function<void(pid_t, int, std::string &)> &while_running = {});

// The text as the terminal receives it: each "\n" as "\r\n".
std::string as_on_terminal(const std::string &text);

}  // namespace kt_test

#endif
