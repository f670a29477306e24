// unlzma.cpp -- LZMA members (method 14) by liblzma's raw decoder, and xz
// members (method 95) by its stream decoder.
//
// Format notes on LZMA members: the data starts with the encoder's version
// (2 bytes, not looked at), the size of the properties (2 bytes, little
// endian, always 5) and the properties: one byte (pb * 5 + lp) * 9 + lc,
// and the dictionary size (4 bytes, little endian).  The stream after them
// has no header of its own.  With flag bit 1 it ends with an end marker;
// without, it ends after the member's declared size (the central
// directory's, which bounds the output anyway; the local one can be 0 when
// a descriptor follows the data).  liblzma's LZMA1EXT filter is told that
// size; an end marker right after it is accepted too, as 7-Zip reads it.
//
// Memory: a dictionary larger than the member's size is never used beyond
// that size, so no more than the size (or liblzma's minimum) is asked for;
// what remains must be within LIBRARY_MEMORY_LIMIT.  xz streams say what
// they need in their block headers; the stream decoder's limit refuses more.
#include "codec/unlzma.h"

#ifdef KTUNZIP_HAVE_LZMA

#include <lzma.h>

#include "codec/library_stream.h"
#include "directory/headers.h"

constexpr unsigned LZMA_HEADER_SIZE = 4;  // version (2), size of the properties (2)
constexpr unsigned LZMA_PROPS_SIZE = 5;   // lc/lp/pb, dictionary size (4)

// Runs a set-up decoder over the member's data until its end.
static int run(lzma_stream &s)
{
    LibraryInput in;
    unsigned w = 0;               // bytes of the window filled
    int result = LIBRARY_INVALID; // until the end of the stream is met
    for (;;) {
        library_input_fill(in);   // none left: the library finishes what it holds
        s.next_in = in.next;
        s.avail_in = in.avail;
        s.next_out = area + w;
        s.avail_out = WSIZE - w;
        lzma_ret r = lzma_code(&s, LZMA_RUN);
        const bool progress = s.avail_in != in.avail || s.avail_out != WSIZE - w;
        library_input_taken(in, s.next_in, s.avail_in);
        w = WSIZE - static_cast<unsigned>(s.avail_out);
        if (r == LZMA_STREAM_END) {
            result = library_end(w);
            break;
        }
        if (r != LZMA_OK) {
            result = r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR ? LIBRARY_NO_MEMORY
                                                                     : LIBRARY_INVALID;
            break;
        }
        if (!library_window_next(&w, progress))
            break;
    }
    lzma_end(&s);
    return result;
}

int unlzma(void)
{
    uint8_t head[LZMA_HEADER_SIZE + LZMA_PROPS_SIZE];   // header and properties
    for (unsigned i = 0; i < sizeof head; i++) {
        uint16_t byte;
        if (ReadByte(&byte) != 8)
            return LIBRARY_INVALID;
        head[i] = static_cast<uint8_t>(byte);
        bytebuf = byte;
        if (i == LZMA_HEADER_SIZE - 1 && (head[2] | head[3] << 8) != LZMA_PROPS_SIZE)
            return LIBRARY_INVALID;
    }
    const uint8_t *props = head + LZMA_HEADER_SIZE;
    unsigned d = props[0];
    if (d >= 9 * 5 * 5)
        return LIBRARY_INVALID;
    lzma_options_lzma opt = {};
    opt.lc = d % 9;
    opt.lp = (d / 9) % 5;
    opt.pb = d / 45;
    opt.dict_size = uint32_t(props[1]) | uint32_t(props[2]) << 8 | uint32_t(props[3]) << 16 |
                    uint32_t(props[4]) << 24;
    const uint64_t size = output_limit;   // the member's declared size
    if (opt.dict_size > size)
        opt.dict_size = static_cast<uint32_t>(size);
    if (opt.dict_size < LZMA_DICT_SIZE_MIN)
        opt.dict_size = LZMA_DICT_SIZE_MIN;
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const uint64_t known = lrec.general_flags & FLAG_LZMA_END_MARKER ? UINT64_MAX : size;
    opt.ext_size_low = static_cast<uint32_t>(known);
    opt.ext_size_high = static_cast<uint32_t>(known >> 32);

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t need = lzma_raw_decoder_memusage(filters);   // UINT64_MAX: invalid options
    if (need == UINT64_MAX)
        return LIBRARY_INVALID;
    if (need > LIBRARY_MEMORY_LIMIT)
        return LIBRARY_NO_MEMORY;
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&s, filters);
    if (r != LZMA_OK) {
        lzma_end(&s);
        return r == LZMA_MEM_ERROR ? LIBRARY_NO_MEMORY : LIBRARY_INVALID;
    }
    return run(s);
}

int unxz(void)
{
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_stream_decoder(&s, LIBRARY_MEMORY_LIMIT, 0);
    if (r != LZMA_OK) {
        lzma_end(&s);
        return r == LZMA_MEM_ERROR ? LIBRARY_NO_MEMORY : LIBRARY_INVALID;
    }
    return run(s);
}

#endif
