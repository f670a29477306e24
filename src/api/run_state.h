// run_state.h -- the run state: the options and arguments of the entry-point
// call under way, the current entry's name, the callbacks, and the line
// reader of the dialogue.
//
// Every module may include this header; it includes only the public one.
// The entry points set the state up from their arguments (entry.cpp), and
// the modules below them read it.  The option flags, fnames and matched are
// public and declared in ktunzip_internals.h; the flags are 0 for off.
#ifndef KT_API_RUN_STATE_H
#define KT_API_RUN_STATE_H

#include <sys/stat.h>
#include "ktunzip_internals.h"

extern "C" {

KT_EXPORT extern int mem_mode;         // input and output work on memory (memextract only)
KT_EXPORT extern char zipfn[1025];     // archive path, ".zip" appended when needed
KT_EXPORT extern char filename[1025];  // current entry's name, then the path written
KT_EXPORT extern char **fnv;           // the pattern list as the walks see it: always fnames
KT_EXPORT extern KtUnzipProgressCallBack pCallBack;            // progress, or NULL
KT_EXPORT extern KtUnzipEnumFilesCallBack pEnumFilesCallBack;  // enumeration, or NULL
KT_EXPORT extern int32_t pEnumFilesExtraData;                  // handed back to it
KT_EXPORT extern KtUnzipSelectCallBack pSelectCallBack;        // a stream's selection, or NULL
KT_EXPORT extern struct stat statbuf;  // scratch record of every status query
KT_EXPORT extern char answerbuf[10];   // the last answer read from standard input

}  // extern "C"

// The line reader of the three questions (overwrite, VMS format, write
// error): reads one line of at most size - 1 characters from standard input
// into buf, like fgets (size at most 1025: the longest answer is a new name
// of 1024 characters).  Returns 1 when a line was read; 0 at the end of
// input or on a read error, leaving buf as it was: the callers then take
// the refusing answer.
int read_answer(char *buf, int size);

// 1 when standard input was closed as the entry-point call began (set by
// the entry point): its descriptor then goes to the first file the call
// opens, and read_answer reads nothing.
extern int no_standard_input;

#endif
