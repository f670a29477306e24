// file_descriptors.cpp -- keeps the library's descriptors away from the standard
// three and out of child processes.
//
// Every descriptor the library opens is opened with O_CLOEXEC: a progress
// callback that starts a child (system(), popen) must not hand it the
// archive or an output file.  A descriptor that comes back as 0, 1 or 2
// (the host closed that stream) is moved above 2 with F_DUPFD_CLOEXEC, so
// that what the library and the host print on the standard streams never
// lands in an extracted file, and no answer is read from the archive.
#include "io/file_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

constexpr int FIRST_FREE = 3;  // the lowest descriptor that no standard stream owns

int keep_off_standard(int fd)
{
    if (fd < 0 || fd >= FIRST_FREE)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE);  // the same file, above 2
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

int duplicate_descriptor(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE);
}
