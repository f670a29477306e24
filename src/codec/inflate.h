// inflate.h -- the decoder of deflated data (RFC 1951).
#ifndef KT_CODEC_INFLATE_H
#define KT_CODEC_INFLATE_H

#include <cstdint>
#include "codec/huft.h"

// Results of inflate and its block routines.
constexpr int INFLATE_OK = 0;
constexpr int INFLATE_INVALID = 1;    // invalid data, or data that ends early
constexpr int INFLATE_BAD_BLOCK = 2;  // block type 3, or over-subscribed code lengths
constexpr int INFLATE_NO_MEMORY = 3;  // the tables cannot be allocated

extern "C" {

KT_EXPORT extern uint32_t bb;        // bit buffer between blocks, next bit in bit 0
KT_EXPORT extern uint32_t bk;        // valid bits in bb
KT_EXPORT extern uint32_t wp;        // next window position, 0 to 32767
KT_EXPORT extern uint16_t bytebuf;   // where ReadByte delivers bytes to the decoders
KT_EXPORT extern int lbits;          // lookup bits of a dynamic literal/length table (9)
KT_EXPORT extern int dbits;          // lookup bits of a dynamic distance table (6)

// Results of all of them: the INFLATE_* values below.
KT_EXPORT int inflate(void);
KT_EXPORT int inflate_block(int *last);
KT_EXPORT int inflate_stored(void);
KT_EXPORT int inflate_fixed(void);
KT_EXPORT int inflate_dynamic(void);
KT_EXPORT int inflate_codes(HuftEntry *literal_table, HuftEntry *distance_table,
                            int literal_bits, int distance_bits);

}  // extern "C"

// Frees the fixed code's tables, kept from the first fixed block on (the
// library is unloaded); the next fixed block builds them again.
void inflate_release(void);

// 1 (the default): blocks are decoded by a fast loop where the input allows,
// the byte path finishing each block; 0: the byte path alone.  Everything a
// caller observes is the same either way; the tests compare the two.
extern int inflate_fast_path;

#endif
