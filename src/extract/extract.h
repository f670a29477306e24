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

// The steps that the walk over a stream (stream.cpp) shares with this one.
// Whether the entry named in filename is selected by the pattern list
// (a match sets matched).
bool selected(void);
// Settles the name to write for the entry in filename: maps it, creates its
// directories, runs the overwrite decision and its question.  True to
// unpack; false ends the entry, *result raised to 2 for a name that cannot
// be mapped.
bool settle_name(int *result);
// The test summary (tflag with quietflg 1): file_number is the index of the
// last entry visited (-1 none), skipped the entries refused by admission.
void print_summary(int result, int file_number, unsigned skipped);

#endif
