// end_record.h -- the backward search for the end-of-central-directory
// record.
#ifndef KT_DIRECTORY_END_RECORD_H
#define KT_DIRECTORY_END_RECORD_H

#include <cstdint>
#include "ktunzip.h"

constexpr int END_SEARCH_SPAN = 65557;  // 22-byte record + 65535-byte comment

extern "C" {

// Scans back from the end of zipfd for end_central_sig.  0 found: inptr at
// the signature, cur_zipfile_bufstart the buffer's file position; 1 not
// found (message printed).
KT_EXPORT int find_end_central_dir(void);

}  // extern "C"

// Looks for the ZIP64 end-of-central-directory locator in the 20 bytes
// before the end record at end_pos (whose fields ecrec holds) and, when it
// is there, reads the ZIP64 end record it points to into ecrec64 (ecrec
// gets its values cut).  Without a locator, ecrec64 takes ecrec's values.
// *record_pos becomes the file position of the record that follows the
// central directory: the ZIP64 end record, or the end record itself.
// Results: 0; 3 the ZIP64 record is missing, damaged, or holds values that
// no archive in this file can have (message printed); 11 a locator or
// record of a multi-disk archive (message printed).
int find_zip64_end_central_dir(int64_t end_pos, int64_t *record_pos);

#endif
