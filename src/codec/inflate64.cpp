// inflate64.cpp -- the decoder of Deflate64 members (method 9): deflate
// (RFC 1951) with a 64 KiB history and three codes changed:
//   - length symbol 285 takes 16 extra bits from a base of 3 (lengths 3 to
//     65538), where deflate has the length 258 with none;
//   - distance codes 30 and 31 (deflate leaves them unused) reach 32769 and
//     49153 with 14 extra bits each, up to 65536 back;
//   - a dynamic block may therefore have up to 32 distance codes.
// Everything else (block types, stored blocks, the fixed code, the code
// lengths' run-length coding) is deflate's.
//
// The decoder is inflate's sibling, not inflate: it keeps its own history,
// tables and bit buffer, so method 8, the exported inflate, its window
// `area`, its cached fixed tables and its exported state (bb, bk, wp,
// hufts) are untouched.  Nothing here is exported.
//
// History: one buffer of HISTORY bytes of history followed by room for
// OUT_ROOM bytes of new output and the longest match after them.  Output
// is decoded straight into it; once at least OUT_ROOM bytes are there, they
// go to the output sink (output_window, a window's worth at a time) and
// the last HISTORY bytes move to the front.  A distance that reaches before
// the stream's first byte is invalid data.  The buffer is allocated on the
// first Deflate64 member and kept.
//
// Input: the bit reader of unshrink and unreduce (member_bits.h), a word at
// a time from the bytes at hand; bits from past the member's end come as
// counted zeros, and a symbol that uses one fails the stream, so damaged or
// truncated data always ends.
//
// Tables: one packed 32-bit entry per index of a root table, with
// sub-tables for codes longer than its index bits (see the entry layout
// below).  A dynamic block's tables are built for it; the fixed code's once.
//
// Results (inflate's):
//   0  success
//   1  invalid data: stored length check, dynamic header counts, a repeat
//      past the lengths, an incomplete or empty code, an invalid code, a
//      distance before the stream's start, more output than the member's
//      declared size, or the data ended early
//   2  block type 3, or over-subscribed code lengths
//   3  not enough memory for the history
#include "codec/inflate64.h"

#include <cstdlib>
#include <cstring>

#include "codec/inflate.h"
#include "codec/member_bits.h"
#include "io/output.h"

constexpr uint32_t HISTORY = 65536;          // the farthest distance
constexpr uint32_t OUT_ROOM = 4 * WSIZE;     // new output gathered before it is passed on
constexpr uint32_t MAX_MATCH = 65538;        // the longest match
constexpr uint32_t COPY_SLACK = 8;           // matches are copied 8 bytes at a time
constexpr uint32_t HIST_SIZE = HISTORY + OUT_ROOM + MAX_MATCH + COPY_SLACK;

static uint8_t *hist;   // HIST_SIZE bytes: allocated on first use and kept

// ---- codes ----

constexpr unsigned MAX_BITS = 15;       // longest code
constexpr unsigned LIT_BITS = 10;       // root index bits of the literal/length table
constexpr unsigned DIST_BITS = 8;       // root index bits of the distance table
constexpr unsigned NUM_LIT = 288;       // literal/length symbols (286, 287 invalid)
constexpr unsigned NUM_DIST = 32;       // distance symbols
constexpr unsigned MAX_LIT_CODES = 286; // nl limit of a dynamic header
// Room: the root, and a sub-table of the widest kind for every long code.
constexpr unsigned LIT_ENOUGH = (1u << LIT_BITS) + NUM_LIT * (1u << (MAX_BITS - LIT_BITS));
constexpr unsigned DIST_ENOUGH = (1u << DIST_BITS) + NUM_DIST * (1u << (MAX_BITS - DIST_BITS));

// ORDER: code_length_order, RFC 1951 section 3.2.7.
static constexpr unsigned code_length_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257 to 287; 285 is Deflate64's, 286 and 287 invalid (99).
static constexpr uint16_t length_base[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3, 0, 0};
static constexpr uint8_t length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
// Distance codes 0 to 31.
static constexpr uint16_t distance_base[32] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
    32769, 49153};
static constexpr uint8_t distance_extra[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

static_assert(length_base[28] + (1u << length_extra[28]) - 1 == MAX_MATCH,
              "symbol 285 reaches the longest match");
static_assert(distance_base[31] + (1u << distance_extra[31]) - 1 == HISTORY,
              "the farthest distance spans the history");

// Packed entry:
//   bits 0-3    the code's length (a link: the root's index bits)
//   bits 4-6    kind: a literal, a base (length or distance), the end of
//               block, a link to a sub-table, or an invalid code
//   bits 8-12   extra bits of a base (a link: the sub-table's index bits)
//   bits 16-31  the literal, the base, or a link's sub-table offset
// Sub-table entries carry the whole code's length.
enum : uint32_t { K_LITERAL = 0, K_BASE = 1, K_END = 2, K_LINK = 3, K_INVALID = 4 };
static inline uint32_t entry(uint32_t kind, unsigned len, unsigned extra, unsigned value)
{
    return value << 16 | extra << 8 | kind << 4 | len;
}
static inline unsigned entry_len(uint32_t e) { return e & 0xf; }
static inline uint32_t entry_kind(uint32_t e) { return (e >> 4) & 7; }
static inline unsigned entry_extra(uint32_t e) { return (e >> 8) & 0x1f; }
static inline unsigned entry_value(uint32_t e) { return e >> 16; }
static_assert(LIT_ENOUGH <= 0xffff && DIST_ENOUGH <= 0xffff, "sub-table offsets fit 16 bits");

static uint32_t dyn_lit[LIT_ENOUGH];     // tables of the current dynamic block
static uint32_t dyn_dist[DIST_ENOUGH];
static uint32_t fix_lit[LIT_ENOUGH];     // tables of the fixed code, built once
static uint32_t fix_dist[DIST_ENOUGH];
static bool fixed_built = false;

// Builds the table of `count` code lengths with `tablebits` root bits.
// Symbols below `simple` are literals (below 256) or the end of block;
// the others take bases[s - simple] and extras[s - simple] (99: invalid).
// Returns 0 for a complete code; 1 for an incomplete one (its unowned
// codes are invalid entries), with *codes the number of symbols that have
// a code; 2 for over-subscribed lengths.
static int build_table(uint32_t *table, unsigned tablebits, const unsigned *lengths,
                       unsigned count, unsigned simple, const uint16_t *bases,
                       const uint8_t *extras, unsigned *codes)
{
    unsigned lcount[MAX_BITS + 1] = {};   // codes of each length
    for (unsigned s = 0; s < count; s++)
        lcount[lengths[s]]++;
    lcount[0] = 0;
    int left = 1;   // codes of the current length still free
    for (unsigned len = 1; len <= MAX_BITS; len++) {
        left = 2 * left - static_cast<int>(lcount[len]);
        if (left < 0)
            return 2;
    }
    unsigned offset[MAX_BITS + 2];   // where each length's symbols start in `sorted`
    offset[1] = 0;
    for (unsigned len = 1; len <= MAX_BITS; len++)
        offset[len + 1] = offset[len] + lcount[len];
    uint16_t sorted[NUM_LIT];   // symbols with a code, in canonical order
    for (unsigned s = 0; s < count; s++) {
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    const unsigned coded = offset[MAX_BITS];
    *codes = coded;

    const unsigned root = 1u << tablebits;
    for (unsigned i = 0; i < root; i++)
        table[i] = entry(K_INVALID, 0, 0, 0);
    unsigned longest = MAX_BITS;
    while (longest > 0 && lcount[longest] == 0)
        longest--;

    unsigned code = 0;          // the current code, first bit in bit 0
    unsigned next_sub = root;   // where the next sub-table goes
    unsigned prefix = root;     // root index of the current sub-table (root: none)
    unsigned sub_base = 0, sub_bits = 0;
    for (unsigned i = 0; i < coded; i++) {
        const unsigned s = sorted[i];
        const unsigned len = lengths[s];
        uint32_t leaf;
        if (s < simple)
            leaf = s < 256 ? entry(K_LITERAL, len, 0, s) : entry(K_END, len, 0, 0);
        else if (extras[s - simple] == 99)
            leaf = entry(K_INVALID, len, 0, 0);
        else
            leaf = entry(K_BASE, len, extras[s - simple], bases[s - simple]);
        if (len <= tablebits) {
            for (unsigned j = code; j < root; j += 1u << len)
                table[j] = leaf;
        } else {
            if ((code & (root - 1)) != prefix) {
                // A sub-table as wide as the codes of this prefix need:
                // widen while those of this length and the next would
                // leave room.
                prefix = code & (root - 1);
                sub_bits = len - tablebits;
                int room = (1 << sub_bits) - static_cast<int>(lcount[len]);
                while (room > 0 && tablebits + sub_bits < longest) {
                    sub_bits++;
                    room = 2 * room - static_cast<int>(lcount[tablebits + sub_bits]);
                }
                sub_base = next_sub;
                next_sub += 1u << sub_bits;
                table[prefix] = entry(K_LINK, tablebits, sub_bits, sub_base);
                for (unsigned j = 0; j < (1u << sub_bits); j++)
                    table[sub_base + j] = entry(K_INVALID, 0, 0, 0);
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
    return left == 0 ? 0 : 1;
}

// The entry for the next code (the bit buffer holds at least MAX_BITS bits).
static inline uint32_t lookup(const uint32_t *table, unsigned tablebits, uint64_t bits)
{
    uint32_t e = table[bits & ((1u << tablebits) - 1)];
    if (entry_kind(e) == K_LINK)
        e = table[entry_value(e) + ((bits >> tablebits) & ((1u << entry_extra(e)) - 1))];
    return e;
}

// ---- decoding ----

// The state of one stream.
struct Stream64 {
    MemberBits in;      // the bit input
    uint32_t pos;       // next byte of hist to write, from HISTORY on
    uint32_t start;     // hist position of the stream's first byte (0 once it moved out)
};

// Passes the output gathered after the history on, a window at a time, and
// moves the last HISTORY bytes to the front.  False when the member went
// past its declared size.
static bool pass_on(Stream64 &s)
{
    bits_sync(s.in);   // the flush can call the caller's progress callback
    for (uint32_t at = HISTORY; at < s.pos;) {
        uint32_t n = s.pos - at < WSIZE ? s.pos - at : WSIZE;
        output_window(hist + at, n);
        if (output_overflow)
            return false;
        at += n;
    }
    const uint32_t shift = s.pos - HISTORY;   // bytes moved out
    memmove(hist, hist + shift, HISTORY);
    s.start = s.start > shift ? s.start - shift : 0;
    s.pos = HISTORY;
    return true;
}

// Copies a match of len bytes from dist back (dist within the stream's
// output), 8 bytes at a time where the two do not overlap within 8 bytes.
static inline void copy_match(uint8_t *out, unsigned dist, unsigned len)
{
    const uint8_t *src = out - dist;
    if (dist >= COPY_SLACK) {
        uint8_t *end = out + len;
        do {
            memcpy(out, src, 8);
            out += 8;
            src += 8;
        } while (out < end);
    } else if (dist == 1) {
        memset(out, *src, len);
    } else {
        for (unsigned i = 0; i < len; i++)
            out[i] = src[i];
    }
}

// Decodes literals and matches until the end-of-block code: 0, or 1.
static int codes(Stream64 &s, const uint32_t *lt, const uint32_t *dt)
{
    MemberBits &b = s.in;
    uint8_t *const base = hist;
    uint32_t pos = s.pos;
    for (;;) {
        if (pos >= HISTORY + OUT_ROOM) {
            s.pos = pos;
            if (!pass_on(s))
                return 1;
            pos = s.pos;
        }
        if (b.count < 48)   // a length code with its 16 extra bits
            bits_refill(b);
        uint32_t e = lookup(lt, LIT_BITS, b.bits);
        uint32_t kind = entry_kind(e);
        if (kind == K_LITERAL) {
            bits_take(b, entry_len(e));
            base[pos++] = static_cast<uint8_t>(entry_value(e));
            // A second literal: the bits of a code are still held (48 less
            // one code of at most 15).
            e = lookup(lt, LIT_BITS, b.bits);
            if (entry_kind(e) == K_LITERAL) {
                bits_take(b, entry_len(e));
                base[pos++] = static_cast<uint8_t>(entry_value(e));
            }
            if (bits_past_end(b))
                return 1;
            continue;
        }
        if (kind != K_BASE) {
            if (kind != K_END || entry_len(e) == 0)
                return 1;
            bits_take(b, entry_len(e));
            if (bits_past_end(b))
                return 1;
            s.pos = pos;
            return 0;
        }
        bits_take(b, entry_len(e));
        unsigned len = entry_value(e) + bits_take(b, entry_extra(e));
        if (b.count < 32)   // a distance code with its 14 extra bits
            bits_refill(b);
        if (dt == nullptr)
            return 1;
        e = lookup(dt, DIST_BITS, b.bits);
        if (entry_kind(e) != K_BASE)
            return 1;
        bits_take(b, entry_len(e));
        unsigned dist = entry_value(e) + bits_take(b, entry_extra(e));
        if (bits_past_end(b) || dist > pos - s.start)
            return 1;
        copy_match(base + pos, dist, len);
        pos += len;
    }
}

// A stored block: LEN, its complement NLEN, then LEN bytes, from a byte
// boundary.  The whole bytes held in the bit buffer come first, then runs
// of the bytes at hand, then single bytes from ReadByte.
static int stored(Stream64 &s)
{
    MemberBits &b = s.in;
    bits_take(b, b.count & 7);
    if (b.count < 32)
        bits_refill(b);
    unsigned len = bits_take(b, 16);
    unsigned nlen = bits_take(b, 16);
    if (len != (~nlen & 0xffff) || bits_past_end(b))
        return 1;
    while (len > 0) {
        if (s.pos >= HISTORY + OUT_ROOM && !pass_on(s))
            return 1;
        uint32_t room = HISTORY + OUT_ROOM - s.pos;   // before the next pass
        if (b.count >= 8) {
            if (b.count - 8 < b.phantom)
                return 1;
            hist[s.pos++] = static_cast<uint8_t>(bits_take(b, 8));
            len--;
            continue;
        }
        // The bit buffer is empty: bytes at hand go straight across, and
        // what it held beyond its count is no longer the next input.
        bits_sync(b);
        b.bits = 0;
        b.count = 0;
        const uint8_t *at;
        uint32_t run = input_at_hand(&at);
        if (run > 0) {
            if (run > len)
                run = len;
            if (run > room)
                run = room;
            memcpy(hist + s.pos, at, run);
            bytebuf = at[run - 1];
            input_take(run);
            s.pos += run;
            len -= run;
        } else if (ReadByte(&bytebuf) == 8) {
            hist[s.pos++] = static_cast<uint8_t>(bytebuf);
            len--;
        } else {
            return 1;   // the data ended inside the block
        }
    }
    return 0;
}

// The fixed code (RFC 1951 section 3.2.6), with Deflate64's meaning of
// length 285 and distance codes 30 and 31 (which the fixed code has).
static void build_fixed(void)
{
    unsigned lengths[NUM_LIT];
    for (unsigned s = 0; s < NUM_LIT; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    unsigned dlengths[NUM_DIST];
    for (unsigned s = 0; s < NUM_DIST; s++)
        dlengths[s] = 5;
    unsigned coded;
    build_table(fix_lit, LIT_BITS, lengths, NUM_LIT, 257, length_base, length_extra, &coded);
    build_table(fix_dist, DIST_BITS, dlengths, NUM_DIST, 0, distance_base, distance_extra,
                &coded);
    fixed_built = true;
}

// A dynamic block: counts, the code-length code, the run-length coded
// lengths of both codes (runs may cross from one into the other), then the
// data.
static int dynamic(Stream64 &s)
{
    MemberBits &b = s.in;
    if (b.count < 14)
        bits_refill(b);
    unsigned nl = 257 + bits_take(b, 5);   // literal/length codes
    unsigned nd = 1 + bits_take(b, 5);     // distance codes: up to 32
    unsigned nb = 4 + bits_take(b, 4);     // code-length codes
    if (nl > MAX_LIT_CODES)
        return 1;
    unsigned ll[MAX_LIT_CODES + NUM_DIST];   // code lengths
    for (unsigned j = 0; j < 19; j++)
        ll[j] = 0;
    for (unsigned j = 0; j < nb; j++) {
        if (b.count < 3)
            bits_refill(b);
        ll[code_length_order[j]] = bits_take(b, 3);
    }
    if (bits_past_end(b))
        return 1;
    uint32_t cl[1u << 7];   // the code-length table: codes of at most 7 bits, one level
    unsigned coded;
    int r = build_table(cl, 7, ll, 19, 19, nullptr, nullptr, &coded);
    if (r == 2)
        return 2;
    if (r != 0)
        return 1;   // incomplete or empty

    const unsigned n = nl + nd;   // lengths to read
    unsigned i = 0;
    unsigned previous = 0;        // the last length read
    while (i < n) {
        if (b.count < 14)   // a 7-bit code and 7 extra bits
            bits_refill(b);
        uint32_t e = cl[b.bits & 0x7f];
        bits_take(b, entry_len(e));
        unsigned symbol = entry_value(e);
        unsigned run, value;
        if (symbol < 16) {
            run = 1;
            value = previous = symbol;
        } else if (symbol == 16) {   // first of all, it repeats length 0, as inflate's does
            run = 3 + bits_take(b, 2);
            value = previous;
        } else if (symbol == 17) {
            run = 3 + bits_take(b, 3);
            value = previous = 0;
        } else {
            run = 11 + bits_take(b, 7);
            value = previous = 0;
        }
        if (i + run > n || bits_past_end(b))
            return 1;
        while (run-- > 0)
            ll[i++] = value;
    }
    if (ll[256] == 0)
        return 1;   // no end-of-block code

    r = build_table(dyn_lit, LIT_BITS, ll, nl, 257, length_base, length_extra, &coded);
    if (r != 0)
        return r;   // an incomplete literal/length code is invalid
    r = build_table(dyn_dist, DIST_BITS, ll + nl, nd, 0, distance_base, distance_extra, &coded);
    if (r == 2)
        return 2;
    // An incomplete distance code is accepted as a single code of one bit,
    // or no code at all (a block of literals only).
    if (r == 1 && coded > 0) {
        unsigned single = 0;   // the length of a single code
        for (unsigned j = 0; j < nd; j++)
            single += ll[nl + j];
        if (coded > 1 || single != 1)
            return 1;
    }
    return codes(s, dyn_lit, coded == 0 ? nullptr : dyn_dist);
}

unsigned inflate64_bytes_beyond = 0;

int inflate64(void)
{
    inflate64_bytes_beyond = 0;
    if (hist == nullptr) {
        hist = static_cast<uint8_t *>(malloc(HIST_SIZE));
        if (hist == nullptr)
            return INFLATE_NO_MEMORY;
    }
    if (!fixed_built)
        build_fixed();
    Stream64 s;
    s.pos = HISTORY;
    s.start = HISTORY;
    int last = 0;
    do {
        MemberBits &b = s.in;
        if (b.count < 3)
            bits_refill(b);
        last = static_cast<int>(bits_take(b, 1));
        unsigned type = bits_take(b, 2);
        if (bits_past_end(b)) {
            bits_sync(b);
            return INFLATE_INVALID;
        }
        int r;
        switch (type) {
        case 0:
            r = stored(s);
            break;
        case 1:
            r = codes(s, fix_lit, fix_dist);
            break;
        case 2:
            r = dynamic(s);
            break;
        default:
            r = INFLATE_BAD_BLOCK;
            break;
        }
        if (r != 0) {
            bits_sync(s.in);
            return r;
        }
    } while (!last);
    bool whole = pass_on(s);
    bits_sync(s.in);
    const MemberBits &b = s.in;
    inflate64_bytes_beyond = b.count > b.phantom ? (b.count - b.phantom) / 8 : 0;
    return whole ? INFLATE_OK : INFLATE_INVALID;
}
