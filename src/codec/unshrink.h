// unshrink.h -- the decoder of shrunk data (storage method 1).
#ifndef KT_CODEC_UNSHRINK_H
#define KT_CODEC_UNSHRINK_H

#include "ktunzip.h"

// Results of unshrink.
constexpr int UNSHRINK_OK = 0;         // the member's size was produced
constexpr int UNSHRINK_INVALID = 1;    // invalid or truncated data, or output past the bound
constexpr int UNSHRINK_NO_MEMORY = 3;  // the code table could not be allocated

extern "C" {

// Decodes the current member (ucsize bytes, from ReadByte) into the window
// and flushes it; returns one of the results above.  Compressed bytes left
// over after the member's size was produced are not looked at.
KT_EXPORT int unshrink(void);

}  // extern "C"

// Frees the code table of a member whose call was abandoned in a flush (a
// caller's callback that threw or jumped out).  Every entry point and
// memextract start with it.
void unshrink_release_abandoned(void);

#endif
