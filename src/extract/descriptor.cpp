// descriptor.cpp -- where a member read from a stream ends.
//
// A writer that cannot seek back (a pipe, a download) sets general flag
// bit 3, leaves the local header's CRC and sizes zero and writes them after
// the data in a data descriptor:
//
//   [signature 'P','K',7,8]  CRC-32 (4)  compressed size  uncompressed size
//
// The signature is optional in the format, and the sizes are 4 bytes, or 8
// in ZIP64 archives.  Writers differ: Python's zipfile and Java write the
// signature; 8-byte sizes come with a ZIP64 field in the local header, but
// some writers use them for large members without one.  So every layout is
// tried, the one the local header suggests first, and the first whose
// sizes agree with what the decoder consumed and produced is taken.
//
// Compressed data ends where its decoder ends.  Stored data has no end of
// its own: it runs up to the first descriptor signature whose CRC and sizes
// agree with the bytes before it; a signature inside the data that does
// not agree is data.  A 4-byte size agrees with the count modulo 2^32
// (writers store the low half of sizes over 4 GiB).
#include "extract/descriptor.h"

#include <cstdio>
#include <cstring>

#include "api/run_state.h"
#include "codec/inflate.h"
#include "codec/inflate_fast.h"
#include "codec/inflate64.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "io/visible.h"
#include "io/messages.h"

StreamMember stream_member;  // the member being read from a stream

const char EndsInsideMsg[] = "%s: the archive ends inside this member\n";
static const char BadDescriptorMsg[] =
    "%s:  no data descriptor after the data agrees with it (CRC and sizes)\n";

// One layout of the descriptor.
struct Layout {
    bool signature;   // starts with 'P','K',7,8
    unsigned width;   // bytes of each size: 4 or 8
};
constexpr unsigned MAX_DESCRIPTOR = 4 + 4 + 8 + 8;  // the longest layout

// The order in which the layouts are tried.
constexpr Layout CLASSIC_ORDER[4] = {{true, 4}, {true, 8}, {false, 4}, {false, 8}};
constexpr Layout ZIP64_ORDER[4] = {{true, 8}, {true, 4}, {false, 8}, {false, 4}};

static unsigned layout_length(Layout l)
{
    return (l.signature ? 4 : 0) + 4 + 2 * l.width;
}

// Whether the n bytes at p begin with a descriptor of layout l for these
// counts (and this CRC, when check_crc).
static bool agrees(const uint8_t *p, unsigned n, Layout l, bool check_crc, uint32_t crc,
                   uint64_t compressed, uint64_t uncompressed)
{
    if (n < layout_length(l))
        return false;
    if (l.signature) {
        if (makelong(p) != DESCRIPTOR_SIG)
            return false;
        p += 4;
    }
    if (check_crc && makelong(p) != crc)
        return false;
    p += 4;
    if (l.width == 4)
        return makelong(p) == static_cast<uint32_t>(compressed) &&
               makelong(p + 4) == static_cast<uint32_t>(uncompressed);
    return make64(p) == compressed && make64(p + 8) == uncompressed;
}

// The first layout, in the member's order, that agrees; nullptr for none.
static const Layout *agreeing_layout(const uint8_t *p, unsigned n, bool check_crc, uint32_t crc,
                                     uint64_t compressed, uint64_t uncompressed)
{
    const Layout *order = stream_member.zip64 ? ZIP64_ORDER : CLASSIC_ORDER;
    for (int i = 0; i < 4; ++i)
        if (agrees(p, n, order[i], check_crc, crc, compressed, uncompressed))
            return &order[i];
    return nullptr;
}

// The CRC register c with n bytes folded in (through the sink's routine,
// whose register is the sink's and is left as it was).
static uint32_t crc_fold(uint32_t c, const uint8_t *bytes, uint32_t n)
{
    uint32_t sink = crc32val;  // the sink's register
    crc32val = c;
    UpdateCRC(bytes, n);
    c = crc32val;
    crc32val = sink;
    return c;
}

// Passes n stored bytes on to the output sink, counting them.  The sink
// bounds the member's output as it does for every decoder: bytes beyond
// the bound are dropped and output_overflow is set, and member unpacking
// then fails the member.  They still count here, so that the descriptor
// after them is found and the walk can go on to the next member.
static void emit(const uint8_t *p, uint32_t n, uint32_t *crc, uint64_t *count)
{
    *crc = crc_fold(*crc, p, n);
    *count += n;
    while (n > 0) {
        uint32_t take = n < WSIZE ? n : WSIZE;  // the sink takes a window at a time
        output_window(p, take);
        p += take;
        n -= take;
    }
}

// The bytes at hand are scanned for 'P'; what comes before one is data.  At
// a 'P' the longest descriptor's bytes are looked at (read on through the
// input when they are not at hand, then the input is put back: the
// stream's window holds the block before) and either taken as the
// descriptor or passed on as one byte of data.
int unstore_to_descriptor(void)
{
    uint32_t crc = 0xFFFFFFFFu;  // register over the bytes passed on
    uint64_t count = 0;          // bytes passed on
    for (;;) {
        const uint8_t *p;                // the bytes at hand
        uint32_t n = input_at_hand(&p);  // their count
        if (n == 0) {
            uint16_t byte;
            if (ReadByte(&byte) != 8) {
                stream_member.cut = 1;
                return 51;
            }
            reposition_input(input_position() - 1);  // in the block just read
            continue;
        }
        const uint8_t *mark = static_cast<const uint8_t *>(memchr(p, 'P', n));
        uint32_t data = mark ? static_cast<uint32_t>(mark - p) : n;  // bytes before it
        uint8_t look[MAX_DESCRIPTOR];  // the bytes from the 'P' on
        unsigned seen = 0;             // how many of them look holds
        if (mark && n - data >= MAX_DESCRIPTOR) {
            memcpy(look, mark, MAX_DESCRIPTOR);
            seen = MAX_DESCRIPTOR;
        }
        emit(p, data, &crc, &count);
        input_take(data);
        if (!mark)
            continue;
        int64_t at = input_position();  // the 'P'
        if (seen == 0) {
            memset(look, 0, sizeof look);
            int got = readbuf(reinterpret_cast<char *>(look), MAX_DESCRIPTOR);
            seen = got > 0 ? static_cast<unsigned>(got) : 0;
        }
        if (const Layout *l = agreeing_layout(look, seen, true, ~crc, count, count)) {
            lrec.crc32 = ~crc;
            stream_member.compressed = stream_member.uncompressed = count;
            reposition_input(at + layout_length(*l));
            return 0;
        }
        emit(look, 1, &crc, &count);
        reposition_input(at + 1);
    }
}

// Bytes the decoder took from the input beyond the end of its data: inflate
// holds the whole bytes of its last lookup in its bit buffer (less those it
// made up past the end of the input), and Deflate64 likewise in its own.
// The library decoders (bzip2, LZMA, zstd, xz) take only what their
// library consumed, which ends with their stream.
static unsigned read_beyond(unsigned method)
{
    if (method == DEFLATE64)
        return inflate64_bytes_beyond;
    if (method != DEFLATED)
        return 0;
    unsigned held = bk / 8;  // whole bytes in the bit buffer
    return held > phantom_bytes ? held - phantom_bytes : 0;
}

int stream_member_end(int result)
{
    if (!stream_member.active)
        return 0;
    unsigned method = lrec.compression_method;
    bool cut = stream_member.cut;
    if (!cut && input_stream_end_hit()) {
        if (method == STORED)
            cut = !stream_member.sizes_after && csize_left() > 0;
        else
            cut = result > 1;
    }
    if (!cut && (result > 1 || !stream_member.sizes_after || method == STORED))
        return 0;
    if (!cut) {
        int64_t end = input_position() - read_beyond(method);  // after the data
        reposition_input(end);
        uint8_t look[MAX_DESCRIPTOR] = {};  // the bytes after the data
        int got = readbuf(reinterpret_cast<char *>(look), MAX_DESCRIPTOR);
        uint64_t consumed = static_cast<uint64_t>(end - stream_member.data_start);
        const Layout *l = agreeing_layout(look, got > 0 ? static_cast<unsigned>(got) : 0, false,
                                          0, consumed, outpos64);
        if (l) {
            lrec.crc32 = makelong(look + (l->signature ? 4 : 0));
            stream_member.compressed = consumed;
            stream_member.uncompressed = outpos64;
            reposition_input(end + layout_length(*l));
            return 0;
        }
        if (!input_stream_end_hit()) {
            say(MSG_ERR, KT_MSG_ERROR, BadDescriptorMsg, visible_text(filename));
            return 3;
        }
    }
    stream_member.cut = 1;
    // The status line still open is ended by a line end before the
    // message, as a decoder's long failure message ends it (unpacking leaves
    // that message out here).
    say_flush(MSG_OUT);
    if ((tflag && quietflg == 0) || (!tflag && quietflg < 2))
        say_text(MSG_ERR, KT_MSG_ERROR, "\n");
    say(MSG_ERR, KT_MSG_ERROR, EndsInsideMsg, visible_text(filename));
    return 51;
}
