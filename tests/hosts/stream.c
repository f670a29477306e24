/* stream.c -- a C program that hands the library an archive through a
 * descriptor of its own: a pipe and a socket pair, written by a child
 * process as the library reads the other end, as a download would be.
 *
 * Checks: every member comes back exactly from both; testing through both
 * passes; the descriptor stays open and the caller's after the call; an
 * archive cut short through a pipe gives 51 and keeps its whole members. */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <ktunzip.h>

#include "host_zip.h"

/* Starts a child that writes n bytes of data into fds[1] and exits; the
 * parent keeps fds[0].  Returns the child's process id. */
static pid_t start_writer(int fds[2], const unsigned char *data, size_t n)
{
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        size_t done = 0;
        while (done < n) {
            ssize_t k = write(fds[1], data + done, n - done > 4096 ? 4096 : n - done);
            if (k <= 0)
                _exit(1);
            done += (size_t)k;
        }
        _exit(0);
    }
    close(fds[1]);
    return child;
}

/* Runs KtUnzipStream over a new pipe (sockets 0) or socket pair carrying
 * the first n bytes of the archive.  Returns its result. */
static int run_stream(int sockets, const unsigned char *data, size_t n, const char *options)
{
    int fds[2];
    if (sockets ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 : pipe(fds) != 0) {
        perror("pipe");
        exit(1);
    }
    pid_t child = start_writer(fds, data, n);
    int r = KtUnzipStream(fds[0], "host.zip", "*", options, NULL);
    HOST_CHECK(fcntl(fds[0], F_GETFD) != -1, "the library closed the caller's descriptor");
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return r;
}

int main(void)
{
    host_enter_folder();
    size_t size = 0;
    unsigned char *archive = host_read_file("host.zip", &size);
    HOST_CHECK(archive != NULL, "host.zip cannot be read");

    for (int sockets = 0; sockets < 2; sockets++) {
        HOST_CHECK(run_stream(sockets, archive, size, "qq") == 0,
                   "extraction from a stream does not return 0");
        host_check_extracted();
        HOST_CHECK(run_stream(sockets, archive, size, "tqq") == 0,
                   "testing a stream does not return 0");
    }

    /* Cut inside the last member: the two before it are kept, it is not. */
    HOST_CHECK(run_stream(0, archive, size - 2 * HOST_MEMBER_SIZE / 10, "qq") == 51,
               "a cut stream does not return 51");
    size_t got = 0;
    unsigned char *first = host_read_file("m0.txt", &got);
    unsigned char *want = host_member(0);
    HOST_CHECK(first && got == HOST_MEMBER_SIZE && memcmp(first, want, got) == 0,
               "a whole member before the cut is not extracted exactly");
    HOST_CHECK(access("m2.txt", F_OK) != 0, "the member cut short left a file");
    free(first);
    free(want);
    unlink("m0.txt");
    unlink("m1.txt");
    free(archive);
    return host_finish("stream host");
}
