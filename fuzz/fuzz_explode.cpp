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
// The data reaches explode through the archive input and the output goes
// to the sink in testing mode, as member_harness.h sets them up (not
// through the memory source of mem_mode, whose ReadByte does not count
// csize down: result 5 and the reads past the member's end depend on that
// count).
//
// Checked beyond the sanitizers: the result is one of explode's; a member
// that decodes (0 or 5) produced at least ucsize bytes and at most a match
// more; 0 means exactly the member's bytes were read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/explode.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"
#include "member_harness.h"

constexpr size_t HEADER_SIZE = 5;
constexpr uint32_t UCSIZE_MASK = (1u << 19) - 1;
constexpr uint32_t LONGEST_MATCH = 321;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!load_member("fuzz_explode", data, size, HEADER_SIZE))
        return 0;
    size_t member_size = size - HEADER_SIZE;

    lrec.general_flags = data[0];
    ucsize = int((data[1] | data[2] << 8 | data[3] << 16) & UCSIZE_MASK);
    csize = int(member_size) + int8_t(data[4]);
    start_testing_output();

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
