// driver.h -- opens one archive, checks its end record and hands it to
// enumeration or extraction.
#ifndef KT_API_DRIVER_H
#define KT_API_DRIVER_H

#include "ktunzip.h"

extern "C" {

// Processes zipfn with the run state set up by KtUnzip; returns the worst
// finding (0, 1, 2, 3, 9, 11, 51) or the handler's larger result.  The
// archive is closed on return.
KT_EXPORT int process_zipfile(void);

}  // extern "C"

#endif
