// entry.h -- the entry points KtUnzip and KtUnzipEnumFiles and the reset
// routines Kt_Init_extract, Kt_Init_file_io and Kt_Init_unzip (all declared
// in ktunzip.h and ktunzip_internals.h), and the buffer set-up of a call.
//
// This is the top layer: nothing in the library below the entry points
// includes it.  The run state the entry points set up is in run_state.h.
#ifndef KT_API_ENTRY_H
#define KT_API_ENTRY_H

#include "api/run_state.h"

// Gives the archive input and the output sink their buffers (each allocated
// on first use, reused by later calls) and empties the input.  0, or 1002
// when either cannot be allocated.
int setup_buffers(void);

// Closes the archive and the output file that a call abandoned halfway
// (a callback that threw or jumped out) left open, and puts back the
// per-member state of the sink and the decoders; every entry point starts
// with it (memextract does the same through the modules' own routines).
void recover_abandoned_call(void);

#endif
