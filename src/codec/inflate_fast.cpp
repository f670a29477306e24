// inflate_fast.cpp -- the fast loop of inflate and its packed tables.  The
// loop's contract (what holds on entry and on return) is in inflate_fast.h;
// the byte path it hands over to is in inflate.cpp.
//
// The loop keeps a 64-bit bit buffer:
//
//   b   input bits, next one in bit 0; the bits above k may hold bytes
//       loaded but not counted yet
//   k   valid bits in b; after a refill 56 to 63, enough for a whole
//       length/distance pair (15 + 5 + 15 + 13 = 48 bits)
//
// It refills a word at a time straight from the input while at least 8
// bytes of it are at hand (input_at_hand: the member's data in inbuf and
// the read-ahead behind it, no further than csize, or the memory source's
// unread bytes); the last few of them byte by byte, decoding a symbol only
// when all its bits are there.  The loop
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
//
// Observation points: caller code can run only in a flush that writes (a
// progress callback, the question after a failed write).  The loop stops
// before the symbol that would reach such a flush, so the byte path meets
// it with bb, bk, wp (still those of the block's start), bytebuf, the input
// and area exactly as its own decoding leaves them; flushes that only
// checksum, copy into memory or gather a batch the loop does itself.

#include "codec/inflate_fast.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/run_state.h"
#include "codec/huft.h"
#include "codec/inflate.h"
#include "io/input.h"
#include "io/output.h"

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

uint32_t dynamic_lit[LIT_ENOUGH];     // tables of the current dynamic block
uint32_t dynamic_dist[DIST_ENOUGH];
uint32_t fixed_lit[LIT_ENOUGH];       // tables of the fixed code, built once
uint32_t fixed_dist[DIST_ENOUGH];

unsigned packed_code_bits(uint32_t entry) { return entry_total(entry); }
unsigned packed_symbol(uint32_t entry) { return entry_value(entry); }

// The codes are taken in canonical order (by length, then symbol), their
// index bit-reversed.  The root grows with the code length: each code's
// entry is stored once into a table as wide as the code, and the table is
// doubled by copying it behind itself before the next length, so shorter
// codes reach every entry they own by block copies.  Longer codes share a
// root entry with the codes of the same first tablebits bits, which come one
// after another; their sub-table is as wide as the longest of them needs.
void build_fast_table(uint32_t *table, unsigned tablebits, const unsigned *lengths,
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

// The entry of the next code, through a link when it is longer than the
// root's index bits.
static inline uint32_t lookup_fast(const uint32_t *table, unsigned tablebits, uint64_t b)
{
    uint32_t e = table[b & ((1u << tablebits) - 1)];
    if (__builtin_expect(e & FAST_LINK, 0))
        e = table[entry_value(e) + ((b >> tablebits) & ((1u << entry_code_bits(e)) - 1))];
    return e;
}

// The same for the literal/length table, where most root entries are
// literals: those are taken without looking for a link.
static inline uint32_t lookup_literal(const uint32_t *table, uint64_t b)
{
    uint32_t e = table[b & ((1u << LIT_TABLEBITS) - 1)];
    if (__builtin_expect(!(e & FAST_LITERAL) && (e & FAST_LINK), 0))
        e = table[entry_value(e) + ((b >> LIT_TABLEBITS) & ((1u << entry_code_bits(e)) - 1))];
    return e;
}

// The bytes the fast loop may take: the member's data at hand (in inbuf and
// the read-ahead behind it, no more than csize), or the memory source's
// unread bytes.
static inline const uint8_t *fast_input(const uint8_t **end)
{
    const uint8_t *p;
    uint32_t n = input_at_hand(&p);
    *end = p + n;
    return p;
}

bool fast_input_ready(void)
{
    if (!mem_mode && incnt >= FAST_MIN_INPUT && csize >= FAST_MIN_INPUT)
        return true;
    const uint8_t *p;
    return input_at_hand(&p) >= static_cast<uint32_t>(FAST_MIN_INPUT);
}

// ---- the loop's own buffer ----
// Nobody can look at area while the loop runs (a flush that could run
// caller code is left to the byte path), so the loop decodes into a buffer
// of its own, laid out in stream order, where a match may be copied in
// whole words past its end, and puts into area what it wrote when it stops:
//
//   fast_buf[0, WSIZE)        the window as it stood when the loop started,
//                             oldest byte first
//   then FAST_ROOM bytes      the output, slid back by WSIZE - ... whenever
//                             it passes the room (the last WSIZE bytes kept)
//   then FAST_SLACK bytes     where copies that overrun a match's end land
//
// The window is passed on (output_window) from here each time the stream's
// position reaches a multiple of WSIZE, as flush(WSIZE) would pass area.
constexpr unsigned FAST_ROOM = 2 * WSIZE;   // output between two slides
constexpr unsigned FAST_STEP = 261;         // most output of one step of the main loop:
                                            // three literals, or two and a match of 258
constexpr unsigned FAST_SLACK = FAST_STEP + 32;   // and what its copies overrun
static uint8_t fast_buf[WSIZE + FAST_ROOM + FAST_SLACK];
static uint8_t *const room_end = fast_buf + WSIZE + FAST_ROOM;   // slide when the output passes it

// Between two runs of the loop in one stream the buffer goes on holding the
// stream's latest bytes, and area is brought up to date only when someone
// else reads or writes it (fast_settle): so a block after a block costs no
// copy of the window.
static bool held = false;       // fast_buf holds the stream up to held_op, area not yet
static uint8_t *held_op;        // the next output byte of that stream in fast_buf
static uint32_t held_w;         // its window position
static uint64_t unsettled;      // bytes before held_op that area lacks

void fast_settle(void)
{
    if (!held)
        return;
    held = false;
    // The last WSIZE bytes at most; the positions not reached keep theirs.
    const unsigned n = unsettled < WSIZE ? static_cast<unsigned>(unsettled) : WSIZE;
    const uint32_t first = (held_w - n) & (WSIZE - 1);   // window position of the first of them
    const unsigned part = n < WSIZE - first ? n : WSIZE - first;
    memcpy(area + first, held_op - n, part);
    memcpy(area, held_op - n + part, n - part);
    unsettled = 0;
}

void fast_drop(void)
{
    held = false;
    unsettled = 0;
}

// A match copied in words: each word's source lies wholly before it once
// dist >= 8, so the copy may read what it has just written.  Writes up to
// 15 bytes beyond op + len.
static inline void copy_words(uint8_t *op, unsigned len, unsigned dist)
{
    const uint8_t *src = op - dist;
    uint8_t *const end = op + len;
    if (dist >= 8) {
        do {
            memcpy(op, src, 8);
            memcpy(op + 8, src + 8, 8);
            op += 16;
            src += 16;
        } while (op < end);
    } else if (dist == 1) {
        const uint64_t v = 0x0101010101010101ull * src[0];
        do {
            memcpy(op, &v, 8);
            memcpy(op + 8, &v, 8);
            op += 16;
        } while (op < end);
    } else {
        for (unsigned i = 0; i < len; i++)
            op[i] = src[i];
    }
}

// The contract is in inflate_fast.h.
bool decode_fast(const uint32_t *lt, const uint32_t *dt, unsigned end_reach, CodesState &s)
{
    // Bits from past the end of the input already held (the block's header
    // ran into them): only the byte path tells those from real ones.  Output
    // past the member's bound: the byte path fails the block.
    if (phantom_bytes != 0 || output_overflow)
        return false;
    // A flush that runs caller code (a progress callback, a question after a
    // failed write) is left to the byte path, which reaches it with every
    // exported value as it stands at that moment.
    bool observable = output_flush_observable() != 0;   // again after each flush
    uint64_t b = s.b;            // bit buffer
    unsigned k = s.k;            // valid bits in it
    const uint32_t w0 = s.w;     // window position at the start
    const uint8_t *in_end;       // end of the bytes the loop may take
    const uint8_t *in = fast_input(&in_end);   // next byte to take
    const uint8_t *const in_start = in;
    unsigned ahead = 0;          // bits beyond those consumed that the byte path has read
    bool ended = false;          // the end-of-block code was decoded here

    // The window into the buffer's history part, oldest byte first.  Before
    // the stream's first byte (the window has not filled yet) lies `floor`:
    // a match reaching before it reads zeros.
    uint8_t *op = fast_buf + WSIZE;       // next output byte
    if (held && held_w == w0) {           // the stream is here from the last run
        op = held_op;
    } else {
        fast_settle();
        if (window_wrapped) {
            memcpy(fast_buf, area + w0, WSIZE - w0);
            memcpy(fast_buf + WSIZE - w0, area, w0);
        } else {
            memcpy(fast_buf + WSIZE - w0, area, w0);
        }
    }
    uint8_t *const start = op;            // where this run's output starts
    ptrdiff_t floor = window_wrapped ? PTRDIFF_MIN / 2   // offset in fast_buf of the
                                     : (op - fast_buf) - static_cast<ptrdiff_t>(w0);   // stream's first byte
    uint8_t *wend = op + (WSIZE - w0);    // where the window fills next
    uint64_t slid = 0;                    // output bytes slid out of the buffer

    for (;;) {
        // The main loop: at least 8 bytes of input at hand, and the window's
        // end and the room's end out of a step's reach.  A refill tops the
        // buffer up to 56 to 63 bits.
        uint8_t *const limit = (wend < room_end ? wend : room_end) - FAST_STEP;
        while (op < limit && in_end - in >= 8) {
            b |= load_le64(in) << k;
            in += (63 - k) >> 3;
            k |= 56;
            uint32_t e = lookup_literal(lt, b);
        decoded:
            // e is the entry of the code at b, and k >= 26 (a refill, then at
            // most two codes of 15): enough for a literal or a length code.
            // Up to three literals per refill: 56 bits cover three codes of
            // 15.  Anything the byte path must judge (the end of the block,
            // an invalid code) is left to the careful step below.
            if (e & FAST_LITERAL) {
                b >>= entry_total(e);
                k -= entry_total(e);
                *op++ = static_cast<uint8_t>(entry_value(e));
                e = lookup_literal(lt, b);
                if (e & FAST_LITERAL) {
                    b >>= entry_total(e);
                    k -= entry_total(e);
                    *op++ = static_cast<uint8_t>(entry_value(e));
                    e = lookup_literal(lt, b);
                    if (e & FAST_LITERAL) {
                        b >>= entry_total(e);
                        k -= entry_total(e);
                        *op++ = static_cast<uint8_t>(entry_value(e));
                        continue;
                    }
                }
                // A length and distance need up to 48 bits; the entry in
                // hand stays valid, a refill only adds bits above k.
                if (k < 48) {
                    if (in_end - in < 8)
                        break;
                    b |= load_le64(in) << k;
                    in += (63 - k) >> 3;
                    k |= 56;
                }
            }
            if (e & FAST_EXCEPTIONAL)
                break;
            const uint64_t bd = b >> entry_total(e);   // the bits after the length
            const uint32_t d = lookup_fast(dt, DIST_TABLEBITS, bd);
            if (d & FAST_EXCEPTIONAL)
                break;
            const unsigned len = entry_with_extra(e, b);
            const unsigned dist = entry_with_extra(d, bd);
            if ((op - fast_buf) - static_cast<ptrdiff_t>(dist) < floor)
                break;   // before the stream's start: the careful step gives zeros
            b = bd >> entry_total(d);
            k -= entry_total(e) + entry_total(d);
            uint8_t *const at = op;   // where the match goes
            op += len;
            // The next code's entry is looked up before the match is
            // copied, so that the two overlap.
            if (op < limit && in_end - in >= 8) {
                b |= load_le64(in) << k;
                in += (63 - k) >> 3;
                k |= 56;
                e = lookup_literal(lt, b);
                copy_words(at, len, dist);
                goto decoded;
            }
            copy_words(at, len, dist);
        }

        // The careful step: one symbol, decoded only when all its bits are
        // at hand (the last bytes of the input are taken one at a time),
        // its output copied exactly and tested against the window's end.
        // An entry is right once the bits of its code are there: the table
        // repeats it for every value of the bits after.
        if (op >= room_end) {   // keep the last window, slide the rest out
            const ptrdiff_t drop = (op - WSIZE) - fast_buf;
            memmove(fast_buf, op - WSIZE, WSIZE);
            op -= drop;
            wend -= drop;
            floor -= drop;
            slid += static_cast<uint64_t>(drop);
        }
        if (in_end - in >= 8) {
            b |= load_le64(in) << k;
            in += (63 - k) >> 3;
            k |= 56;
        } else {
            while (k <= 56 && in < in_end) {
                b |= static_cast<uint64_t>(*in++) << k;
                k += 8;
            }
        }
        const uint32_t e = lookup_fast(lt, LIT_TABLEBITS, b);
        if (entry_total(e) > k)
            break;
        if (e & FAST_LITERAL) {
            if (observable && op + 1 >= wend)
                break;
            b >>= entry_total(e);
            k -= entry_total(e);
            *op++ = static_cast<uint8_t>(entry_value(e));
        } else if (e & FAST_EXCEPTIONAL) {
            // The end of the block, when the input held all the bits of the
            // byte path's lookup of it (past the end of the input that
            // lookup is the byte path's affair).
            if ((e & FAST_END) && end_reach != 0 && end_reach <= k) {
                b >>= entry_total(e);
                k -= entry_total(e);
                ahead = end_reach - entry_total(e);
                ended = true;
            }
            break;
        } else {
            const uint64_t bd = b >> entry_total(e);   // the bits after the length
            const uint32_t d = lookup_fast(dt, DIST_TABLEBITS, bd);
            if ((d & FAST_EXCEPTIONAL) || entry_total(e) + entry_total(d) > k)
                break;   // the byte path decodes the length again and fails at its distance
            unsigned len = entry_with_extra(e, b);
            const unsigned dist = entry_with_extra(d, bd);
            if (observable && op + len >= wend)
                break;
            b = bd >> entry_total(d);
            k -= entry_total(e) + entry_total(d);
            const ptrdiff_t from = (op - fast_buf) - static_cast<ptrdiff_t>(dist);
            if (from < floor) {   // positions before the stream's first byte read as zeros
                const unsigned zeros = floor - from < static_cast<ptrdiff_t>(len) ? static_cast<unsigned>(floor - from) : len;
                memset(op, 0, zeros);
                op += zeros;
                len -= zeros;
            }
            const uint8_t *src = op - dist;
            for (unsigned i = 0; i < len; i++)   // may repeat its own output
                op[i] = src[i];
            op += len;
        }
        if (op >= wend) {
            output_window(wend - WSIZE, WSIZE);
            window_wrapped = true;
            wend += WSIZE;
            if (output_overflow)
                break;
            observable = output_flush_observable() != 0;
        }
    }

    // What the loop wrote reaches area when someone else needs it.
    const uint64_t produced = slid + static_cast<uint64_t>(op - start);
    const uint32_t w = static_cast<uint32_t>((w0 + produced) & (WSIZE - 1));
    held = true;
    held_op = op;
    held_w = w;
    unsettled += produced;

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
        input_take(taken);
    }
    s.b = static_cast<uint32_t>(b & ((1ull << keep) - 1));
    s.k = keep;
    s.w = w;
    return ended;
}

