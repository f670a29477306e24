// overlap.h -- the overlap index: where every entry's local header lies, and
// the check that an entry's local header and data stay clear of the other
// entries and of the central directory.
//
// A sound archive never lets entries overlap; entries that overlap or share
// their data are how a small archive unpacks to a huge output.
#ifndef KT_EXTRACT_OVERLAP_H
#define KT_EXTRACT_OVERLAP_H

#include <cstddef>

#include <cstdint>

// Reads the central directory from the input position, which is left as it
// was, and notes every entry's local-header position (the offset as the
// second pass will seek to it) and the directory's extent.  It reports
// nothing: where the directory is damaged the walk reports it, and the note
// stops there as the walk will.  The index grows with the entries read.
bool note_local_headers(void);
// False when the index could not grow for every entry (no memory, or
// overlap_index_limit): the extraction then ends with result 5 before any
// member is written, rather than go on without the check.
// Bytes the index may take; SIZE_MAX unless a test lowers it to show the
// failure without exhausting the process's memory.
extern size_t overlap_index_limit;
// Releases the index (the extraction calls it when its walk ends).
void release_local_headers(void);

// Whether the entry whose local header was just read (lrec, csize, and
// *pInfo; index: its place in the central directory) may be unpacked.
// Returns nullptr, or the reason for the refusal.
const char *overlap_reason(uint64_t index);

#endif
