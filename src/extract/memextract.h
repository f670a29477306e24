// memextract.h -- expansion of a stored or deflated block held in memory
// (memextract, declared in ktunzip.h).
#ifndef KT_EXTRACT_MEMEXTRACT_H
#define KT_EXTRACT_MEMEXTRACT_H

#include "ktunzip.h"

constexpr unsigned MEMBLOCK_HEAD = 6;  // method (2 bytes) and CRC-32 (4 bytes)

#endif
