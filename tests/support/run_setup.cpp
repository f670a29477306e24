// run_setup.cpp -- see run_setup.h.
#include "support/run_setup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "api/entry.h"
#include "io/input.h"
#include "ktunzip_internals.h"

namespace kt_test {

// Prepares the library's global run state for a test and counts descriptors for comparison before
// and after a step. An archive that cannot be examined counts as size 0 and does not make
// begin_run fail.
bool begin_run(const char *archive)
{
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    snprintf(zipfn, sizeof zipfn, "%s", archive);
    struct stat st;
    set_archive_size(stat(archive, &st) == 0 ? st.st_size : 0);
    return setup_buffers() == 0;
}

int open_descriptors()
{
    // Entries are counted as listed, with ".", ".." and the descriptor opendir itself holds, so
    // compare two counts with each other.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}

}  // namespace kt_test
