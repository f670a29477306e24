// visible.h -- text from an archive made safe to show on a terminal.
#ifndef KT_IO_VISIBLE_H
#define KT_IO_VISIBLE_H

#include "ktunzip_internals.h"

extern "C" {

// text itself when no byte of it can start a control sequence of the
// terminal, else a copy with each such byte written as \xHH; the copy stays
// valid until the fourth call after this one.  "?" without memory for it.
KT_EXPORT const char *visible_text(const char *text);

}  // extern "C"

// Frees the copies' buffers (the library is unloaded).
void visible_release(void);

#endif
