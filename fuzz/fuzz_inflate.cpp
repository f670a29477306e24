// fuzz_inflate.cpp -- inflate over arbitrary memory input, the fast loop
// against the byte path.
//
// The input is a raw deflate stream, read through the memory source as
// memextract reads a block; the output goes through the window into a
// memory sink.  Whatever the bytes, inflate must end with one of its
// results, never touch memory outside its buffers (the sanitizers watch
// that), never put out more than the input can describe, and give the same
// result, output and bit-buffer state with and without its fast loop.  The
// second run starts with the first run's window, which must not matter.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/entry.h"
#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

static uint8_t out_buffer[OUTBUFSIZ + 1];   // the output buffer of an entry point
static uint8_t sink[2][1 << 20];            // the caller's buffer of memextract, per run
static uint8_t window[2][sizeof area];      // the window after each run

struct Run {
    int result;
    uint32_t produced;   // bytes passed on to the sink
    uint32_t bb_, bk_, wp_;
    uint16_t bytebuf_;
    uint32_t hufts_;
};

static Run run(const uint8_t *data, size_t size, int fast)
{
    inflate_fast_path = fast;
    mem_mode = 1;
    set_memory_source(data, static_cast<uint32_t>(size));
    set_memory_sink(sink[fast], sizeof sink[fast]);
    outbuf = outout = out_buffer;
    output_start_member();
    bytebuf = 0;
    memset(area, 0x5a, sizeof area);   // the same stale window for both runs
    int r = inflate();
    memcpy(window[fast], area, sizeof area);
    FlushOutput();
    mem_mode = 0;
    inflate_fast_path = 1;
    return {r, outpos, bb, bk, wp, bytebuf, hufts};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Run slow = run(data, size, 0);
    Run fast = run(data, size, 1);

    assert(slow.result >= 0 && slow.result <= 3);
    assert(slow.wp_ < WSIZE);
    // Each output byte needs at least one input bit (a match of 258 bytes
    // takes at least two bits), and the stream may look one byte ahead.
    assert(slow.produced <= 258u * 8u * (size + 1));

    assert(fast.result == slow.result);
    assert(fast.produced == slow.produced);
    uint32_t stored = slow.produced < sizeof sink[0] ? slow.produced : sizeof sink[0];
    assert(memcmp(sink[0], sink[1], stored) == 0);
    assert(fast.bb_ == slow.bb_ && fast.bk_ == slow.bk_ && fast.wp_ == slow.wp_);
    assert(fast.bytebuf_ == slow.bytebuf_);
    assert(fast.hufts_ == slow.hufts_);
    assert(memcmp(window[0], window[1], sizeof area) == 0);
    return 0;
}
