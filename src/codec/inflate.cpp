// inflate.cpp -- the decoder of deflated data: a raw deflate stream of
// stored, fixed-Huffman and dynamic-Huffman blocks, the last one flagged.
//
// Input comes one byte at a time from ReadByte (into bytebuf); output goes
// into the 32 KiB window area, which flush passes on to the output sink each
// time it fills and once at the end of the stream.  With the fast path the
// codes of most blocks are decoded by the fast loop (inflate_fast.cpp) and
// the bytes of stored blocks are copied in runs, both leaving every
// exported value as this byte path would wherever a caller can look.
//
// Bit reader: the block routines keep the bit buffer in locals (b, k) and
// store it into bb/bk between blocks.  Bits are taken least significant
// first; a byte is fetched only when the bits held are fewer than the next
// field or table lookup needs, so at the end of a stream at most the bytes
// of its last lookup have been read.
//
// End of input: ReadByte returns 0 past the end of the member's data (or of
// the memory block) and delivers nothing; the buffer is then filled with the
// last byte again.  Such phantom bytes are counted: they always sit at the
// top of the buffer, so a consumed bit came from one exactly when fewer than
// 8 bits per phantom byte remain held.  The last lookup of a valid stream
// may need a phantom byte without consuming from it; any bit actually
// consumed from one fails the stream with result 1, so damaged or truncated
// data always ends.
//
// Results of every routine here:
//   0  success
//   1  invalid data: stored length check, dynamic header counts, a repeat
//      past the lengths, an incomplete or empty code, an invalid code, a
//      length code without distance codes, or the data ended early
//   2  block type 3, or over-subscribed code lengths
//   3  not enough memory for a table

#include "codec/inflate.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/run_state.h"
#include "codec/inflate_fast.h"
#include "io/input.h"
#include "io/output.h"
#include "io/messages.h"

uint32_t bb = 0;        // bit buffer between blocks, next bit in bit 0
uint32_t bk = 0;        // valid bits in bb
uint32_t wp = 0;        // next window position, 0 to 32767
uint16_t bytebuf = 0;   // the byte ReadByte delivered last
int lbits = 9;          // lookup bits of a dynamic literal/length table
int dbits = 6;          // lookup bits of a dynamic distance table

// ORDER: code_length_order, RFC 1951 section 3.2.7.
static constexpr unsigned code_length_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257 to 287.  286 and 287 have no length: their extra bits
// of 99 make them invalid entries.
static constexpr uint16_t length_base[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
static constexpr uint16_t length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Distance codes 0 to 29; 30 and 31 have no entry and, in a fixed block,
// decode as codes nobody owns.
static constexpr uint16_t distance_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static constexpr uint16_t distance_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static_assert(length_base[28] == 258 && length_extra[28] == 0, "symbol 285 is length 258");
static_assert(distance_base[29] + (1u << distance_extra[29]) - 1 == WSIZE,
              "the farthest distance spans the window");

constexpr unsigned MAX_LITERAL_CODES = 286;   // nl limit of a dynamic header
constexpr unsigned MAX_DISTANCE_CODES = 30;   // nd limit of a dynamic header

unsigned phantom_bytes = 0;          // bytes put into the bit buffer after the input ended
bool window_wrapped = false;         // the window has filled once in this stream, so every
                                     // position of it holds this stream's output

// The next input byte into bytebuf; past the end of the input the last
// byte is fed again and counted.
static inline unsigned next_byte(void)
{
    if (ReadByte(&bytebuf) == 0)
        phantom_bytes++;
    return bytebuf;
}

// Need n bits: tops up b/k a byte at a time.
static inline void need_bits(uint32_t &b, uint32_t &k, unsigned n)
{
    while (k < n) {
        b |= static_cast<uint32_t>(next_byte()) << k;
        k += 8;
    }
}

static inline void drop_bits(uint32_t &b, uint32_t &k, unsigned n)
{
    b >>= n;
    k -= n;
}

// True when a bit already consumed came from past the end of the input.
static inline bool past_end(uint32_t k)
{
    return k < 8 * phantom_bytes;
}

// Hands a full window on (flush) and starts it again at position 0.
static inline void window_full(uint32_t &w)
{
    flush(WSIZE);
    w = 0;
    window_wrapped = true;
}

// Decodes one code with the tables at t (l root bits): the leaf entry, or
// nullptr for an invalid code or one that runs past the end of the input.
static const HuftEntry *decode(const HuftEntry *t, unsigned l, uint32_t &b, uint32_t &k)
{
    need_bits(b, k, l);
    const HuftEntry *entry = t + (b & mask_bits[l]);
    while (entry->e > 16) {
        if (entry->e == 99)
            return nullptr;
        drop_bits(b, k, entry->b);
        unsigned n = entry->e - 16u;
        need_bits(b, k, n);
        entry = entry->v.t + (b & mask_bits[n]);
    }
    drop_bits(b, k, entry->b);
    if (past_end(k))
        return nullptr;
    return entry;
}

// Copies a match of len bytes from dist bytes back, in chunks bounded by the
// window's end, flushing the window when it fills; returns the window
// position after it.  Positions before the stream's first byte read as
// zeros: the window may still hold an earlier member's data there.
static uint32_t copy_match(uint32_t w, unsigned len, unsigned dist)
{
    if (!window_wrapped && dist > w) {
        unsigned zeros = dist - w;   // ends at most at dist <= WSIZE
        if (zeros > len)
            zeros = len;
        memset(area + w, 0, zeros);
        w += zeros;
        len -= zeros;
        if (w == WSIZE)
            window_full(w);
    }
    unsigned src = (w - dist) & (WSIZE - 1);
    while (len > 0) {
        unsigned chunk = WSIZE - (src > w ? src : w);
        if (chunk > len)
            chunk = len;
        if (w - src >= chunk) {      // unsigned: also when src lies ahead of w
            memmove(area + w, area + src, chunk);
        } else {                     // overlaps its own output: repeat the pattern
            for (unsigned m = 0; m < chunk; m++)
                area[w + m] = area[src + m];
        }
        w += chunk;
        src = (src + chunk) & (WSIZE - 1);
        len -= chunk;
        if (w == WSIZE)
            window_full(w);
    }
    return w;
}


// ---- the byte path ----

// Decodes literals and matches until the end-of-block code.  An empty
// literal/length table (all lengths 0) cannot hold even that code, and an
// empty distance table makes every length code invalid.  0 end of block,
// 1 invalid.
//
// It starts from the state in s and stores the state there at the end.
// With `pause` set (the bridge took over from the fast loop), it decodes at
// least one symbol and then stops at the next symbol boundary where the
// fast loop could go on: -1, with the state stored in s.
static int codes_byte_path(HuftEntry *literal_table, HuftEntry *distance_table,
                           unsigned bl, unsigned bd, bool pause, CodesState &s)
{
    uint32_t b = s.b;    // bit buffer
    uint32_t k = s.k;    // bits in it
    uint32_t w = s.w;    // window position
    bool may_pause = false;   // the first symbol is always decoded here

    if (literal_table == nullptr)
        return 1;
    for (;;) {
        // The sink passed on nothing beyond the member's declared size: the
        // data is not what the archive says it is.
        if (output_overflow)
            return 1;
        if (may_pause && fast_input_ready()) {
            s = {b, k, w};
            return -1;
        }
        may_pause = pause;
        const HuftEntry *t = decode(literal_table, bl, b, k);
        if (t == nullptr)
            return 1;
        if (t->e == 16) {
            area[w++] = static_cast<uint8_t>(t->v.n);
            if (w == WSIZE)
                window_full(w);
            continue;
        }
        if (t->e == 15)
            break;

        unsigned e = t->e;   // extra bits of the length
        need_bits(b, k, e);
        unsigned len = t->v.n + (b & mask_bits[e]);
        drop_bits(b, k, e);

        if (distance_table == nullptr)
            return 1;
        t = decode(distance_table, bd, b, k);
        if (t == nullptr)
            return 1;
        e = t->e;
        need_bits(b, k, e);
        unsigned dist = t->v.n + (b & mask_bits[e]);
        drop_bits(b, k, e);
        if (past_end(k))
            return 1;
        w = copy_match(w, len, dist);
    }
    s = {b, k, w};
    return 0;
}

int inflate_codes(HuftEntry *literal_table, HuftEntry *distance_table, int literal_bits,
                  int distance_bits)
{
    CodesState s = {bb, bk, wp};
    int r = codes_byte_path(literal_table, distance_table, static_cast<unsigned>(literal_bits),
                            static_cast<unsigned>(distance_bits), false, s);
    if (r == 0) {
        bb = s.b;
        bk = s.k;
        wp = s.w;
    }
    return r;
}

// ---- the bridge between the fast loop and the byte path ----

int inflate_fast_path = 1;   // 0: every block takes the byte path (for differential tests)

// A block's codes for the byte path.  The tables of a dynamic block are
// built only when the byte path first needs them; until then they are only
// counted (huft_count), so building them leaves hufts as it is.
struct BlockCodes {
    const unsigned *lengths;   // literal/length code lengths, the distance ones after them
    unsigned nl, nd;           // how many of each
    HuftEntry *tl, *td;        // the tables; none until built, nor for an empty code
    int bl, bd;                // their lookup bits, as the builds return them
    bool built;                // tl and td are there
};

// Fills the reserved tables of a block.  0, or 3 when a table cannot be
// allocated.
static int build_block_tables(BlockCodes &c)
{
    if (c.built)
        return 0;
    huft_free(c.tl);   // none yet: they were only counted
    huft_free(c.td);
    c.tl = c.td = nullptr;
    const uint32_t counted = hufts;
    int r = huft_build(c.lengths, c.nl, 257, length_base, length_extra, &c.tl, &c.bl);
    if (r == 0 || r == 1) {
        r = huft_build(c.lengths + c.nl, c.nd, 0, distance_base, distance_extra, &c.td, &c.bd);
        if (r == 3) {
            huft_free(c.tl);
            c.tl = nullptr;
        }
    }
    hufts = counted;
    if (r == 3)
        return 3;
    assert(r == 0 && "the counting run accepted these lengths");
    c.built = true;
    return 0;
}

// Decodes a block's codes: the fast loop where the block allows it, the
// byte path where the fast loop cannot go on, back and forth.  0 end of
// block, 1 invalid, 3 no memory for the byte path's tables.
static int decode_block_codes(const uint32_t *fast_lit, const uint32_t *fast_dist,
                              unsigned end_reach, BlockCodes &c)
{
    if (!inflate_fast_path || c.bl == 0 || c.bd > c.bl + 1) {
        int r = build_block_tables(c);
        fast_settle();   // the byte path works in area
        return r != 0 ? r : inflate_codes(c.tl, c.td, c.bl, c.bd);
    }
    // bb, bk and wp keep their values from the block's start until its end,
    // as the byte path keeps them; a failing block leaves them so.
    CodesState s = {bb, bk, wp};
    int r;
    // The byte path takes over where the fast loop stops (the input runs
    // low, an observable flush, a code to judge), and hands back to it once
    // enough input is there again.
    for (;;) {
        if (decode_fast(fast_lit, fast_dist, end_reach, s)) {
            r = 0;
            break;
        }
        r = build_block_tables(c);
        if (r != 0)
            return r;
        fast_settle();   // the byte path works in area
        r = codes_byte_path(c.tl, c.td, static_cast<unsigned>(c.bl), static_cast<unsigned>(c.bd),
                            true, s);
        if (r >= 0)
            break;
    }
    if (r == 0) {
        bb = s.b;
        bk = s.k;
        wp = s.w;
    }
    return r;
}

// ---- the block routines ----

// A stored block: LEN, its complement NLEN, then LEN bytes, from a byte
// boundary.  Bytes already in the bit buffer are used first.
//
// The bytes at hand in the input are copied into the window as runs, each
// ending at the window's end at the latest; the input, bytebuf and the bit
// buffer then stand where a byte at a time would have left them, also at
// each window flush.  Where nothing is at hand (the input needs a refill,
// or the data has ended) one byte is fetched the byte path's way, which
// alone copies every byte with the fast path off.
int inflate_stored(void)
{
    fast_settle();   // the copies below go into area
    uint32_t b = bb;
    uint32_t k = bk;
    uint32_t w = wp;

    drop_bits(b, k, k & 7);
    need_bits(b, k, 16);
    unsigned len = b & 0xffff;
    drop_bits(b, k, 16);
    need_bits(b, k, 16);
    if (len != (~b & 0xffff))
        return 1;
    drop_bits(b, k, 16);
    if (past_end(k))
        return 1;
    while (len > 0) {
        const uint8_t *in;   // bytes at hand
        uint32_t run = inflate_fast_path && k == 0 ? input_at_hand(&in) : 0;
        if (run > 0) {
            if (run > len)
                run = len;
            if (run > WSIZE - w)
                run = WSIZE - w;
            memcpy(area + w, in, run);
            bytebuf = in[run - 1];
            input_take(run);
            w += run;
            len -= run;
        } else {
            need_bits(b, k, 8);
            uint8_t byte = static_cast<uint8_t>(b);
            drop_bits(b, k, 8);
            if (past_end(k))
                return 1;
            area[w++] = byte;
            len--;
        }
        if (w == WSIZE) {
            window_full(w);
            if (output_overflow)
                return 1;
        }
    }
    wp = w;
    bb = b;
    bk = k;
    return 0;
}

// The fixed code (RFC 1951 section 3.2.6): literal/length code lengths in
// lengths[0..287], distance code lengths in dlengths[0..29].  Its distance
// code is incomplete (codes 30 and 31 have no symbol), which is accepted.
static void fixed_lengths(unsigned lengths[288], unsigned dlengths[30])
{
    for (unsigned s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (unsigned s = 0; s < 30; s++)
        dlengths[s] = 5;
}

// The fixed code's tables for the byte path (lookup bits 7 and 5).  The
// fast path builds them once and keeps them, with its packed tables, and
// sets hufts to what a build counts.
static HuftEntry *fixed_tl = nullptr;   // literal/length table, kept by the fast path
static HuftEntry *fixed_td = nullptr;   // distance table, kept by the fast path
static int fixed_bl = 0, fixed_bd = 0;  // their lookup bits
static uint32_t fixed_hufts = 0;        // entries a build of them counts

// Builds the fixed code's tables into *tl/*td: 0, or the first failing
// build's result (nothing is left built then).
static int build_fixed(HuftEntry **tl, HuftEntry **td, int *bl, int *bd,
                       unsigned lengths[288], unsigned dlengths[30])
{
    fixed_lengths(lengths, dlengths);
    *tl = *td = nullptr;
    *bl = 7;
    *bd = 5;
    int r = huft_build(lengths, 288, 257, length_base, length_extra, tl, bl);
    if (r != 0)
        return r;
    r = huft_build(dlengths, 30, 0, distance_base, distance_extra, td, bd);
    if (r > 1) {
        huft_free(*tl);
        *tl = nullptr;
        return r;
    }
    return 0;
}

void inflate_release(void)
{
    huft_free(fixed_tl);
    huft_free(fixed_td);
    fixed_tl = fixed_td = nullptr;
}

static int fixed_block(void)
{
    unsigned lengths[288];   // literal/length code lengths
    unsigned dlengths[30];   // distance code lengths
    if (!inflate_fast_path) {
        HuftEntry *tl, *td;
        int bl, bd;
        int r = build_fixed(&tl, &td, &bl, &bd, lengths, dlengths);
        if (r != 0)
            return r;
        r = inflate_codes(tl, td, bl, bd);
        huft_free(tl);
        huft_free(td);
        return r != 0 ? 1 : 0;
    }
    if (fixed_tl == nullptr) {
        const uint32_t before = hufts;
        int r = build_fixed(&fixed_tl, &fixed_td, &fixed_bl, &fixed_bd, lengths, dlengths);
        if (r != 0)
            return r;
        fixed_hufts = hufts - before;
        huft_keep(fixed_tl);  // kept for good: no abandoned call frees them
        huft_keep(fixed_td);
        build_fast_table(fixed_lit, LIT_TABLEBITS, lengths, 288, 257, length_base, length_extra);
        build_fast_table(fixed_dist, DIST_TABLEBITS, dlengths, 30, 0, distance_base,
                         distance_extra);
    }
    hufts = fixed_hufts;
    BlockCodes c = {nullptr, 0, 0, fixed_tl, fixed_td, fixed_bl, fixed_bd, true};
    // The end-of-block code has 7 bits, like the root's index bits.
    return decode_block_codes(fixed_lit, fixed_dist, static_cast<unsigned>(fixed_bl), c) != 0
               ? 1 : 0;
}

// Whether the tables of hufts - counted entries could be allocated now: one
// allocation of them all stands in for the builds' allocations.  0, or 3.
// The block is handed to an empty assembler statement, so it escapes: a
// compiler may not fold the malloc and free into "succeeded" (clang would).
static int probe_tables(uint32_t counted)
{
    void *p = malloc((hufts - counted) * sizeof(HuftEntry));
    if (p == nullptr)
        return 3;
    __asm__ __volatile__("" : : "r"(p) : "memory");
    free(p);
    return 0;
}

// The tables of a dynamic block's two codes, from nl literal/length lengths
// and the nd distance lengths after them, with the lookup bits in c.bl and
// c.bd.  With `reserve` they are only counted (huft_count; the byte path
// builds them when it first needs them) and *end_reach receives the bits a
// lookup of the end-of-block code asks for.  0, or the failing build's
// result with nothing left allocated; an incomplete code is told on the
// standard error stream.
static int dynamic_tables(const unsigned *ll, unsigned nl, unsigned nd, bool reserve,
                          BlockCodes &c, unsigned *end_reach)
{
    unsigned unused = 0;
    const uint32_t counted = hufts;   // entries counted before this block's tables
    int r = reserve ? huft_count(ll, nl, &c.bl, 256, end_reach)
                    : huft_build(ll, nl, 257, length_base, length_extra, &c.tl, &c.bl);
    if (r != 0) {
        if (r == 1) {
            say(MSG_ERR, KT_MSG_ERROR, " incomplete literal tree\n");
            huft_free(c.tl);
        }
        return r;
    }
    r = reserve ? huft_count(ll + nl, nd, &c.bd, nd, &unused)
                : huft_build(ll + nl, nd, 0, distance_base, distance_extra, &c.td, &c.bd);
    if (r != 0) {
        if (r == 1) {
            say(MSG_ERR, KT_MSG_ERROR, " incomplete distance tree\n");
            huft_free(c.td);
        }
        huft_free(c.tl);
        return r;
    }
    return reserve ? probe_tables(counted) : 0;
}

// A dynamic block: counts, the code-length code, the run-length coded
// lengths of both codes, then the data.  Runs may cross from the
// literal/length lengths into the distance lengths.
//
// With the fast path the code-length code is decoded through a packed table
// on the stack, and the byte path's code-length table is only counted, for
// the build's result, lookup bits and hufts (one allocation of its size is
// tried for the result of a lack of memory); except for a single 1-bit
// code, whose unowned code the byte path's table decodes as that code's
// symbol.  The two codes' tables of the byte path are then only counted
// too, and built when the byte path first needs them.
static int dynamic_block(void)
{
    uint32_t b = bb;
    uint32_t k = bk;
    unsigned ll[MAX_LITERAL_CODES + MAX_DISTANCE_CODES];   // code lengths

    need_bits(b, k, 5);
    unsigned nl = 257 + (b & 0x1f);   // literal/length codes
    drop_bits(b, k, 5);
    need_bits(b, k, 5);
    unsigned nd = 1 + (b & 0x1f);     // distance codes
    drop_bits(b, k, 5);
    need_bits(b, k, 4);
    unsigned nb = 4 + (b & 0xf);      // code-length codes
    if (nl > MAX_LITERAL_CODES || nd > MAX_DISTANCE_CODES)
        return 1;
    drop_bits(b, k, 4);

    for (unsigned j = 0; j < nb; j++) {
        need_bits(b, k, 3);
        ll[code_length_order[j]] = b & 7;
        drop_bits(b, k, 3);
    }
    for (unsigned j = nb; j < 19; j++)
        ll[code_length_order[j]] = 0;
    if (past_end(k))
        return 1;

    unsigned cl_codes = 0;        // code-length symbols with a code
    for (unsigned j = 0; j < 19; j++)
        cl_codes += ll[j] != 0;
    const bool packed = inflate_fast_path && cl_codes != 1;
    HuftEntry *tl = nullptr;      // the code-length table
    int bl = CL_TABLEBITS;        // its lookup bits
    unsigned unused = 0;
    const uint32_t counted = hufts;   // entries counted before the code-length table
    int r = packed ? huft_count(ll, 19, &bl, 19, &unused)
                   : huft_build(ll, 19, 19, nullptr, nullptr, &tl, &bl);
    if (r == 0 && packed)
        r = probe_tables(counted);
    if (r != 0) {
        if (r == 1)
            huft_free(tl);
        return r;
    }
    if (bl == 0)   // no code-length codes at all
        return 1;
    uint32_t cl_table[1u << CL_TABLEBITS];   // packed code-length table, when `packed`
    if (packed)
        build_fast_table(cl_table, CL_TABLEBITS, ll, 19, 19, nullptr, nullptr);

    // The code-length table has a single level, so the root entry is the
    // code.  An unowned code, possible only beside a single 1-bit code, has
    // the value of that code's symbol.
    const unsigned n = nl + nd;   // lengths to read
    unsigned i = 0;               // lengths read
    unsigned previous = 0;        // the last length read
    while (i < n) {
        need_bits(b, k, static_cast<unsigned>(bl));
        unsigned symbol;   // the code-length symbol
        if (packed) {      // bits beyond k are 0, and the table repeats each code's entry
            const uint32_t e = cl_table[b & ((1u << CL_TABLEBITS) - 1)];
            drop_bits(b, k, packed_code_bits(e));
            symbol = packed_symbol(e);
        } else {
            const HuftEntry *t = tl + (b & mask_bits[bl]);
            drop_bits(b, k, t->b);
            symbol = t->v.n;
        }
        unsigned run;
        unsigned value;
        if (symbol < 16) {
            run = 1;
            value = previous = symbol;
        } else if (symbol == 16) {
            need_bits(b, k, 2);
            run = 3 + (b & 3);
            drop_bits(b, k, 2);
            value = previous;
        } else if (symbol == 17) {
            need_bits(b, k, 3);
            run = 3 + (b & 7);
            drop_bits(b, k, 3);
            value = previous = 0;
        } else {
            need_bits(b, k, 7);
            run = 11 + (b & 0x7f);
            drop_bits(b, k, 7);
            value = previous = 0;
        }
        if (i + run > n || past_end(k)) {
            huft_free(tl);
            return 1;
        }
        while (run-- > 0)
            ll[i++] = value;
    }
    huft_free(tl);
    bb = b;
    bk = k;

    BlockCodes c = {ll, nl, nd, nullptr, nullptr, lbits, dbits, !inflate_fast_path};
    unsigned end_reach = 0;   // bits a lookup of the end-of-block code asks for
    r = dynamic_tables(ll, nl, nd, inflate_fast_path != 0, c, &end_reach);
    if (r != 0)
        return r;
    if (inflate_fast_path) {
        build_fast_table(dynamic_lit, LIT_TABLEBITS, ll, nl, 257, length_base, length_extra);
        build_fast_table(dynamic_dist, DIST_TABLEBITS, ll + nl, nd, 0, distance_base,
                         distance_extra);
        r = decode_block_codes(dynamic_lit, dynamic_dist, end_reach, c);
    } else {
        r = inflate_codes(c.tl, c.td, c.bl, c.bd);
    }
    huft_free(c.tl);
    huft_free(c.td);
    return r == 3 ? 3 : r != 0 ? 1 : 0;
}

// One block: the last-block flag (stored into *last) and the type.
static int one_block(int *last)
{
    uint32_t b = bb;
    uint32_t k = bk;

    need_bits(b, k, 1);
    *last = static_cast<int>(b & 1);
    drop_bits(b, k, 1);
    need_bits(b, k, 2);
    unsigned type = b & 3;
    drop_bits(b, k, 2);
    bb = b;
    bk = k;
    if (past_end(k))
        return 1;

    switch (type) {
    case 2:
        return dynamic_block();
    case 0:
        return inflate_stored();
    case 1:
        return fixed_block();
    default:
        return 2;
    }
}

// The block routines a caller may run one by one: area is as the byte path
// leaves it when they return.  Within a stream inflate runs the blocks
// without that, so that the fast loop keeps its buffer from block to block.
int inflate_fixed(void)
{
    int r = fixed_block();
    fast_settle();
    return r;
}

int inflate_dynamic(void)
{
    int r = dynamic_block();
    fast_settle();
    return r;
}

int inflate_block(int *last)
{
    int r = one_block(last);
    fast_settle();
    return r;
}

// Expands one deflate stream completely and flushes the window.  Bits left
// after the last block and compressed bytes never read are ignored.  On a
// failure the window is not flushed.
int inflate(void)
{
    wp = 0;
    bk = 0;
    bb = 0;
    phantom_bytes = 0;
    window_wrapped = false;
    fast_drop();
    int last = 0;
    do {
        hufts = 0;
        int r = one_block(&last);
        if (r != 0) {
            fast_settle();
            return r;
        }
    } while (!last);
    fast_settle();
    flush(wp);
    return 0;
}
