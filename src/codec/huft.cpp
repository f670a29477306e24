// huft.cpp -- multi-level lookup tables for canonical prefix codes, built
// from the code length of each symbol, shared by inflate and explode.
//
// Table layout: a table of j index bits has 2^j entries and is indexed by
// the next j input bits, the first input bit in the least significant index
// bit.  Each table is one allocation of 2^j + 1 entries; the first is a chain
// entry whose v.t points at the next table of the same build (its first real
// entry), so all tables of a build form one list in allocation order that
// starts at the root, and freeing the root frees them all.  The address
// handed out for a table is that of its second entry.  In front of the
// chain entry, outside the count of hufts, two more entries link the
// allocation into the list of live tables (see below).
//
// Codes are canonical: shorter codes come first, and codes of one length
// are consecutive in increasing symbol order.  Codes longer than a level's
// index bits continue in a sub-table reached through a link entry; entries
// of codes shorter than a table's width are replicated so that a lookup
// needs no comparison.  Codes that no symbol owns become invalid entries
// (e 99), so a decoder meets them as bad data instead of indexing nothing.

#include "codec/huft.h"

#include <cassert>
#include <cstdlib>

uint32_t hufts = 0;  // table entries allocated since the decoder reset it, chain entries included

// ---- live tables ----
// A decoder frees its tables on every way out, but a call abandoned in the
// middle of a member (a caller's callback that threw or jumped out of a
// flush) leaves the tables of that member behind, with no pointer to them
// but this list: every allocation of a table, from its allocation until it
// is freed, unless the decoder keeps it for good (huft_keep).  Entry 0 of
// an allocation points at the next one in the list, entry 1 at the one
// before; an allocation out of the list points at itself.
static HuftEntry *live = nullptr;  // first allocation in the list

static void link_live(HuftEntry *block)
{
    block[0].v.t = live;
    block[1].v.t = nullptr;
    if (live)
        live[1].v.t = block;
    live = block;
}

static void unlink_live(HuftEntry *block)
{
    if (block[0].v.t == block)
        return;  // kept, not in the list
    HuftEntry *next = block[0].v.t, *before = block[1].v.t;
    if (before)
        before[0].v.t = next;
    else
        live = next;
    if (next)
        next[1].v.t = before;
    block[0].v.t = block[1].v.t = block;
}

// The allocation of the table handed out at t.
static HuftEntry *block_of(HuftEntry *t)
{
    return t - 3;
}

void huft_keep(HuftEntry *root)
{
    for (HuftEntry *t = root; t != nullptr; t = t[-1].v.t)
        unlink_live(block_of(t));
}

void huft_release_abandoned(void)
{
    while (live) {
        HuftEntry *block = live;
        unlink_live(block);
        free(block);
    }
}

// clang-format off
const uint16_t mask_bits[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
    0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};
// clang-format on

// Results: 0 a complete code, or every length 0 (no table, *root NULL,
// *lookup_bits 0), or an incomplete code whose longest code has 1 bit; 1 an
// incomplete code with longer codes (tables built, the caller frees them);
// 2 over-subscribed lengths (nothing allocated, *root untouched, the lookup
// bits already clamped); 3 out of memory (every table of this build freed).
// The caller guarantees 1 to 288 symbols with lengths of at most 16.
//
// With `fill` false the tables are allocated, chained and counted as
// always, but nothing is stored into them; for the symbol `reach_symbol`
// *reach receives the bits a lookup of its code asks for (the levels above
// its table and that table's index bits).  With `allocate` false as well
// they are only counted: *root is NULL and the result never 3.
static int build(const unsigned *lengths, unsigned count, unsigned simple_count,
                 const uint16_t *bases, const uint16_t *extras, HuftEntry **root,
                 int *lookup_bits, bool fill, uint32_t *entries, unsigned reach_symbol,
                 unsigned *reach, bool allocate = true)
{
    unsigned c[BMAX + 1] = {};   // symbols of each code length
    unsigned x[BMAX + 1];        // running offset of each length in v
    unsigned v[N_MAX];           // symbols of non-zero length, ordered by length
    HuftEntry *u[BMAX];          // the table of each level
    unsigned prefix[BMAX + 1];   // the code prefix (low w bits of i) of each level
    unsigned widths[BMAX];       // the index bits of each level's table

    assert(count >= 1 && count <= N_MAX);
    for (unsigned s = 0; s < count; s++) {
        assert(lengths[s] <= BMAX);
        c[lengths[s]]++;
    }
    if (c[0] == count) {         // no codes at all: no table
        *root = nullptr;
        *lookup_bits = 0;
        return 0;
    }

    // Shortest and longest code length; the root's index bits lie between.
    unsigned shortest = 1;
    while (c[shortest] == 0)
        shortest++;
    unsigned longest = BMAX;
    while (c[longest] == 0)
        longest--;
    unsigned l = static_cast<unsigned>(*lookup_bits);   // root index bits
    if (l < shortest)
        l = shortest;
    if (l > longest)
        l = longest;
    *lookup_bits = static_cast<int>(l);

    // Kraft check: y counts the codes still free at the current length.  The
    // codes of the longest length that nobody owns are counted in, so that
    // the generation below fills them with invalid entries.
    int y = 1 << shortest;
    for (unsigned k = shortest; k < longest; k++) {
        y -= static_cast<int>(c[k]);
        if (y < 0)
            return 2;
        y <<= 1;
    }
    y -= static_cast<int>(c[longest]);
    if (y < 0)
        return 2;
    c[longest] += static_cast<unsigned>(y);

    x[1] = 0;
    for (unsigned k = 1; k < longest; k++)
        x[k + 1] = x[k] + c[k];
    unsigned n = 0;              // symbols that have a code
    for (unsigned s = 0; s < count; s++) {
        if (lengths[s] != 0) {
            v[x[lengths[s]]++] = s;
            n++;
        }
    }

    // Generate the codes in canonical order, i bit-reversed so that it
    // indexes the tables directly, and open a table whenever a code leaves
    // the bits the current levels resolve.
    unsigned i = 0;              // the current code, first bit in bit 0
    int h = -1;                  // current level; -1: no table yet
    int w = -static_cast<int>(l);  // code bits resolved by the levels above the current table
    HuftEntry *q = nullptr;      // the current table
    unsigned z = 0;              // its entries
    HuftEntry **chain = root;    // where the next table's address goes
    unsigned placed = 0;         // symbols of v already in a table
    HuftEntry r = {};            // the entry being built

    for (unsigned k = shortest; k <= longest; k++) {
        for (unsigned a = c[k]; a > 0; a--) {   // a: codes of length k left, this one included
            while (static_cast<int>(k) > w + static_cast<int>(l)) {
                h++;
                w += static_cast<int>(l);
                // Width: k - w bits, widened while the codes of the next
                // lengths would fill the wider table's room.  A table is
                // never wider than the limit: a code more than l bits past
                // w passes through a table of l bits to a deeper one, since
                // the links and the back-up step count l bits per level.
                unsigned limit = longest - static_cast<unsigned>(w);
                if (limit > l)
                    limit = l;
                unsigned j = k - static_cast<unsigned>(w);
                if (j > limit)
                    j = limit;
                unsigned f = 1u << j;
                if (f > a && j < limit) {
                    f -= a;
                    while (++j < limit) {
                        f <<= 1;
                        if (f <= c[static_cast<unsigned>(w) + j])
                            break;
                        f -= c[static_cast<unsigned>(w) + j];
                    }
                }
                z = 1u << j;
                widths[h] = j;

                *entries += z + 1;
                prefix[h] = i;   // level 0 opens at the first code, i 0
                if (!allocate) {
                    *root = nullptr;
                    continue;
                }
                q = static_cast<HuftEntry *>(malloc((z + 3) * sizeof(HuftEntry)));
                if (q == nullptr) {
                    if (h > 0)
                        huft_free(u[0]);
                    return 3;
                }
                link_live(q);
                q += 2;  // the chain entry
                *chain = q + 1;
                chain = &q[0].v.t;
                *chain = nullptr;
                q++;
                u[h] = q;

                if (fill && h > 0) {   // link it from the parent table
                    HuftEntry link;
                    link.e = static_cast<uint8_t>(16 + j);
                    link.b = static_cast<uint8_t>(l);
                    link.v.t = q;
                    u[h - 1][i >> (static_cast<unsigned>(w) - l)] = link;
                }
            }

            r.b = static_cast<uint8_t>(k - static_cast<unsigned>(w));
            if (!fill) {
                if (placed < n && v[placed] == reach_symbol)
                    *reach = static_cast<unsigned>(w) + widths[h];
                placed++;
            } else if (placed >= n) {
                r.e = 99;        // a code nobody owns; v stays as it was
            } else if (v[placed] < simple_count) {
                r.e = v[placed] < 256 ? 16 : 15;
                r.v.n = static_cast<uint16_t>(v[placed]);
                placed++;
            } else {
                r.e = static_cast<uint8_t>(extras[v[placed] - simple_count]);
                r.v.n = bases[v[placed] - simple_count];
                placed++;
            }

            if (fill) {
                unsigned step = 1u << (k - static_cast<unsigned>(w));
                for (unsigned idx = i >> static_cast<unsigned>(w); idx < z; idx += step)
                    q[idx] = r;
            }

            // Next code: bit-reversed increment of a k-bit number.
            unsigned bit = 1u << (k - 1);
            while (i & bit) {
                i ^= bit;
                bit >>= 1;
            }
            i ^= bit;

            // Back up over the tables this code has finished.
            while ((i & ((1u << static_cast<unsigned>(w)) - 1)) != prefix[h]) {
                h--;
                w -= static_cast<int>(l);
            }
        }
    }
    return (y != 0 && longest != 1) ? 1 : 0;
}

int huft_build(const unsigned *lengths, unsigned count, unsigned simple_count,
               const uint16_t *bases, const uint16_t *extras, HuftEntry **root,
               int *lookup_bits)
{
    return build(lengths, count, simple_count, bases, extras, root, lookup_bits, true, &hufts,
                 0, nullptr);
}

int huft_count(const unsigned *lengths, unsigned count, int *lookup_bits, unsigned reach_symbol,
               unsigned *reach)
{
    HuftEntry *none = nullptr;   // no table is made
    return build(lengths, count, count, nullptr, nullptr, &none, lookup_bits, false, &hufts,
                 reach_symbol, reach, false);
}

int huft_reserve(const unsigned *lengths, unsigned count, HuftEntry **root, int *lookup_bits,
                 unsigned reach_symbol, unsigned *reach)
{
    return build(lengths, count, count, nullptr, nullptr, root, lookup_bits, false, &hufts,
                 reach_symbol, reach);
}

// Walks the chain from root, reading each next-table pointer from the chain
// entry in front of a table before freeing the block that begins there.
int huft_free(HuftEntry *root)
{
    HuftEntry *t = root;
    while (t != nullptr) {
        HuftEntry *block = block_of(t);
        t = t[-1].v.t;
        unlink_live(block);
        free(block);
    }
    return 0;
}
