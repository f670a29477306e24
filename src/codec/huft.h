// huft.h -- multi-level lookup tables for the prefix codes of inflate and
// explode, built from code lengths.
#ifndef KT_CODEC_HUFT_H
#define KT_CODEC_HUFT_H

#include <cstdint>
#include "ktunzip.h"

constexpr unsigned BMAX = 16;   // longest code length
constexpr unsigned N_MAX = 288; // most symbols of one code

// Results of huft_build (and huft_reserve).
constexpr int HUFT_COMPLETE = 0;        // complete, or all lengths 0, or a single 1-bit code
constexpr int HUFT_INCOMPLETE = 1;      // incomplete: tables built
constexpr int HUFT_OVERSUBSCRIBED = 2;  // over-subscribed: nothing built
constexpr int HUFT_NO_MEMORY = 3;       // out of memory: nothing left

extern "C" {

// One table entry.  e: 16 literal (v.n the symbol), 15 end of block, 17 to 32
// a link to a sub-table of e - 16 index bits (v.t), 99 an invalid code, any
// other value the extra bits of a non-simple symbol whose base is v.n.
// b: the bits this entry accounts for at its level.
typedef struct HuftEntry {
    uint8_t e;
    uint8_t b;
    union {
        uint16_t n;              // symbol or base value of a leaf
        struct HuftEntry *t;     // first entry of the sub-table of a link
    } v;
} HuftEntry;

KT_EXPORT extern uint32_t hufts;              // entries allocated since the decoder reset it
KT_EXPORT extern const uint16_t mask_bits[17]; // mask_bits[i] = 2^i - 1

// Builds the tables of a canonical code; results below.
KT_EXPORT int huft_build(const unsigned *lengths, unsigned count, unsigned simple_count,
                         const uint16_t *bases, const uint16_t *extras, HuftEntry **root,
                         int *lookup_bits);
// Frees every table of the build whose root is given; NULL frees nothing.  0.
KT_EXPORT int huft_free(HuftEntry *root);

}  // extern "C"

// huft_build without filling the tables: the same allocations (and hufts,
// results, lookup bits and *root), but the entries are left unset, for a
// decoder that decodes through tables of its own and only needs the build's
// outcome.  *reach receives the bits that a lookup of reach_symbol's code
// asks for (unchanged when that symbol has no code).  Free *root with
// huft_free, as after huft_build.
int huft_reserve(const unsigned *lengths, unsigned count, HuftEntry **root, int *lookup_bits,
                 unsigned reach_symbol, unsigned *reach);

// huft_reserve without the allocations: hufts, the result (0, 1 or 2), the
// lookup bits and *reach as huft_reserve leaves them, no table made.  A
// decoder that only needs the outcome tries one allocation of the counted
// entries to find out whether the tables could have been made.
int huft_count(const unsigned *lengths, unsigned count, int *lookup_bits, unsigned reach_symbol,
               unsigned *reach);

// A decoder that keeps the tables of a build beyond its call (inflate's
// fixed-block tables) takes them out of the list of live tables, which
// huft_release_abandoned frees: the tables that a call abandoned in the
// middle of a member left behind.  Every entry point and memextract start
// with it.
void huft_keep(HuftEntry *root);
void huft_release_abandoned(void);

#endif
