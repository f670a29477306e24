// explode.h -- the decoder of imploded data (storage method 6).
#ifndef KT_CODEC_EXPLODE_H
#define KT_CODEC_EXPLODE_H

#include <cstdint>
#include "codec/huft.h"

extern "C" {

KT_EXPORT extern const uint16_t cplen2[64];   // lengths without a literal tree: 2 + i
KT_EXPORT extern const uint16_t cplen3[64];   // lengths with a literal tree: 3 + i
KT_EXPORT extern const uint16_t extra[64];    // 8 for code 63 (8 more length bits), else 0
KT_EXPORT extern const uint16_t cpdist4[64];  // distance high parts, 4 KiB: 1 + 64 i
KT_EXPORT extern const uint16_t cpdist8[64];  // distance high parts, 8 KiB: 1 + 128 i

}  // extern "C"

// Results of explode (the tree builder's results 1 to 3 pass through).
constexpr int EXPLODE_OK = 0;
constexpr int EXPLODE_INVALID = 1;         // invalid code, or an incomplete tree
constexpr int EXPLODE_OVERSUBSCRIBED = 2;  // a tree is over-subscribed
constexpr int EXPLODE_NO_MEMORY = 3;       // the tables cannot be allocated
constexpr int EXPLODE_BAD_TREE = 4;        // a tree description does not add up
constexpr int EXPLODE_LEFT_OVER = 5;       // all produced, but compressed bytes were left
                                           // over or read past the end (taken as success)
static_assert(EXPLODE_INVALID == HUFT_INCOMPLETE && EXPLODE_OVERSUBSCRIBED == HUFT_OVERSUBSCRIBED &&
                  EXPLODE_NO_MEMORY == HUFT_NO_MEMORY,
              "the tree builder's failures are explode's");

extern "C" {

KT_EXPORT int explode(void);
// Reads one tree description into lengths: 0, or 4 when the lengths do not
// add up to count.
KT_EXPORT int get_tree(unsigned *lengths, unsigned count);
KT_EXPORT int explode_lit8(HuftEntry *literal_table, HuftEntry *length_table,
                           HuftEntry *distance_table, int literal_bits, int length_bits,
                           int distance_bits);
KT_EXPORT int explode_lit4(HuftEntry *literal_table, HuftEntry *length_table,
                           HuftEntry *distance_table, int literal_bits, int length_bits,
                           int distance_bits);
KT_EXPORT int explode_nolit8(HuftEntry *length_table, HuftEntry *distance_table,
                             int length_bits, int distance_bits);
KT_EXPORT int explode_nolit4(HuftEntry *length_table, HuftEntry *distance_table,
                             int length_bits, int distance_bits);

}  // extern "C"

#endif
