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

// 0 ok; 1 invalid code or incomplete tree; 2 over-subscribed tree; 3 no
// memory; 4 bad tree description; 5 produced, but compressed bytes left
// over or read past the end.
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
