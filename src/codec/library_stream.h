// library_stream.h -- how the decoders backed by a library (bzip2, LZMA,
// zstd, xz) meet the archive input and the output sink: the member's
// compressed bytes go to the library in the runs the input holds at hand,
// and what it decodes goes into the window area and on through flush, as
// every other decoder's output does (CRC, batched writes, progress, the
// bound on the member's size).
//
// Input: the bytes at hand (input_at_hand: inbuf, the read-ahead behind it,
// no further than csize) are shown to the library; what it took is passed
// on to the input at once (input_take), so the input stands where as many
// ReadByte calls would have left it before any flush runs.  Where nothing
// is at hand (a refill is due, or the next piece of a member over 2 GiB)
// one byte is fetched with ReadByte and shown alone until taken.  When
// ReadByte delivers nothing the member's data is used up.
//
// Output: the library writes into area; window_out passes the window on
// when it is full and at the end.  output_overflow set after a flush means
// the member produced more than its declared size: the decoder stops.
#ifndef KT_CODEC_LIBRARY_STREAM_H
#define KT_CODEC_LIBRARY_STREAM_H

#include <cstddef>
#include <cstdint>

#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

// Results of the library decoders (bunzip2, unlzma, unxz, unzstd), those
// of inflate for the same causes.
constexpr int LIBRARY_OK = 0;
constexpr int LIBRARY_INVALID = 1;    // invalid data, data that ends early, or more
                                      // output than the member's declared size
constexpr int LIBRARY_NO_MEMORY = 3;  // the library's state cannot be allocated, or
                                      // needs more than LIBRARY_MEMORY_LIMIT

// Bytes a library decoder may allocate for one member (dictionary, window,
// tables): larger needs are told as a lack of memory.
constexpr uint64_t LIBRARY_MEMORY_LIMIT = 256u << 20;

struct LibraryInput {
    const uint8_t *next = nullptr;  // bytes shown to the library
    size_t avail = 0;               // their count
    bool single = false;            // they are `one`, fetched by ReadByte
    bool ended = false;             // the member's data is used up
    uint8_t one = 0;                // a byte fetched by ReadByte, not taken yet
};

// Shows the library more input when it has taken all it was shown; false
// when the member's data is used up (nothing more to show).
static inline bool library_input_fill(LibraryInput &in)
{
    if (in.avail > 0)
        return true;
    if (in.ended)
        return false;
    const uint8_t *p;
    uint32_t n = input_at_hand(&p);
    if (n > 0) {
        in.next = p;
        in.avail = n;
        in.single = false;
        return true;
    }
    uint16_t byte;
    if (ReadByte(&byte) != 8) {
        in.ended = true;
        return false;
    }
    bytebuf = byte;
    in.one = static_cast<uint8_t>(byte);
    in.next = &in.one;
    in.avail = 1;
    in.single = true;
    return true;
}

// The library has left `left` of the bytes shown: those it took are
// passed on to the input (a byte from ReadByte was taken already).
static inline void library_input_taken(LibraryInput &in, const uint8_t *next, size_t left)
{
    size_t taken = in.avail - left;
    if (taken > 0 && !in.single) {
        bytebuf = next[-1];
        input_take(static_cast<uint32_t>(taken));
    }
    in.next = next;
    in.avail = left;
}

// Passes the first n bytes of the window on; false when the member's
// output went past its declared size.
static inline bool window_out(unsigned n)
{
    flush(n);
    return !output_overflow;
}

// The decoder's result when its library has met the end of the stream
// with w bytes of the window filled: they are passed on.
static inline int library_end(unsigned w)
{
    return window_out(w) ? LIBRARY_OK : LIBRARY_INVALID;
}

// After a call of the library that left *w bytes of the window filled and
// moved input or output (progress) or not: a full window is passed on and
// filled anew.  False when decoding ends without the end of the stream:
// the member's output went past its declared size, or the library moved
// nothing while the window has room (the data ended inside the stream).
static inline bool library_window_next(unsigned *w, bool progress)
{
    if (*w < WSIZE)
        return progress;
    if (!window_out(*w))
        return false;
    *w = 0;
    return true;
}

#endif
