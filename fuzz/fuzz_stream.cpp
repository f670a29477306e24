// fuzz_stream.cpp -- libFuzzer target: the walk over the local headers of
// an archive read front to back (KtUnzipStream, and the listing walk that
// the command drives through process_stream), with the checks of
// walk_harness.h after each input.
//
// An input of up to 64 KiB comes through a pipe, written whole before the
// call (a pipe holds that much), so the walk meets a pipe's short reads
// and its end; a longer one is read from the archive file's descriptor,
// front to back all the same.  The last byte picks extraction, a test,
// standard output or the listing walk.
#include "walk_harness.h"

#include <ktunzip_internals.h>

enum Mode { EXTRACT, OVERWRITE, TEST, TEST_QUIET, TO_STDOUT, LISTING };
static const Mode MODES[] = {EXTRACT, OVERWRITE, TEST, TEST_QUIET, TO_STDOUT, LISTING};
static const char *const OPTIONS[] = {"", "o", "t", "tq", "c", ""};

static const size_t PIPE_ROOM = 65536;  // what a pipe holds without a reader

// The listing walk's report: the entry's name and sizes as crec64 has them.
static int listed(const char *name, int size, int32_t)
{
    if (name == nullptr || size < 0)
        walk_fuzz::fail("the listing walk reported a bad entry");
    if (crec64.uncompressed_size <= INT32_MAX && (uint64_t)size != crec64.uncompressed_size)
        walk_fuzz::fail("the listing walk's size is not crec64's");
    return 0;
}

// The descriptor the walk reads: a pipe holding the whole input, or the
// archive file.  -1 when neither can be had.
static int open_input(const uint8_t *data, size_t size)
{
    if (size > PIPE_ROOM)
        return open(walk_fuzz::archive.c_str(), O_RDONLY | O_CLOEXEC);
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    if (size > 0 && write(fds[1], data, size) != (ssize_t)size)
        walk_fuzz::fail("cannot fill the pipe");
    close(fds[1]);
    return fds[0];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    walk_fuzz::prepare(data, size);
    int before = walk_fuzz::count_descriptors();
    Mode mode = MODES[walk_fuzz::choice(data, size, sizeof MODES / sizeof *MODES)];
    int fd = open_input(data, size);
    if (fd < 0)
        walk_fuzz::fail("cannot open the input");
    if (mode == LISTING) {
        Kt_Init_extract();
        Kt_Init_file_io();
        Kt_Init_unzip();
        snprintf(zipfn, sizeof zipfn, "%s", "a.zip");
        vflag = 1;
        quietflg = 2;
        pEnumFilesCallBack = listed;
        process_stream(fd);
        pEnumFilesCallBack = nullptr;
        vflag = 0;
    } else {
        KtUnzipStream(fd, "a.zip", "*", OPTIONS[mode], nullptr);
    }
    // The descriptor is the caller's: the walk leaves it open.
    if (fcntl(fd, F_GETFD) == -1)
        walk_fuzz::fail("the walk closed the caller's descriptor");
    close(fd);
    if (mode != EXTRACT && mode != OVERWRITE && walk_fuzz::listing(".") != "")
        walk_fuzz::fail("testing, listing or standard output created a file");
    walk_fuzz::check(before);
    return 0;
}
