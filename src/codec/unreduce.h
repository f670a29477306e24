// unreduce.h -- the decoder of reduced data (storage methods 2 to 5).
#ifndef KT_CODEC_UNREDUCE_H
#define KT_CODEC_UNREDUCE_H

#include "ktunzip.h"

// Results of unreduce.  It allocates nothing, so it never runs out of
// memory; member unpacking reads its results as it reads the others'.
constexpr int UNREDUCE_OK = 0;       // the member's size was produced
constexpr int UNREDUCE_INVALID = 1;  // invalid or truncated data, or output past the bound

extern "C" {

// Decodes the current member (ucsize bytes, from ReadByte) into the window
// and flushes it; the compression factor, 1 to 4, is the local header's
// method less 1.  Returns one of the results above.  Compressed bytes left
// over after the member's size was produced are not looked at.
KT_EXPORT int unreduce(void);

}  // extern "C"

#endif
