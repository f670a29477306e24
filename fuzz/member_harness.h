// member_harness.h -- what the fuzz targets of the member decoders share
// (fuzz_explode, fuzz_unshrink, fuzz_unreduce): the member's bytes become
// the archive input, and the output goes to the sink in testing mode.
//
// The data reaches the decoder through the archive input (an in-memory file
// as zipfd, the input buffer, ReadByte counting csize down), not through the
// memory source of mem_mode: in mem_mode ReadByte does not count csize down,
// so the reads past the member's end, which depend on that count, would
// never be exercised.  Output goes through the window and the output buffer
// in testing mode, which computes the CRC and writes nothing.
#ifndef KT_FUZZ_MEMBER_HARNESS_H
#define KT_FUZZ_MEMBER_HARNESS_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/entry.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"

// Makes the bytes after the target's header of header_size bytes the member
// in the archive input, positioned at its start; false when the input is
// shorter than the header.  The first call makes the file (named `name`)
// that every later run reuses, and the buffers.
static bool load_member(const char *name, const uint8_t *data, size_t size, size_t header_size)
{
    static int fd = -1;  // the member's file, reused by every run
    if (fd < 0) {
        fd = memfd_create(name, 0);
        if (fd < 0 || setup_buffers() != 0)
            abort();
    }
    if (size < header_size)
        return false;
    const uint8_t *member = data + header_size;
    size_t member_size = size - header_size;
    if (ftruncate(fd, 0) != 0)
        abort();
    if (member_size && pwrite(fd, member, member_size, 0) != ssize_t(member_size))
        abort();

    zipfd = fd;
    mem_mode = 0;
    cur_zipfile_bufstart = -1;  // force a read: the buffer holds an earlier run
    inptr = inbuf;
    incnt = 0;
    if (member_size && reposition_input(0) != 0)
        abort();
    return true;
}

// Starts the member's output in testing mode, once lrec, ucsize and csize
// are set.
static void start_testing_output(void)
{
    tflag = 1;
    disk_full = 0;
    output_start_member();
    crc32val = 0xFFFFFFFFu;
}

#endif
