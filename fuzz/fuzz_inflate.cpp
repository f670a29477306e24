// fuzz_inflate.cpp -- inflate over arbitrary memory input.
//
// The input is a raw deflate stream, read through the memory source as
// memextract reads a block; the output goes through the window into a
// memory sink.  Whatever the bytes, inflate must end with one of its
// results, never touch memory outside its buffers (the sanitizers watch
// that), and never put out more than the input can describe.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "api/entry.h"
#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

static uint8_t out_buffer[OUTBUFSIZ + 1];   // the output buffer of an entry point
static uint8_t sink[1 << 20];               // the caller's buffer of memextract

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    mem_mode = 1;
    set_memory_source(data, static_cast<uint32_t>(size));
    set_memory_sink(sink, sizeof sink);
    outbuf = outout = outptr = out_buffer;
    outcnt = 0;
    outpos = 0;

    int r = inflate();
    FlushOutput();
    mem_mode = 0;

    assert(r >= 0 && r <= 3);
    assert(wp < WSIZE);
    // Each output byte needs at least one input bit (a match of 258 bytes
    // takes at least two bits), and the stream may look one byte ahead.
    assert(outpos <= 258u * 8u * (size + 1));
    return 0;
}
