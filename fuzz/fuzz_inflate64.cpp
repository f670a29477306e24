// fuzz_inflate64.cpp -- libFuzzer target for the decoder of Deflate64
// members (method 9).
//
// Input layout:
//   bytes 0-2   the member's declared size, little-endian, low 20 bits (up
//               to 1 MiB: the output passes the history many times, yet a
//               run stays fast); the output is bounded by it
//   byte 3      signed difference of csize from the data's length, so the
//               member can claim fewer bytes than follow or more than exist
//   bytes 4-    the member's compressed data
//
// The data reaches inflate64 through the archive input and the output goes
// to the sink in testing mode, as member_harness.h sets them up.
//
// Checked beyond the sanitizers: the result is one of inflate's, and no
// more than the declared size is passed on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/inflate.h"
#include "codec/inflate64.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"
#include "member_harness.h"

constexpr size_t HEADER_SIZE = 4;
constexpr uint32_t SIZE_MASK = (1u << 20) - 1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!load_member("fuzz_inflate64", data, size, HEADER_SIZE))
        return 0;
    size_t member_size = size - HEADER_SIZE;

    lrec.compression_method = DEFLATE64;
    lrec.general_flags = 0;
    const uint32_t declared = (data[0] | data[1] << 8 | data[2] << 16) & SIZE_MASK;
    ucsize = int(declared);
    csize = int(member_size) + int8_t(data[3]);
    start_testing_output();
    output_bound(declared);

    int r = inflate64();
    if (r != INFLATE_OK && r != INFLATE_INVALID && r != INFLATE_BAD_BLOCK &&
        r != INFLATE_NO_MEMORY)
        abort();
    FlushOutput();
    if (outpos > declared)
        abort();
    output_unbound();
    return 0;
}
