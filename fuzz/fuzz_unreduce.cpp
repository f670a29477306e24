// fuzz_unreduce.cpp -- libFuzzer target for the decoder of reduced members.
//
// Input layout:
//   bytes 0-2   ucsize, little-endian, low 18 bits (up to 256 KiB: the window
//               wraps many times, yet a run stays fast); the top 2 bits of
//               byte 2 pick the compression factor, 1 to 4
//   byte 3      signed difference of csize from the data's length, so the
//               member can claim fewer bytes than follow or more than exist
//   bytes 4-    the member's compressed data
//
// The data reaches unreduce through the archive input (an in-memory file as
// zipfd, the input buffer, ReadByte counting csize down), and the output
// goes through the window and the output buffer in testing mode, which
// computes the CRC and writes nothing.
//
// Checked beyond the sanitizers: the result is one of unreduce's; a member
// that decodes produced exactly ucsize bytes, and one that fails no more.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/entry.h"
#include "codec/unreduce.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"

constexpr size_t HEADER_SIZE = 4;
constexpr uint32_t UCSIZE_MASK = (1u << 18) - 1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int fd = -1;  // the member's file, reused by every run
    if (fd < 0) {
        fd = memfd_create("fuzz_unreduce", 0);
        if (fd < 0 || setup_buffers() != 0)
            abort();
    }
    if (size < HEADER_SIZE)
        return 0;
    const uint8_t *member = data + HEADER_SIZE;
    size_t member_size = size - HEADER_SIZE;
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

    lrec.compression_method = uint16_t(2 + (data[2] >> 6));  // factors 1 to 4
    lrec.general_flags = 0;
    ucsize = int((data[0] | data[1] << 8 | data[2] << 16) & UCSIZE_MASK);
    csize = int(member_size) + int8_t(data[3]);
    tflag = 1;
    disk_full = 0;
    output_start_member();
    crc32val = 0xFFFFFFFFu;

    int r = unreduce();
    if (r != UNREDUCE_OK && r != UNREDUCE_INVALID)
        abort();
    FlushOutput();
    if (r == UNREDUCE_OK ? outpos != uint32_t(ucsize) : outpos > uint32_t(ucsize))
        abort();
    return 0;
}
