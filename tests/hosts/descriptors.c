/* descriptors.c -- a host run as daemons run: with standard input and
 * output closed, or one of them, and with a progress callback that starts
 * a child process.
 *
 * Checks, for descriptors 0 and 1 closed, 0 alone and 1 alone, each with
 * the options o, oq and oqq: the call returns 0, every member extracted is
 * exact (no status line written into it), and the descriptors closed stay
 * closed.  Then a progress callback runs a child (system()) that counts
 * the descriptors above 2 it inherited: none of the library's reaches it.
 * Each extraction runs in a child of the host, so that closing its
 * streams leaves the host's own alone. */
#include <ktunzip.h>

#include <fcntl.h>
#include <sys/wait.h>

#include "host_zip.h"

/* The child mode: exits with the number of open descriptors above 2. */
static int count_inherited(void)
{
    int open_count = 0;
    for (int fd = 3; fd < 1024; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            continue;
        char link[64], target[4096] = "?";
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        target[n > 0 ? n : 1] = '\0';
        fprintf(stderr, "inherited descriptor %d: %s\n", fd, target);
        open_count++;
    }
    return open_count;
}

static char self_path[4096];   /* this program, for the child */
static int progress_calls;     /* calls of the progress callback */
static int inherited = -1;     /* what the child counted at the first call */

static int progress(int offset)
{
    (void)offset;
    if (progress_calls++ > 0)
        return 0;
    char command[4200];
    snprintf(command, sizeof command, "'%s' --count-descriptors", self_path);
    int status = system(command);
    inherited = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 0;
}

/* Extracts host.zip with `options` in a child whose descriptors in
 * `closed` (a mask of 1 for 0, 2 for 1) are closed first; 0 when every
 * check held there. */
static int extract_closed(int closed, const char *options)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (closed & 1)
            close(0);
        if (closed & 2)
            close(1);
        int r = KtUnzip("host.zip", "*", options, NULL);
        HOST_CHECK(r == 0, "KtUnzip does not return 0");
        HOST_CHECK(!(closed & 1) || fcntl(0, F_GETFD) == -1, "descriptor 0 was reused");
        HOST_CHECK(!(closed & 2) || fcntl(1, F_GETFD) == -1, "descriptor 1 was reused");
        host_check_extracted();
        _exit(host_failures == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--count-descriptors") == 0)
        return count_inherited();
    ssize_t n = readlink("/proc/self/exe", self_path, sizeof self_path - 1);
    if (n <= 0) {
        perror("readlink /proc/self/exe");
        return 1;
    }
    self_path[n] = '\0';
    /* What the host inherited itself is no concern of the test. */
    for (int fd = 3; fd < 1024; fd++)
        close(fd);
    host_enter_folder();

    static const struct {
        int closed;
        const char *what;
    } streams[] = {
        {3, "descriptors 0 and 1 closed"},
        {1, "descriptor 0 closed"},
        {2, "descriptor 1 closed"},
    };
    static const char *const options[] = {"o", "oq", "oqq"};
    for (size_t s = 0; s < sizeof streams / sizeof streams[0]; s++)
        for (size_t o = 0; o < sizeof options / sizeof options[0]; o++)
            if (extract_closed(streams[s].closed, options[o]) != 0) {
                fprintf(stderr, "%s, options %s: a check failed\n", streams[s].what, options[o]);
                host_failures++;
            }

    fflush(stdout);
    HOST_CHECK(KtUnzip("host.zip", "*", "oqq", progress) == 0, "KtUnzip does not return 0");
    HOST_CHECK(progress_calls > 0, "the progress callback was not called");
    HOST_CHECK(inherited == 0, "the child inherited descriptors");
    if (inherited != 0)
        fprintf(stderr, "the child counted %d descriptors above 2\n", inherited);
    host_check_extracted();
    return host_finish("host with closed streams and a child in its callback");
}
