// inflate_fast.h -- the fast loop of inflate and its packed tables, private
// to the decoder's two files: inflate.cpp (the byte path, the block routines
// and the bridge between the two paths) and inflate_fast.cpp (this loop).
//
// The byte path is the decoder as the format notes describe it; the fast
// loop is an accelerator that decodes a run of a block's codes with the
// same outcome, and that may stop at any symbol boundary and leave the rest
// of the block to the byte path.
//
// Contract of decode_fast(lt, dt, end_reach, s):
//
// On entry
//   - s holds the bit buffer and the window position at a symbol boundary
//     inside a block whose codes are packed in lt and dt (built by
//     build_fast_table from lengths that huft_build accepts); bb, bk and wp
//     hold what they held at the block's start, and keep it;
//   - the input (inptr, incnt and csize, or the memory source) stands where
//     the byte path stands at that boundary: it has read the bits in bb and
//     nothing after them;
//   - the byte path's distance lookup bits exceed its literal/length lookup
//     bits by at most 1, so that at a symbol boundary the byte path has read
//     no further than its next literal/length lookup will (the caller checks
//     this per block);
//   - end_reach is the number of bits the byte path's lookup of the
//     end-of-block code asks for, or 0 when the byte path is to decode
//     that code itself.
//   When bits from past the end of the input are held already (the block's
//   header ran into them), or output_overflow is set, decode_fast returns
//   false at once and changes nothing: only the byte path tells those bits
//   from real ones, and fails the block.
//
// On return
//   - false: the loop stopped at a symbol boundary: before an invalid code,
//     before a code whose bits the input at hand does not hold, before a
//     symbol whose output fills the window when that flush is observable
//     (output_flush_observable), or after a flush that passed the member's
//     bound (output_overflow).  s, bytebuf and the input stand so that the
//     byte path, going on from there, reads, decodes, writes and flushes
//     exactly what it would have had it decoded the whole block itself;
//   - true: the loop decoded the end-of-block code, and s, bytebuf and the
//     input are those the byte path leaves at the block's end;
//   - in either case every byte decoded is in area once fast_settle has
//     run (the loop defers that copy to whoever next needs area), the
//     window was flushed
//     (window_full) each time it filled, at the same byte as the byte path
//     would, and only where no caller code could run; no bit was consumed
//     from past the end of the input; bb, bk and wp are untouched, as the
//     byte path leaves them inside a block.
#ifndef KT_CODEC_INFLATE_FAST_H
#define KT_CODEC_INFLATE_FAST_H

#include <cstdint>

// The bit buffer and the window position inside a block, handed between the
// fast loop and the byte path; bb, bk and wp get them at the block's end.
struct CodesState {
    uint32_t b;   // bit buffer, next bit in bit 0
    uint32_t k;   // valid bits in b
    uint32_t w;   // window position
};

constexpr unsigned LIT_TABLEBITS = 10;   // root index bits of the literal/length table
constexpr unsigned DIST_TABLEBITS = 8;   // root index bits of the distance table
constexpr unsigned CL_TABLEBITS = 7;     // root index bits of the code-length table
constexpr unsigned MAX_CODE_BITS = 15;   // longest deflate code
// Room: the root, and one sub-table of the widest kind per long code.
constexpr unsigned LIT_ENOUGH = (1u << LIT_TABLEBITS) + 288 * (1u << (MAX_CODE_BITS - LIT_TABLEBITS));
constexpr unsigned DIST_ENOUGH = (1u << DIST_TABLEBITS) + 32 * (1u << (MAX_CODE_BITS - DIST_TABLEBITS));

// Input bytes at hand from which the fast loop goes on after the byte path
// took over where the input ran low.
constexpr int FAST_MIN_INPUT = 16;

// The packed tables: of the current dynamic block, and of the fixed code
// (built once by the bridge).
extern uint32_t dynamic_lit[LIT_ENOUGH];
extern uint32_t dynamic_dist[DIST_ENOUGH];
extern uint32_t fixed_lit[LIT_ENOUGH];
extern uint32_t fixed_dist[DIST_ENOUGH];

// Fills a packed table of tablebits root bits from code lengths that
// huft_build has accepted; codes nobody owns stay invalid.  Symbols below
// simple_count are literals (below 256) and the end of block (256 and up);
// the others have the base and extra bits of bases/extras[s - simple_count]
// (extra bits of 99: an invalid symbol).  A single-level table (all codes
// of at most tablebits bits, as the code-length code) repeats each code's
// entry for every value of the bits after it.
void build_fast_table(uint32_t *table, unsigned tablebits, const unsigned *lengths,
                      unsigned count, unsigned simple_count, const uint16_t *bases,
                      const uint16_t *extras);

// Of a single-level table's entry: the bits its code takes, and its symbol.
unsigned packed_code_bits(uint32_t entry);
unsigned packed_symbol(uint32_t entry);

// The loop keeps a stream's latest output in a buffer of its own between
// its runs (see inflate_fast.cpp); fast_settle puts it into area, as the
// byte path would have left area, and must run before anything else reads
// or writes area or returns to a caller; fast_drop forgets it (a new stream).
void fast_settle(void);
void fast_drop(void);

// The fast loop over one block's codes: see the contract above.
bool decode_fast(const uint32_t *lt, const uint32_t *dt, unsigned end_reach, CodesState &s);

// True when the input at hand holds at least FAST_MIN_INPUT bytes of the
// member (or of the memory source), so that the fast loop could go on.
bool fast_input_ready(void);

// ---- shared with the byte path (defined in inflate.cpp) ----
extern unsigned phantom_bytes;   // bytes put into the bit buffer after the input ended
extern bool window_wrapped;      // the window has filled once in this stream, so every
                                 // position of it holds this stream's output

#endif
