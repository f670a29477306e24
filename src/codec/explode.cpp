// explode.cpp -- the decoder of imploded data (storage method 6).
//
// Format notes.  An imploded member starts with two or three tree
// descriptions, read byte by byte: the literal tree (256 symbols, only when
// general-purpose flag bit 2 is set), the length tree (64) and the distance
// tree (64).  A description is a count byte (number of entries - 1) and then
// one byte per entry: low nibble code length - 1, high nibble how many
// consecutive symbols get it - 1.  The lengths must cover the tree's symbols
// exactly, so every symbol has a code of 1 to 16 bits.
//
// The bit stream follows at the next byte, least significant bit first.
// Each token starts with one flag bit: 1 a literal (a code of the literal
// tree, or 8 plain bits without one), 0 a match: 7 plain low distance bits
// (6 with the 4 KiB dictionary of flag bit 1 clear), a distance code giving
// the high part, a length code, and for length code 63 eight more plain bits.
// The encoder writes its codes complemented, so every table index is taken
// from the complement of the input bits.
//
// Decoding ends when ucsize bytes have been produced; the stream has no end
// code.  A read past the end leaves bytebuf as it was and the bit buffer is
// refilled with that byte, so a valid member whose last code is shorter than
// the lookup bits still decodes.  The count of compressed bytes read is
// judged at the end (result 5 when it differs from csize).  A member whose
// tokens have actually used bits from beyond its end is truncated or
// damaged: going on would only turn its last byte, repeated, into up to
// ucsize bytes of garbage (a 100-byte member claiming 800 MB), so decoding
// stops there as invalid data.  Output beyond the member's declared size
// stops it the same way (output_overflow, set by the sink).

#include "codec/explode.h"

#include <cstring>

#include "codec/inflate.h"
#include "directory/headers.h"
#include "io/input.h"
#include "io/output.h"

extern "C" {

// Base values of the length and distance codes, indexed by the code.  The
// extras list is shared by both trees; only length code 63 has a non-zero
// entry (8 more plain length bits); in the distance tree it is not used.
// clang-format off
constexpr uint16_t cplen2[64] = {  // 2 + i
    2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
    34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65,
};
constexpr uint16_t cplen3[64] = {  // 3 + i
    3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
    35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
    51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66,
};
constexpr uint16_t extra[64] = {  // 8 for code 63
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8,
};
constexpr uint16_t cpdist4[64] = {  // 1 + 64 i
    1, 65, 129, 193, 257, 321, 385, 449, 513, 577,
    641, 705, 769, 833, 897, 961, 1025, 1089, 1153, 1217,
    1281, 1345, 1409, 1473, 1537, 1601, 1665, 1729, 1793, 1857,
    1921, 1985, 2049, 2113, 2177, 2241, 2305, 2369, 2433, 2497,
    2561, 2625, 2689, 2753, 2817, 2881, 2945, 3009, 3073, 3137,
    3201, 3265, 3329, 3393, 3457, 3521, 3585, 3649, 3713, 3777,
    3841, 3905, 3969, 4033,
};
constexpr uint16_t cpdist8[64] = {  // 1 + 128 i
    1, 129, 257, 385, 513, 641, 769, 897, 1025, 1153,
    1281, 1409, 1537, 1665, 1793, 1921, 2049, 2177, 2305, 2433,
    2561, 2689, 2817, 2945, 3073, 3201, 3329, 3457, 3585, 3713,
    3841, 3969, 4097, 4225, 4353, 4481, 4609, 4737, 4865, 4993,
    5121, 5249, 5377, 5505, 5633, 5761, 5889, 6017, 6145, 6273,
    6401, 6529, 6657, 6785, 6913, 7041, 7169, 7297, 7425, 7553,
    7681, 7809, 7937, 8065,
};
// clang-format on

}  // extern "C"

// Each table follows its formula, entry by entry.
static constexpr bool table_is(const uint16_t *table, unsigned base, unsigned step)
{
    for (unsigned i = 0; i < 64; i++)
        if (table[i] != base + step * i)
            return false;
    return true;
}
static constexpr bool extras_are_length_code_63_only()
{
    for (unsigned i = 0; i < 64; i++)
        if (extra[i] != (i == 63 ? 8 : 0))
            return false;
    return true;
}
static_assert(table_is(cplen2, 2, 1) && table_is(cplen3, 3, 1), "length bases");
static_assert(table_is(cpdist4, 1, 64) && table_is(cpdist8, 1, 128), "distance bases");
static_assert(extras_are_length_code_63_only(), "extras");

static_assert(WSIZE == 32768, "the window arithmetic below assumes a 32 KiB window");

// Wanted lookup bits of the three trees.  Large members get a wider
// distance root table: more of their distance codes are long.
static constexpr int LITERAL_LOOKUP_BITS = 9;
static constexpr int LENGTH_LOOKUP_BITS = 7;
static constexpr int DISTANCE_LOOKUP_BITS = 7;
static constexpr int DISTANCE_LOOKUP_BITS_LARGE = 8;
static constexpr int LARGE_MEMBER_CSIZE = 200000;  // bytes; above it the wide table

// The decoders' bit buffer, local to one call of a decoding routine:
// `bits` holds the next input bits with the first one in bit 0, `count` how
// many of them are valid, `phantom` how many of the bits fetched so far did
// not come from the member (the refills past its end); as the end is final,
// those are the top bits of the buffer, and a token has used one of them
// as soon as count falls below phantom.  A field or lookup never needs more than 16 bits,
// so with at most 15 bits held a refill byte always fits into 32 bits.
//
// need() fetches bytes only while fewer bits are held than the next field
// or lookup needs.  Past the end of the member ReadByte delivers nothing and
// bytebuf keeps the last byte; such a refill is counted in `phantom`.  A
// token that uses phantom bits ends the member at the next token, so csize
// falls at most a few bytes below 0.
static inline void need(uint32_t &bits, unsigned &count, unsigned &phantom, unsigned n)
{
    while (count < n) {
        if (!ReadByte(&bytebuf))
            phantom += 8;
        bits |= uint32_t(bytebuf) << count;
        count += 8;
    }
}

static inline void drop(uint32_t &bits, unsigned &count, unsigned n)
{
    bits >>= n;
    count -= n;
}

// One code of a tree: the root entry indexed by the complement of the next
// `root_bits` bits, then one sub-table per further level.  Stores the leaf
// in *leaf and returns 0, or returns 1 at an invalid entry.
static inline int decode(uint32_t &bits, unsigned &count, unsigned &phantom, const HuftEntry *table,
                         unsigned root_bits, const HuftEntry **leaf)
{
    need(bits, count, phantom, root_bits);
    const HuftEntry *t = table + (~bits & mask_bits[root_bits]);
    unsigned e = t->e;
    while (e > 16) {
        if (e == 99)
            return 1;
        drop(bits, count, t->b);
        e -= 16;
        need(bits, count, phantom, e);
        t = t->v.t + (~bits & mask_bits[e]);
        e = t->e;
    }
    drop(bits, count, t->b);
    *leaf = t;
    return 0;
}

// The loop shared by the four decoding routines.  literal_tree and
// low_bits are constants at each call, so each routine gets a loop of its
// own without tests of the variant per code.
//
// The window position w runs over the 32 KiB of area; s counts the bytes
// still to produce; first_pass stays set until w first wraps and means that
// the positions from w on hold nothing of this member yet: a match that
// reaches there (before the member's first byte) produces zeros, whatever
// an earlier member left in the window.
static inline __attribute__((always_inline)) int
explode_codes(const HuftEntry *literal_table, const HuftEntry *length_table,
              const HuftEntry *distance_table, int literal_bits, int length_bits, int distance_bits,
              bool literal_tree, unsigned low_bits)
{
    uint32_t bits = 0;       // bit buffer, next bit in bit 0
    unsigned count = 0;      // valid bits in it
    unsigned phantom = 0;    // bits fetched from beyond the member's end
    unsigned w = 0;          // next window position
    uint64_t full = member_ucsize();  // the member's uncompressed size
    int64_t s = (int64_t)(full > INT64_MAX ? INT64_MAX : full);  // bytes still to produce;
                                                                 // may end below 0
    bool first_pass = true;  // the window has not wrapped in this member
    const HuftEntry *t;      // leaf of the last code decoded

    while (s > 0) {
        if (count < phantom)
            return EXPLODE_INVALID;  // the last token ran past the data
        need(bits, count, phantom, 1);
        bool is_literal = bits & 1;
        drop(bits, count, 1);
        if (is_literal) {
            s--;
            if (literal_tree) {
                if (decode(bits, count, phantom, literal_table, unsigned(literal_bits), &t))
                    return EXPLODE_INVALID;
                area[w++] = uint8_t(t->v.n);
            } else {
                need(bits, count, phantom, 8);
                area[w++] = uint8_t(bits);
                drop(bits, count, 8);
            }
            if (w == WSIZE) {
                flush(w);
                if (output_overflow)
                    return EXPLODE_INVALID;
                w = 0;
                first_pass = false;
            }
            continue;
        }

        need(bits, count, phantom, low_bits);
        unsigned distance = bits & mask_bits[low_bits];
        drop(bits, count, low_bits);
        if (decode(bits, count, phantom, distance_table, unsigned(distance_bits), &t))
            return EXPLODE_INVALID;
        distance += t->v.n;
        unsigned from = w - distance;  // source position, reduced per chunk

        if (decode(bits, count, phantom, length_table, unsigned(length_bits), &t))
            return EXPLODE_INVALID;
        unsigned n = t->v.n;  // match bytes still to copy
        if (t->e) {
            need(bits, count, phantom, 8);
            n += bits & 0xff;
            drop(bits, count, 8);
        }
        s -= int(n);  // the whole match is copied, even past ucsize

        // Chunks end at the window's end on either side, so no index leaves it.
        do {
            from &= WSIZE - 1;
            unsigned chunk = WSIZE - (from > w ? from : w);
            if (chunk > n)
                chunk = n;
            n -= chunk;
            if (first_pass && w <= from) {
                memset(area + w, 0, chunk);
                w += chunk;
                from += chunk;
            } else if (w - from >= chunk) {
                memmove(area + w, area + from, chunk);
                w += chunk;
                from += chunk;
            } else {
                // The source overlaps its own output: repeat the pattern.
                do {
                    area[w++] = area[from++];
                } while (--chunk);
            }
            if (w == WSIZE) {
                flush(w);
                if (output_overflow)
                    return EXPLODE_INVALID;
                w = 0;
                first_pass = false;
            }
        } while (n);
    }

    flush(w);
    return csize_left() != 0 ? EXPLODE_LEFT_OVER : EXPLODE_OK;
}

extern "C" {

int explode_lit8(HuftEntry *literal_table, HuftEntry *length_table, HuftEntry *distance_table,
                 int literal_bits, int length_bits, int distance_bits)
{
    return explode_codes(literal_table, length_table, distance_table, literal_bits, length_bits,
                         distance_bits, true, 7);
}

int explode_lit4(HuftEntry *literal_table, HuftEntry *length_table, HuftEntry *distance_table,
                 int literal_bits, int length_bits, int distance_bits)
{
    return explode_codes(literal_table, length_table, distance_table, literal_bits, length_bits,
                         distance_bits, true, 6);
}

int explode_nolit8(HuftEntry *length_table, HuftEntry *distance_table, int length_bits,
                   int distance_bits)
{
    return explode_codes(nullptr, length_table, distance_table, 0, length_bits, distance_bits,
                         false, 7);
}

int explode_nolit4(HuftEntry *length_table, HuftEntry *distance_table, int length_bits,
                   int distance_bits)
{
    return explode_codes(nullptr, length_table, distance_table, 0, length_bits, distance_bits,
                         false, 6);
}

// A description whose entries would pass `count` fails at that entry; the
// rest of the description is left unread.
int get_tree(unsigned *lengths, unsigned count)
{
    ReadByte(&bytebuf);
    unsigned entries = (bytebuf & 0xff) + 1u;  // description bytes that follow
    unsigned filled = 0;                       // symbols given a length so far
    do {
        ReadByte(&bytebuf);
        unsigned repeat = ((bytebuf & 0xff) >> 4) + 1u;
        unsigned length = (bytebuf & 0x0f) + 1u;
        if (filled + repeat > count)
            return EXPLODE_BAD_TREE;
        do {
            lengths[filled++] = length;
        } while (--repeat);
    } while (--entries);
    return filled == count ? EXPLODE_OK : EXPLODE_BAD_TREE;
}

}  // extern "C"

// Reads one tree description and builds its tables into *root.  Only a
// complete code is accepted: an incomplete one is freed and fails as
// invalid (build result and EXPLODE_INVALID are both 1).  On any failure *root is left empty.
static int read_tree(unsigned *lengths, unsigned count, unsigned simple_count,
                     const uint16_t *bases, HuftEntry **root, int *lookup_bits)
{
    int r = get_tree(lengths, count);
    if (r != 0)
        return r;
    r = huft_build(lengths, count, simple_count, bases, bases ? extra : nullptr, root, lookup_bits);
    if (r == HUFT_INCOMPLETE)
        huft_free(*root);
    if (r != 0)
        *root = nullptr;
    return r;
}

extern "C" int explode(void)
{
    unsigned lengths[256];  // code lengths of the tree being read, reused for all three
    HuftEntry *literal_table = nullptr;
    HuftEntry *length_table = nullptr;
    HuftEntry *distance_table = nullptr;
    int literal_bits = LITERAL_LOOKUP_BITS;
    int length_bits = LENGTH_LOOKUP_BITS;
    // Nothing of the member has been read yet, so csize is its whole size.
    int distance_bits =
        csize > LARGE_MEMBER_CSIZE ? DISTANCE_LOOKUP_BITS_LARGE : DISTANCE_LOOKUP_BITS;
    bool literal_tree = (lrec.general_flags & FLAG_IMPLODE_LITTREE) != 0;
    bool large_dictionary = (lrec.general_flags & FLAG_IMPLODE_8K) != 0;

    hufts = 0;
    int r = 0;
    if (literal_tree)
        r = read_tree(lengths, 256, 256, nullptr, &literal_table, &literal_bits);
    if (r == 0)
        r = read_tree(lengths, 64, 0, literal_tree ? cplen3 : cplen2, &length_table, &length_bits);
    if (r == 0)
        r = read_tree(lengths, 64, 0, large_dictionary ? cpdist8 : cpdist4, &distance_table,
                      &distance_bits);
    if (r == 0) {
        if (literal_tree && large_dictionary)
            r = explode_lit8(literal_table, length_table, distance_table, literal_bits, length_bits,
                             distance_bits);
        else if (literal_tree)
            r = explode_lit4(literal_table, length_table, distance_table, literal_bits, length_bits,
                             distance_bits);
        else if (large_dictionary)
            r = explode_nolit8(length_table, distance_table, length_bits, distance_bits);
        else
            r = explode_nolit4(length_table, distance_table, length_bits, distance_bits);
    }
    huft_free(distance_table);
    huft_free(length_table);
    huft_free(literal_table);
    return r;
}
