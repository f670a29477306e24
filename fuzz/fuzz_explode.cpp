// fuzz_explode.cpp -- libFuzzer target for the decoder of imploded members.
//
// Input layout:
//   byte 0      general-purpose flags: bit 1 the 8 KiB dictionary, bit 2 the
//               literal tree (other bits ignored)
//   bytes 1-3   ucsize, little-endian, low 19 bits (up to 512 KiB: the window
//               wraps many times, yet a run stays fast)
//   byte 4      signed difference of csize from the data's length, so the
//               member can claim fewer bytes than follow or more than exist
//   bytes 5-    the member's compressed data
//
// The data reaches explode through the archive input (an in-memory file as
// zipfd, the 2048-byte input buffer, ReadByte), not through the memory
// source of mem_mode: in mem_mode ReadByte does not count csize down, so
// result 5 and the reads past the member's end, which depend on that count,
// would never be exercised.  Output goes through the window and the output
// buffer in testing mode, which computes the CRC and writes nothing.
//
// Checked beyond the sanitizers: the result is one of explode's; a member
// that decodes (0 or 5) produced at least ucsize bytes and at most a match
// more; 0 means exactly the member's bytes were read.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/entry.h"
#include "codec/explode.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"

constexpr size_t HEADER_SIZE = 5;
constexpr uint32_t UCSIZE_MASK = (1u << 19) - 1;
constexpr uint32_t LONGEST_MATCH = 321;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int fd = -1;   // the member's file, reused by every run
    if (fd < 0) {
        fd = memfd_create("fuzz_explode", 0);
        if (fd < 0 || setup_buffers() != 0) abort();
    }
    if (size < HEADER_SIZE) return 0;
    const uint8_t *member = data + HEADER_SIZE;
    size_t member_size = size - HEADER_SIZE;
    if (ftruncate(fd, 0) != 0) abort();
    if (member_size && pwrite(fd, member, member_size, 0) != ssize_t(member_size)) abort();

    zipfd = fd;
    mem_mode = 0;
    cur_zipfile_bufstart = -1;   // force a read: the buffer holds an earlier run
    inptr = inbuf;
    incnt = 0;
    if (member_size && reposition_input(0) != 0) abort();

    lrec.general_flags = data[0];
    ucsize = int((data[1] | data[2] << 8 | data[3] << 16) & UCSIZE_MASK);
    csize = int(member_size) + int8_t(data[4]);
    tflag = 1;
    disk_full = 0;
    output_start_member();
    crc32val = 0xFFFFFFFFu;

    int r = explode();
    if (r < 0 || r > 5) abort();
    if (r == 0 && csize != 0) abort();
    if (r == 0 || r == 5) {
        FlushOutput();
        uint32_t want = uint32_t(ucsize);
        if (outpos < want || (want == 0 ? outpos != 0 : outpos >= want + LONGEST_MATCH))
            abort();
    }
    return 0;
}
