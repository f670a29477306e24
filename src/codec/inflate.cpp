// inflate.cpp -- the decoder of deflated data: a raw deflate stream of
// stored, fixed-Huffman and dynamic-Huffman blocks, the last one flagged.
//
// Input comes one byte at a time from ReadByte (into bytebuf); output goes
// into the 32 KiB window area, which flush passes on to the output sink each
// time it fills and once at the end of the stream.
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
#include <cstring>

#include "api/entry.h"
#include "io/input.h"
#include "io/output.h"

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

static unsigned phantom_bytes = 0;   // bytes put into the bit buffer after the input ended
static bool window_wrapped = false;  // the window has filled once in this stream, so every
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

// Hands a full window on and starts it again.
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
// window's end; returns the window position after it.  Positions before
// the stream's first byte read as zeros: the window may still hold an
// earlier member's data there.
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

// ---- fast path ----
//
// A block's codes are decoded here first, then by inflate_codes from the
// first symbol this loop leaves.  The loop keeps a 64-bit bit buffer:
//
//   b   input bits, next one in bit 0; the bits above k may hold bytes
//       loaded but not counted yet
//   k   valid bits in b; after a refill 56 to 63, enough for a whole
//       length/distance pair (15 + 5 + 15 + 13 = 48 bits)
//
// It refills a word at a time straight from the input while at least 8
// bytes of it are at hand: the member's data in inbuf (no further than
// csize), or the memory source's unread bytes; the last few of them byte
// by byte, decoding a symbol only when all its bits are there.  The loop
// stops before an invalid code and where the input at hand does not hold
// the next symbol; the byte path then decodes that symbol as if it had
// decoded everything before.  Since the loop never reads past the input,
// no bit it consumes can come from beyond the end.  It decodes the
// end-of-block code itself when it holds all the bits the byte path's
// lookup of that code would have read, and leaves the state as the byte
// path would at the block's end.
//
// Equivalence with the byte path: the byte path fetches a byte only when it
// needs the bits, so after any step it has read exactly as far as the
// farthest look-ahead so far.  At a symbol boundary that is at most the
// next literal/length lookup's reach, as long as the distance lookup bits
// exceed the literal/length ones by at most 1 (checked per block); so the
// loop gives back every whole byte beyond both the bits consumed and the
// bits the block started with, takes only the rest from the input, and the
// byte path goes on as if it had done all the work: same csize, inptr,
// incnt, memory source position, bb, bk and bytebuf.  After the end of the
// block the byte path has read as far as that code's lookup reached (its
// root bits, plus a sub-table's when the code is longer), which no earlier
// lookup passed; the loop keeps those bits too.

int inflate_fast_path = 1;   // 0: every block takes the byte path (for differential tests)

constexpr int FAST_MIN_INPUT = 16;   // input bytes at hand from which the fast loop goes on

constexpr unsigned LIT_TABLEBITS = 10;   // root index bits of the literal/length table
constexpr unsigned DIST_TABLEBITS = 8;   // root index bits of the distance table
constexpr unsigned MAX_CODE_BITS = 15;   // longest deflate code
// Room: the root, and one sub-table of the widest kind per long code.
constexpr unsigned LIT_ENOUGH = (1u << LIT_TABLEBITS) + 288 * (1u << (MAX_CODE_BITS - LIT_TABLEBITS));
constexpr unsigned DIST_ENOUGH = (1u << DIST_TABLEBITS) + 32 * (1u << (MAX_CODE_BITS - DIST_TABLEBITS));

// Packed entry, laid out so that the common cases cost one test each:
//   bits 0-7    bits to drop for the whole entry: the code, and for a base
//               its extra bits as well (a link: the root's index bits)
//   bits 8-11   the code's own length, from the root's first bit, so that
//               the extra bits start there (a link: the sub-table's index bits)
//   bits 12-26  the literal, the base value, or a link's sub-table offset
//   bit 28      end of block (with bit 30)
//   bit 29      link to a sub-table (with bit 30)
//   bit 30      not a literal or base: end of block, invalid code, or link
//   bit 31      literal
// Sub-table entries count the root's bits in, so a lookup ends with the
// entry alone.
constexpr uint32_t FAST_LITERAL = 1u << 31;
constexpr uint32_t FAST_EXCEPTIONAL = 1u << 30;
constexpr uint32_t FAST_LINK = 1u << 29;
constexpr uint32_t FAST_END = 1u << 28;
constexpr uint32_t FAST_INVALID = FAST_EXCEPTIONAL;
static inline uint32_t fast_entry(uint32_t flags, unsigned total, unsigned code_bits,
                                  unsigned value)
{
    return flags | value << 12 | code_bits << 8 | total;
}
static inline unsigned entry_total(uint32_t e) { return e & 0xff; }
static inline unsigned entry_code_bits(uint32_t e) { return (e >> 8) & 0xf; }
static inline unsigned entry_value(uint32_t e) { return (e >> 12) & 0x7fff; }
// The base plus the entry's extra bits, which follow its code in b.
static inline unsigned entry_with_extra(uint32_t e, uint64_t b)
{
    return entry_value(e) +
           static_cast<unsigned>((b & ((1ull << entry_total(e)) - 1)) >> entry_code_bits(e));
}
static_assert(MAX_CODE_BITS <= 0xf && LIT_ENOUGH <= 0x8000 && DIST_ENOUGH <= 0x8000,
              "code lengths fit 4 bits, sub-table offsets 15 bits");
static_assert(24577 <= 0x7fff && MAX_CODE_BITS + 13 <= 0xff,
              "the largest base fits 15 bits, a code with its extra bits 8");

static uint32_t dynamic_lit[LIT_ENOUGH];     // tables of the current dynamic block
static uint32_t dynamic_dist[DIST_ENOUGH];
static uint32_t fixed_lit[LIT_ENOUGH];       // tables of the fixed code, built once
static uint32_t fixed_dist[DIST_ENOUGH];
static HuftEntry *fixed_tl = nullptr;        // the fixed code's tables for the byte path,
static HuftEntry *fixed_td = nullptr;        // built once and kept
static int fixed_bl = 0, fixed_bd = 0;       // their lookup bits
static uint32_t fixed_hufts = 0;             // entries a fixed block's build counts

// Fills a packed table from code lengths that huft_build has accepted;
// codes nobody owns stay invalid.  Symbols as huft_build maps them.
//
// The codes are taken in canonical order (by length, then symbol), their
// index bit-reversed.  The root grows with the code length: each code's
// entry is stored once into a table as wide as the code, and the table is
// doubled by copying it behind itself before the next length, so shorter
// codes reach every entry they own by block copies.  Longer codes share a
// root entry with the codes of the same first tablebits bits, which come one
// after another; their sub-table is as wide as the longest of them needs.
static void build_fast_table(uint32_t *table, unsigned tablebits, const unsigned *lengths,
                             unsigned count, unsigned simple_count, const uint16_t *bases,
                             const uint16_t *extras)
{
    unsigned lcount[MAX_CODE_BITS + 1] = {};   // codes of each length
    for (unsigned s = 0; s < count; s++)
        lcount[lengths[s]]++;
    lcount[0] = 0;
    unsigned longest = MAX_CODE_BITS;
    while (longest > 0 && lcount[longest] == 0)
        longest--;
    const unsigned root = 1u << tablebits;
    uint32_t space = 0;   // share of the code space the codes own, in 2^-15 units
    for (unsigned len = 1; len <= MAX_CODE_BITS; len++)
        space += lcount[len] << (MAX_CODE_BITS - len);
    const bool complete = space == (1u << MAX_CODE_BITS);
    if (!complete) {   // a complete code fills every entry itself
        for (unsigned i = 0; i < root; i++)
            table[i] = fast_entry(FAST_INVALID, 0, 0, 0);
    }
    unsigned offset[MAX_CODE_BITS + 2];   // where each length's symbols start in `sorted`
    offset[1] = 0;
    for (unsigned len = 1; len <= MAX_CODE_BITS; len++)
        offset[len + 1] = offset[len] + lcount[len];
    uint16_t sorted[N_MAX];               // symbols with a code, in canonical order
    for (unsigned s = 0; s < count; s++) {
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    const unsigned coded = offset[MAX_CODE_BITS];   // offsets now stand at each length's end

    unsigned code = 0;       // the current code, first bit in bit 0
    unsigned width = 1;      // index bits of the root built so far
    unsigned next_sub = root;   // where the next sub-table goes
    unsigned prefix = root;     // root entry of the current sub-table (root: none yet)
    unsigned sub_base = 0, sub_bits = 0;   // that sub-table
    for (unsigned i = 0; i < coded; i++) {
        const unsigned s = sorted[i];
        const unsigned len = lengths[s];
        uint32_t leaf;
        if (s < simple_count) {
            leaf = s < 256 ? fast_entry(FAST_LITERAL, len, len, s)
                           : fast_entry(FAST_EXCEPTIONAL | FAST_END, len, len, 0);
        } else if (extras[s - simple_count] == 99) {
            leaf = fast_entry(FAST_INVALID, len, len, 0);
        } else {
            leaf = fast_entry(0, len + extras[s - simple_count], len, bases[s - simple_count]);
        }
        if (len <= tablebits) {
            for (; width < len; width++)
                memcpy(table + (1u << width), table, sizeof *table << width);
            table[code] = leaf;
        } else {
            for (; width < tablebits; width++)
                memcpy(table + (1u << width), table, sizeof *table << width);
            if ((code & (root - 1)) != prefix) {
                // Widen while the codes of this prefix would leave room:
                // those of this length left (this one included), then of the
                // next lengths.
                prefix = code & (root - 1);
                sub_bits = len - tablebits;
                int room = (1 << sub_bits) - static_cast<int>(lcount[len]);
                while (room > 0 && tablebits + sub_bits < longest) {
                    sub_bits++;
                    room = 2 * room - static_cast<int>(lcount[tablebits + sub_bits]);
                }
                sub_base = next_sub;
                next_sub += 1u << sub_bits;
                table[prefix] = fast_entry(FAST_EXCEPTIONAL | FAST_LINK, tablebits, sub_bits,
                                           sub_base);
                if (!complete) {
                    for (unsigned j = 0; j < (1u << sub_bits); j++)
                        table[sub_base + j] = fast_entry(FAST_INVALID, 0, 0, 0);
                }
            }
            for (unsigned j = code >> tablebits; j < (1u << sub_bits); j += 1u << (len - tablebits))
                table[sub_base + j] = leaf;
        }
        lcount[len]--;
        // Next code: bit-reversed increment of a len-bit number.
        unsigned bit = 1u << (len - 1);
        while (code & bit) {
            code ^= bit;
            bit >>= 1;
        }
        code ^= bit;
    }
    for (; width < tablebits; width++)
        memcpy(table + (1u << width), table, sizeof *table << width);
}

static inline uint64_t load_le64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Copies a match that lies within this pass over the window (dist <= w,
// w + len <= WSIZE).  Writes nothing beyond w + len: the bytes ahead of w
// are the history that later distances reach.
static inline void copy_near(uint8_t *d, unsigned len, unsigned dist)
{
    const uint8_t *src = d - dist;
    if (dist >= 8) {
        if (len < 8) {   // 3 to 7 bytes: two overlapping copies of 2 or 4
            if (len >= 4) {
                memcpy(d, src, 4);
                memcpy(d + len - 4, src + len - 4, 4);
            } else {
                memcpy(d, src, 2);
                d[len - 1] = src[len - 1];
            }
            return;
        }
        unsigned i = 0;
        if (dist >= 16) {
            for (; i + 16 <= len; i += 16)   // each source block is written already
                memcpy(d + i, src + i, 16);
        }
        for (; i + 8 <= len; i += 8)   // each word's source is written already
            memcpy(d + i, src + i, 8);
        if (i < len)
            memcpy(d + len - 8, src + len - 8, 8);
    } else if (dist == 1) {
        memset(d, d[-1], len);
    } else {
        for (unsigned i = 0; i < len; i++)
            d[i] = src[i];
    }
}

// The entry of the next code, through a link when it is longer than the
// root's index bits.
static inline uint32_t lookup_fast(const uint32_t *table, unsigned tablebits, uint64_t b)
{
    uint32_t e = table[b & ((1u << tablebits) - 1)];
    if (e & FAST_LINK)
        e = table[entry_value(e) + ((b >> tablebits) & ((1u << entry_code_bits(e)) - 1))];
    return e;
}

// The bytes the fast loop may take: the member's data in inbuf (no more
// than csize), or the memory source's unread bytes.
static inline const uint8_t *fast_input(const uint8_t **end)
{
    if (mem_mode) {
        const uint8_t *p;
        uint32_t n;
        memory_source_view(&p, &n);
        *end = p + n;
        return p;
    }
    int avail = incnt < csize ? incnt : csize;
    *end = inptr + (avail > 0 ? avail : 0);
    return inptr;
}

static inline bool fast_input_ready(void)
{
    const uint8_t *end;
    const uint8_t *p = fast_input(&end);
    return end - p >= FAST_MIN_INPUT;
}

// The fast loop took n bytes: the input stands where ReadByte would have
// left it after delivering them.
static inline void take_fast_input(unsigned n)
{
    if (mem_mode) {
        consume_memory_source(n);
    } else {
        inptr += n;
        incnt -= static_cast<int>(n);
        csize -= static_cast<int>(n);
    }
}

// The fast loop over one block's codes; see above.  Leaves the state in bb,
// bk and wp (and the input) for the byte path to go on at the next symbol,
// or, when it decoded the end-of-block code itself, as the byte path leaves
// them at the block's end: true then.  end_reach: the bits the byte path's
// lookup of the end-of-block code asks for (0: the byte path decodes it).
__attribute__((always_inline)) static inline bool decode_fast(const uint32_t *lt,
                                                              const uint32_t *dt,
                                                              unsigned end_reach)
{
    // Bits from past the end of the input already held (the block's header
    // ran into them): only the byte path tells those from real ones.
    if (phantom_bytes != 0)
        return false;
    uint64_t b = bb;             // bit buffer
    unsigned k = bk;             // valid bits in it
    uint32_t w = wp;             // window position
    const uint8_t *in_end;       // end of the bytes the loop may take
    const uint8_t *in = fast_input(&in_end);   // next byte to take
    const uint8_t *const in_start = in;
    unsigned ahead = 0;          // bits beyond those consumed that the byte path has read
    bool ended = false;          // the end-of-block code was decoded here

    for (;;) {
        // Output past the member's bound: the byte path fails the block.
        // A refill tops the buffer up to 56 to 63 bits.
        if (output_overflow)
            goto stop;
        if (in_end - in < 8)
            break;
        b |= load_le64(in) << k;
        in += (63 - k) >> 3;
        k |= 56;

        // Up to three literals per refill: 56 bits cover three codes of 15.
        // Anything the byte path must judge (the end of the block, an
        // invalid code) is left to it at the start of its symbol.
        uint32_t e = lookup_fast(lt, LIT_TABLEBITS, b);
        if (e & FAST_LITERAL) {
            b >>= entry_total(e);
            k -= entry_total(e);
            area[w++] = static_cast<uint8_t>(entry_value(e));
            if (w == WSIZE)
                window_full(w);
            e = lookup_fast(lt, LIT_TABLEBITS, b);
            if (e & FAST_LITERAL) {
                b >>= entry_total(e);
                k -= entry_total(e);
                area[w++] = static_cast<uint8_t>(entry_value(e));
                if (w == WSIZE)
                    window_full(w);
                e = lookup_fast(lt, LIT_TABLEBITS, b);
                if (e & FAST_LITERAL) {
                    b >>= entry_total(e);
                    k -= entry_total(e);
                    area[w++] = static_cast<uint8_t>(entry_value(e));
                    if (w == WSIZE)
                        window_full(w);
                    continue;
                }
            }
            // A length and distance need up to 48 bits; the entry in hand
            // stays valid, a refill only adds bits above k.
            if (k < 48) {
                if (in_end - in < 8)
                    break;
                b |= load_le64(in) << k;
                in += (63 - k) >> 3;
                k |= 56;
            }
        }
        if (e & FAST_EXCEPTIONAL) {
            // The end of the block, with its lookup's reach: k >= 48 covers
            // it (a lookup asks for at most 15 bits).
            if ((e & FAST_END) && end_reach != 0) {
                b >>= entry_total(e);
                k -= entry_total(e);
                ahead = end_reach - entry_total(e);
                ended = true;
            }
            goto stop;
        }
        const unsigned len = entry_with_extra(e, b);
        uint64_t bd = b >> entry_total(e);   // the bits after the length
        const uint32_t d = lookup_fast(dt, DIST_TABLEBITS, bd);
        if (d & FAST_EXCEPTIONAL)
            goto stop;   // the byte path decodes the length again and fails at its distance
        const unsigned dist = entry_with_extra(d, bd);
        b = bd >> entry_total(d);
        k -= entry_total(e) + entry_total(d);
        if (dist <= w && w + len <= WSIZE) {
            copy_near(area + w, len, dist);
            w += len;
            if (w == WSIZE)
                window_full(w);
        } else {
            w = copy_match(w, len, dist);
        }
    }

    // Fewer than 8 bytes at hand: the rest of them byte by byte, each symbol
    // only when its bits are all there.  An entry is right once the bits of
    // its code are: the table repeats it for every value of the bits after.
    for (;;) {
        if (output_overflow)
            goto stop;
        while (k <= 56 && in < in_end) {
            b |= static_cast<uint64_t>(*in++) << k;
            k += 8;
        }
        const uint32_t e = lookup_fast(lt, LIT_TABLEBITS, b);
        if (entry_total(e) > k)
            break;
        if (e & FAST_LITERAL) {
            b >>= entry_total(e);
            k -= entry_total(e);
            area[w++] = static_cast<uint8_t>(entry_value(e));
            if (w == WSIZE)
                window_full(w);
            continue;
        }
        if (e & FAST_EXCEPTIONAL) {
            // The byte path's lookup may ask for more than the code; past
            // the end of the input that is its affair.
            if ((e & FAST_END) && end_reach != 0 && end_reach <= k) {
                b >>= entry_total(e);
                k -= entry_total(e);
                ahead = end_reach - entry_total(e);
                ended = true;
            }
            break;
        }
        const uint64_t bd = b >> entry_total(e);   // the bits after the length
        const uint32_t d = lookup_fast(dt, DIST_TABLEBITS, bd);
        if ((d & FAST_EXCEPTIONAL) || entry_total(e) + entry_total(d) > k)
            break;
        const unsigned len = entry_with_extra(e, b);
        const unsigned dist = entry_with_extra(d, bd);
        b = bd >> entry_total(d);
        k -= entry_total(e) + entry_total(d);
        w = copy_match(w, len, dist);
    }
stop:
    // Hand back what the byte path would not have read yet.
    const unsigned fed = static_cast<unsigned>(in - in_start);
    unsigned keep = k & 7;   // bits held after the hand-back
    if (k > 8 * fed && k - 8 * fed > keep)
        keep = k - 8 * fed;
    if (ahead > keep)   // whole bytes, as the byte path reads
        keep = ahead + ((k - ahead) & 7);
    const unsigned taken = fed - (k - keep) / 8;   // bytes the byte path would have read
    if (taken > 0) {
        bytebuf = in_start[taken - 1];
        take_fast_input(taken);
    }
    bb = static_cast<uint32_t>(b & ((1ull << keep) - 1));
    bk = keep;
    wp = w;
    return ended;
}

static int codes_byte_path(HuftEntry *literal_table, HuftEntry *distance_table,
                           unsigned bl, unsigned bd, bool pause);

// A block's codes for the byte path.  The tables of a dynamic block are
// filled only when the byte path first needs them; until then they are
// allocated and counted (huft_reserve), so building them leaves hufts as
// it is.
struct BlockCodes {
    const unsigned *lengths;   // literal/length code lengths, the distance ones after them
    unsigned nl, nd;           // how many of each
    HuftEntry *tl, *td;        // the tables (none for an empty code), unfilled until built
    int bl, bd;                // their lookup bits, as the builds return them
    bool built;                // tl and td are there
};

// 0, or 3 when a table cannot be allocated.
static int build_block_tables(BlockCodes &c)
{
    if (c.built)
        return 0;
    huft_free(c.tl);   // the tables as reserved, unfilled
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

// Runs the fast loop over a block's codes when the block allows it; the
// byte path (inflate_codes) finishes the block where the fast loop cannot.
// 0 end of block, 1 invalid, 3 no memory for the byte path's tables.
static int decode_block_codes(const uint32_t *fast_lit, const uint32_t *fast_dist,
                              unsigned end_reach, BlockCodes &c)
{
    if (!inflate_fast_path || c.bl == 0 || c.bd > c.bl + 1) {
        int r = build_block_tables(c);
        return r != 0 ? r : inflate_codes(c.tl, c.td, c.bl, c.bd);
    }
    // A failing block leaves bb, bk and wp as they were at its start, as the
    // byte path does.
    const uint32_t b0 = bb, k0 = bk, w0 = wp;
    int r;
    // The byte path takes over where the input runs low, and hands back to
    // the fast loop once enough is there again (after a refill of inbuf).
    for (;;) {
        if (decode_fast(fast_lit, fast_dist, end_reach)) {
            r = 0;
            break;
        }
        r = build_block_tables(c);
        if (r != 0)
            return r;
        r = codes_byte_path(c.tl, c.td, static_cast<unsigned>(c.bl), static_cast<unsigned>(c.bd),
                            true);
        if (r >= 0)
            break;
    }
    if (r != 0) {
        bb = b0;
        bk = k0;
        wp = w0;
    }
    return r;
}

// Decodes literals and matches until the end-of-block code.  An empty
// literal/length table (all lengths 0) cannot hold even that code, and an
// empty distance table makes every length code invalid.
// The byte path's decoding loop.  With `pause` set it also stops at a symbol
// boundary after the first once the fast loop could go on (the input buffer
// holds enough of the member again): -1, with the state stored.  0 end of
// block, 1 invalid.
static int codes_byte_path(HuftEntry *literal_table, HuftEntry *distance_table,
                           unsigned bl, unsigned bd, bool pause)
{
    uint32_t b = bb;     // bit buffer
    uint32_t k = bk;     // bits in it
    uint32_t w = wp;     // window position
    const bool pause_after_first = pause;   // the first symbol is always decoded here
    pause = false;

    if (literal_table == nullptr)
        return 1;
    for (;;) {
        // The sink passed on nothing beyond the member's declared size: the
        // data is not what the archive says it is.
        if (output_overflow)
            return 1;
        if (pause && fast_input_ready()) {
            wp = w;
            bb = b;
            bk = k;
            return -1;
        }
        pause = pause_after_first;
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
    wp = w;
    bb = b;
    bk = k;
    return 0;
}

int inflate_codes(HuftEntry *literal_table, HuftEntry *distance_table, int literal_bits,
                  int distance_bits)
{
    return codes_byte_path(literal_table, distance_table, static_cast<unsigned>(literal_bits),
                           static_cast<unsigned>(distance_bits), false);
}

// A stored block: LEN, its complement NLEN, then LEN bytes, from a byte
// boundary.  Bytes already in the bit buffer are used first.
int inflate_stored(void)
{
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
    while (len-- > 0) {
        need_bits(b, k, 8);
        uint8_t byte = static_cast<uint8_t>(b);
        drop_bits(b, k, 8);
        if (past_end(k))
            return 1;
        area[w++] = byte;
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

// A fixed block: the code of RFC 1951 section 3.2.6, built anew each time.
// Its distance code is incomplete (codes 30 and 31 have no symbol), which is
// accepted here.
// With the fast path the tables are built once and kept; hufts counts what a
// build of them counts.
static int build_fixed_tables(void)
{
    unsigned lengths[288];   // literal/length code lengths
    for (unsigned s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    unsigned dlengths[30];   // distance code lengths
    for (unsigned s = 0; s < 30; s++)
        dlengths[s] = 5;
    const uint32_t before = hufts;
    HuftEntry *tl = nullptr;
    HuftEntry *td = nullptr;
    int bl = 7;
    int bd = 5;
    int r = huft_build(lengths, 288, 257, length_base, length_extra, &tl, &bl);
    if (r != 0)
        return r;
    r = huft_build(dlengths, 30, 0, distance_base, distance_extra, &td, &bd);
    if (r > 1) {
        huft_free(tl);
        return r;
    }
    build_fast_table(fixed_lit, LIT_TABLEBITS, lengths, 288, 257, length_base, length_extra);
    build_fast_table(fixed_dist, DIST_TABLEBITS, dlengths, 30, 0, distance_base, distance_extra);
    fixed_hufts = hufts - before;
    fixed_tl = tl;
    fixed_td = td;
    fixed_bl = bl;
    fixed_bd = bd;
    return 0;
}

int inflate_fixed(void)
{
    if (inflate_fast_path) {
        if (fixed_tl == nullptr) {
            int r = build_fixed_tables();
            if (r != 0)
                return r;
        }
        hufts = fixed_hufts;
        BlockCodes c = {nullptr, 0, 0, fixed_tl, fixed_td, fixed_bl, fixed_bd, true};
        // The end-of-block code has 7 bits, like the root's index bits.
        return decode_block_codes(fixed_lit, fixed_dist, static_cast<unsigned>(fixed_bl), c) != 0
                   ? 1 : 0;
    }

    unsigned lengths[288];   // literal/length code lengths, then distance ones
    for (unsigned s = 0; s < 144; s++)
        lengths[s] = 8;
    for (unsigned s = 144; s < 256; s++)
        lengths[s] = 9;
    for (unsigned s = 256; s < 280; s++)
        lengths[s] = 7;
    for (unsigned s = 280; s < 288; s++)
        lengths[s] = 8;
    HuftEntry *tl = nullptr;   // literal/length table
    int bl = 7;
    int r = huft_build(lengths, 288, 257, length_base, length_extra, &tl, &bl);
    if (r != 0)
        return r;

    for (unsigned s = 0; s < 30; s++)
        lengths[s] = 5;
    HuftEntry *td = nullptr;   // distance table
    int bd = 5;
    r = huft_build(lengths, 30, 0, distance_base, distance_extra, &td, &bd);
    if (r > 1) {
        huft_free(tl);
        return r;
    }

    r = inflate_codes(tl, td, bl, bd);
    huft_free(tl);
    huft_free(td);
    return r != 0 ? 1 : 0;
}

// A dynamic block: counts, the code-length code, the run-length coded
// lengths of both codes, then the data.  Runs may cross from the
// literal/length lengths into the distance lengths.
int inflate_dynamic(void)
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

    HuftEntry *tl = nullptr;
    int bl = 7;
    int r;
    // With the fast path a packed table on the stack serves, and the
    // byte path's table is only allocated, for the build's result, lookup
    // bits and hufts; except for a single 1-bit code, whose unowned code
    // the byte path's table decodes as that code's symbol.
    uint32_t cl_table[1u << 7];   // packed code-length table, when `packed`
    unsigned cl_codes = 0;        // code-length symbols with a code
    for (unsigned j = 0; j < 19; j++)
        cl_codes += ll[j] != 0;
    const bool packed = inflate_fast_path && cl_codes != 1;
    if (packed) {
        unsigned unused = 0;
        r = huft_reserve(ll, 19, &tl, &bl, 19, &unused);
        if (r != 0) {
            if (r == 1)
                huft_free(tl);
            return r;
        }
        if (tl == nullptr)   // no code-length codes at all
            return 1;
        build_fast_table(cl_table, 7, ll, 19, 19, nullptr, nullptr);
    } else {
        r = huft_build(ll, 19, 19, nullptr, nullptr, &tl, &bl);
        if (r != 0) {
            if (r == 1)
                huft_free(tl);
            return r;
        }
        if (tl == nullptr)   // no code-length codes at all
            return 1;
    }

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
            const uint32_t e = cl_table[b & 0x7f];
            drop_bits(b, k, entry_total(e));
            symbol = entry_value(e);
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

    if (inflate_fast_path) {
        // The byte path's tables are only allocated now, for the builds'
        // results, lookup bits, hufts and failures for lack of memory; they
        // are filled when the byte path first needs them.
        BlockCodes c = {ll, nl, nd, nullptr, nullptr, lbits, dbits, false};
        unsigned end_reach = 0;   // bits a lookup of the end-of-block code asks for
        unsigned unused = 0;
        r = huft_reserve(ll, nl, &c.tl, &c.bl, 256, &end_reach);
        if (r != 0) {
            if (r == 1) {
                fprintf(stderr, " incomplete literal tree\n");
                huft_free(c.tl);
            }
            return r;
        }
        r = huft_reserve(ll + nl, nd, &c.td, &c.bd, nd, &unused);
        if (r != 0) {
            if (r == 1) {
                fprintf(stderr, " incomplete distance tree\n");
                huft_free(c.td);
            }
            huft_free(c.tl);
            return r;
        }
        build_fast_table(dynamic_lit, LIT_TABLEBITS, ll, nl, 257, length_base, length_extra);
        build_fast_table(dynamic_dist, DIST_TABLEBITS, ll + nl, nd, 0, distance_base,
                         distance_extra);
        r = decode_block_codes(dynamic_lit, dynamic_dist, end_reach, c);
        huft_free(c.tl);
        huft_free(c.td);
        return r == 3 ? 3 : r != 0 ? 1 : 0;
    }

    bl = lbits;
    r = huft_build(ll, nl, 257, length_base, length_extra, &tl, &bl);
    if (r != 0) {
        if (r == 1) {
            fprintf(stderr, " incomplete literal tree\n");
            huft_free(tl);
        }
        return r;
    }
    HuftEntry *td = nullptr;
    int bd = dbits;
    r = huft_build(ll + nl, nd, 0, distance_base, distance_extra, &td, &bd);
    if (r != 0) {
        if (r == 1) {
            fprintf(stderr, " incomplete distance tree\n");
            huft_free(td);
        }
        huft_free(tl);
        return r;
    }
    r = inflate_codes(tl, td, bl, bd);
    huft_free(tl);
    huft_free(td);
    return r != 0 ? 1 : 0;
}

// One block: the last-block flag (stored into *last) and the type.
int inflate_block(int *last)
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
        return inflate_dynamic();
    case 0:
        return inflate_stored();
    case 1:
        return inflate_fixed();
    default:
        return 2;
    }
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
    int last = 0;
    do {
        hufts = 0;
        int r = inflate_block(&last);
        if (r != 0)
            return r;
    } while (!last);
    flush(wp);
    return 0;
}
