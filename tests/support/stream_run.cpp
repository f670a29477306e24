// stream_run.cpp -- KtUnzipStream over a pipe filled by a thread, under
// capture().  A file of its own, so that only the suites that call it link
// the library's entry points through the test support.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ktunzip.h"
#include "support/capture.h"

namespace kt_test {

Captured stream_run(const std::string &bytes, const char *options, const char *pattern)
{
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0)
        ADD_FAILURE() << "pipe";
    std::thread writer([&bytes, fd = fds[1]] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    });
    Captured c = capture([&] { return KtUnzipStream(fds[0], "s.zip", pattern, options, nullptr); });
    close(fds[0]);
    writer.join();
    return c;
}


}  // namespace kt_test
