// driver.h -- opens one archive, checks its end record and hands it to
// enumeration or extraction.
#ifndef KT_API_DRIVER_H
#define KT_API_DRIVER_H

#include "ktunzip_internals.h"

// process_zipfile (declared in ktunzip_internals.h) processes zipfn with
// the run state set up by KtUnzip; it returns the worst finding (0, 1, 2, 3, 9, 11,
// 51) or the handler's larger result.  The archive is closed on return.

// process_stream (ktunzip_internals.h) reads the archive front to back
// from fd with the run state set up by KtUnzipStream or a caller; it
// returns the walk's result (extract_or_test_stream), or 1002 when a
// buffer or the input's read-ahead cannot be allocated.  fd stays open.

#endif
