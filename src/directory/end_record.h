// end_record.h -- the backward search for the end-of-central-directory
// record.
#ifndef KT_DIRECTORY_END_RECORD_H
#define KT_DIRECTORY_END_RECORD_H

#include "ktunzip.h"

constexpr int END_SEARCH_SPAN = 65557;  // 22-byte record + 65535-byte comment

extern "C" {

// Scans back from the end of zipfd for end_central_sig.  0 found: inptr at
// the signature, cur_zipfile_bufstart the buffer's file position; 1 not
// found (message printed).
KT_EXPORT int find_end_central_dir(void);

}  // extern "C"

#endif
