// extract.h -- the batched walk over the central directory and the local
// headers that extracts or tests the selected entries.
#ifndef KT_EXTRACT_EXTRACT_H
#define KT_EXTRACT_EXTRACT_H

#include "ktunzip.h"

extern "C" {

KT_EXPORT extern const char *CentSigMsg;  // "%u": entries admitted into the batch
KT_EXPORT extern const char *EndSigMsg;

// Extracts or tests the entries of the archive positioned at its first
// central header; returns the call's result (1 rather than 0 when entries
// were skipped).
KT_EXPORT int extract_or_test_files(void);

}  // extern "C"

// Resets the share map and the walk's position (Kt_Init_extract).
void extract_reset(void);

#endif
