// unreduce.cpp -- the decoder of reduced data (storage methods 2 to 5,
// compression factors 1 to 4).
//
// Format notes.  Reducing is two stages.  The outer one codes each byte of an
// intermediate stream by the byte before it (0 before the first): every byte
// value has a follower set of 0 to 32 bytes likely to come next.  The sets
// start the member's data, for the bytes 255 down to 0, each as a 6-bit
// count and then that many 8-bit followers; a count above 32 is invalid.
// The coded bytes follow in the same bit stream, least significant bit
// first, with no alignment anywhere.  After a byte whose set is empty the
// next is 8 plain bits.  Otherwise one bit says which: 1, 8 plain bits
// follow; 0, an index into the set follows, of the fewest bits that hold
// the set's size less one (at least one bit).  An index past the set's end
// is invalid.
//
// The inner stage is LZ77 over the intermediate stream.  DLE (144) starts a
// sequence; DLE 0 stands for 144 itself.  DLE V with V not 0 is a match:
// the low 8 - F bits of V are its length less 3 (F is the compression
// factor), and when they are all ones the next byte is added to them; the
// next byte is the low byte of the distance less 1, whose high part is the
// top F bits of V.  So a factor allows lengths of 3 to 2^(8-F) + 257 and
// distances of 1 to 256 * 2^F: the codes can express nothing beyond them,
// and every code within them is valid.  Distances before the member's first
// byte give zeros.
//
// Decoding ends when ucsize bytes have been produced; the stream has no end
// code, and a match that would pass the size is cut there.  Compressed bytes
// left over are not looked at.  A byte that needs bits from beyond the
// member's data is truncated data: refills past the end bring zero bits that
// are counted as phantom, and the first token that uses one of them fails
// the member.  Output beyond the member's declared size stops it the same
// way (output_overflow, set by the sink).

#include "codec/unreduce.h"

#include <cstdint>
#include <cstring>

#include "codec/member_bits.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"

static constexpr unsigned DLE = 144;           // starts a match or an escaped 144
static constexpr unsigned MAX_FOLLOWERS = 32;  // most bytes in a follower set
static constexpr unsigned COUNT_BITS = 6;      // bits of a set's count
static constexpr unsigned MIN_MATCH = 3;       // a match's length less its length field
static constexpr unsigned FIRST_REDUCED = 2;   // method of compression factor 1

static_assert(WSIZE == 32768, "the window arithmetic below assumes a 32 KiB window");
static_assert(256u << 4 < WSIZE, "the farthest distance, factor 4, lies within the window");

// Bits of an index into a set of n followers: the fewest that hold n - 1,
// and at least one.  Entry 0 is not used (an empty set codes no index).
static constexpr uint8_t INDEX_BITS[MAX_FOLLOWERS + 1] = {
    0, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
};
static constexpr bool index_bits_hold_their_sets()
{
    for (unsigned n = 1; n <= MAX_FOLLOWERS; n++) {
        unsigned b = INDEX_BITS[n];
        if (b == 0 || (n - 1) >> b != 0 || (b > 1 && (n - 1) >> (b - 1) == 0))
            return false;
    }
    return true;
}
static_assert(index_bits_hold_their_sets(), "index bits");

// The follower sets, local to one call.
struct FollowerSets {
    uint8_t size[256];                 // followers of each byte, 0 to 32
    uint8_t byte[256][MAX_FOLLOWERS];  // the followers, index order
};

// The next byte of the intermediate stream after `last`, which it becomes;
// at least 9 bits must be held.  Returns false at an index past its set.
static inline bool next_byte(const FollowerSets &f, MemberBits &in, unsigned &last)
{
    unsigned n = f.size[last];
    if (n == 0 || bits_take(in, 1)) {
        last = bits_take(in, 8);
        return true;
    }
    unsigned i = bits_take(in, INDEX_BITS[n]);
    if (i >= n)
        return false;
    last = f.byte[last][i];
    return true;
}

// Reads the follower sets, 255 first.  Returns false at a count above 32 or
// when they need bits from beyond the member's data.
static bool read_sets(FollowerSets &f, MemberBits &in)
{
    for (unsigned j = 256; j-- > 0;) {
        if (in.count < COUNT_BITS)
            bits_refill(in);
        unsigned n = bits_take(in, COUNT_BITS);
        if (n > MAX_FOLLOWERS)
            return false;
        f.size[j] = uint8_t(n);
        for (unsigned i = 0; i < n; i++) {
            if (in.count < 8)
                bits_refill(in);
            f.byte[j][i] = uint8_t(bits_take(in, 8));
        }
        if (bits_past_end(in))
            return false;
    }
    return true;
}

static int unreduce_codes(const FollowerSets &f, MemberBits &in, unsigned factor)
{
    const unsigned length_bits = 8 - factor;               // low bits of V: length - 3
    const unsigned length_mask = (1u << length_bits) - 1;  // all ones: a byte adds to it
    unsigned last = 0;                                // the last byte of the intermediate stream
    unsigned w = 0;                                   // next window position
    bool first_pass = true;                           // the window has not wrapped in this member
    uint64_t size = member_ucsize();   // the member's uncompressed size
    int64_t left = int64_t(size > INT64_MAX ? INT64_MAX : size);   // bytes still to produce

    while (left > 0) {
        if (in.count < 4 * 9)
            bits_refill(in);
        if (!next_byte(f, in, last))
            return UNREDUCE_INVALID;
        if (last != DLE) {
            if (bits_past_end(in))
                return UNREDUCE_INVALID;
            area[w++] = uint8_t(last);
            left--;
        } else {
            if (!next_byte(f, in, last))
                return UNREDUCE_INVALID;
            if (last == 0) {
                if (bits_past_end(in))
                    return UNREDUCE_INVALID;
                area[w++] = uint8_t(DLE);
                left--;
            } else {
                unsigned v = last;
                unsigned length = v & length_mask;
                if (length == length_mask) {
                    if (!next_byte(f, in, last))
                        return UNREDUCE_INVALID;
                    length += last;
                }
                if (!next_byte(f, in, last))
                    return UNREDUCE_INVALID;
                if (bits_past_end(in))
                    return UNREDUCE_INVALID;
                unsigned distance = ((v >> length_bits) << 8) + last + 1;
                unsigned n = length + MIN_MATCH;  // match bytes still to copy
                if (n > left)
                    n = unsigned(left);
                left -= n;
                unsigned from = (w - distance) & (WSIZE - 1);
                // Chunks end at the window's end on either side, so no index
                // leaves it.  Before the window first wraps, the positions
                // from w on hold nothing of this member: zeros.
                while (n > 0) {
                    unsigned chunk = WSIZE - (from > w ? from : w);
                    if (chunk > n)
                        chunk = n;
                    if (first_pass && from >= w) {
                        memset(area + w, 0, chunk);
                    } else if (w - from >= chunk) {  // unsigned: also when from lies ahead
                        memmove(area + w, area + from, chunk);
                    } else {  // overlaps its own output
                        for (unsigned m = 0; m < chunk; m++)
                            area[w + m] = area[from + m];
                    }
                    w += chunk;
                    from = (from + chunk) & (WSIZE - 1);
                    n -= chunk;
                    if (w == WSIZE) {
                        if (!window_full(in, w))
                            return UNREDUCE_INVALID;
                        first_pass = false;
                    }
                }
                continue;
            }
        }
        if (w == WSIZE) {
            if (!window_full(in, w))
                return UNREDUCE_INVALID;
            first_pass = false;
        }
    }

    return window_full(in, w) ? UNREDUCE_OK : UNREDUCE_INVALID;
}

extern "C" int unreduce(void)
{
    unsigned method = lrec.compression_method;
    if (method < FIRST_REDUCED || method > REDUCED4)
        return UNREDUCE_INVALID;
    if (member_ucsize() == 0)
        return UNREDUCE_OK;  // nothing to produce: the sets are not needed
    FollowerSets f;
    MemberBits in;  // the member's bits
    int r = read_sets(f, in) ? unreduce_codes(f, in, method - FIRST_REDUCED + 1) : UNREDUCE_INVALID;
    bits_sync(in);
    return r;
}
