// member_bits.h -- the bit input of unshrink and unreduce: the member's
// compressed bytes, least significant bit first, taken a word at a time
// from the bytes at hand (input_at_hand) and byte by byte through ReadByte
// where fewer than eight are at hand (the member's end, or the file's);
// and the flush of their window, which first brings the input up to date.
//
// The state of one decoding call, in a record of its own:
//
//   bits     the next input bits, the first in bit 0.  Above `count` it may
//            hold bits of the bytes after them, loaded with a word but not
//            counted yet: a later refill loads the same bytes to the same
//            places, so or-ing them in again changes nothing.
//   count    the valid bits; a refill leaves 57 to 64.
//   phantom  of them, how many (the top ones) came from refills past the
//            member's end, as zeros: a field that uses one of them has read
//            beyond the data, which is the sign of truncated data.
//   in, left the bytes at hand not taken yet, and their count.
//   taken    the bytes taken from `in` that the input has not been told of.
//
// bits_sync passes the bytes taken to the input (input_take), which then
// stands where as many ReadByte calls would have left it, bytebuf
// included.  The decoders call it before every flush (a flush can call the
// caller's progress callback, which may look at the input's state) and on
// every way out; window_full does so before its flush.
#ifndef KT_CODEC_MEMBER_BITS_H
#define KT_CODEC_MEMBER_BITS_H

#include <cstdint>
#include <cstring>

#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

struct MemberBits {
    uint64_t bits = 0;
    unsigned count = 0;
    unsigned phantom = 0;
    const uint8_t *in = nullptr;
    uint32_t left = 0;
    uint32_t taken = 0;
};

// What was at hand is asked for again at the next refill: the input may
// have moved its bytes meanwhile.
static inline void bits_sync(MemberBits &b)
{
    if (b.taken > 0) {
        bytebuf = b.in[-1];
        input_take(b.taken);
        b.taken = 0;
    }
    b.left = 0;
}

// Tops the buffer up to 57 bits or more; count must be 56 or less.
static inline void bits_refill(MemberBits &b)
{
    if (b.left < 8) {
        bits_sync(b);
        b.left = input_at_hand(&b.in);
        if (b.left < 8) {
            b.left = 0;  // asked for again at the next refill
            while (b.count <= 56) {
                if (ReadByte(&bytebuf) == 8)
                    b.bits |= uint64_t(bytebuf & 0xff) << b.count;
                else
                    b.phantom += 8;
                b.count += 8;
            }
            return;
        }
    }
    uint64_t word = 0;  // the next eight bytes at hand, the first in the low byte
    for (unsigned i = 0; i < 8; i++)
        word |= uint64_t(b.in[i]) << (8 * i);
    b.bits |= word << b.count;
    unsigned take = (64 - b.count) / 8;  // whole bytes that fit: 1 to 8
    b.count += 8 * take;
    b.in += take;
    b.left -= take;
    b.taken += take;
}

// Takes the next n bits (at most 32; as many must be held).
static inline unsigned bits_take(MemberBits &b, unsigned n)
{
    unsigned v = unsigned(b.bits) & ((1u << n) - 1);
    b.bits >>= n;
    b.count -= n;
    return v;
}

// True when a field taken so far used bits from beyond the member's data.
static inline bool bits_past_end(const MemberBits &b)
{
    return b.count < b.phantom;
}

// Passes the window's first w bytes on (the full window, or the last part
// of a member) and starts it anew; false when the sink found the member's
// output past its bound.  The input is brought up to date first: the flush
// can call the caller's progress callback.
static inline bool window_full(MemberBits &b, unsigned &w)
{
    bits_sync(b);
    flush(w);
    w = 0;
    return !output_overflow;
}

#endif
