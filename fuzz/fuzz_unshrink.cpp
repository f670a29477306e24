// fuzz_unshrink.cpp -- libFuzzer target for the decoder of shrunk members.
//
// Input layout:
//   bytes 0-2   ucsize, little-endian, low 18 bits (up to 256 KiB: the window
//               wraps many times, yet a run stays fast)
//   byte 3      signed difference of csize from the data's length, so the
//               member can claim fewer bytes than follow or more than exist
//   bytes 4-    the member's compressed data
//
// The data reaches unshrink through the archive input and the output goes
// to the sink in testing mode, as member_harness.h sets them up.
//
// Checked beyond the sanitizers: the result is one of unshrink's; a member
// that decodes produced exactly ucsize bytes, and one that fails no more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/unshrink.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"
#include "member_harness.h"

constexpr size_t HEADER_SIZE = 4;
constexpr uint32_t UCSIZE_MASK = (1u << 18) - 1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!load_member("fuzz_unshrink", data, size, HEADER_SIZE))
        return 0;
    size_t member_size = size - HEADER_SIZE;

    lrec.compression_method = SHRUNK;
    lrec.general_flags = 0;
    ucsize = int((data[0] | data[1] << 8 | data[2] << 16) & UCSIZE_MASK);
    csize = int(member_size) + int8_t(data[3]);
    start_testing_output();

    int r = unshrink();
    if (r != UNSHRINK_OK && r != UNSHRINK_INVALID && r != UNSHRINK_NO_MEMORY)
        abort();
    FlushOutput();
    if (r == UNSHRINK_OK ? outpos != uint32_t(ucsize) : outpos > uint32_t(ucsize))
        abort();
    return 0;
}
