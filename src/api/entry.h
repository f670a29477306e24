// entry.h -- the entry points' run state and its reset routines.
//
// Every entry point begins by resetting this state; all other modules
// communicate through it.  The flags are 0 for off.
#ifndef KT_API_ENTRY_H
#define KT_API_ENTRY_H

#include <sys/stat.h>
#include "ktunzip.h"

extern "C" {

// Option flags (aflag, zflag, V_flag and process_all_files, which have no
// option letter, are declared in ktunzip.h).
KT_EXPORT extern int cflag;          // "c": entries to standard output
KT_EXPORT extern int jflag;          // "d", "j": junk paths
KT_EXPORT extern int fflag;          // "f": freshen existing files only
KT_EXPORT extern int uflag;          // "f", "u": replace only when the entry is newer
KT_EXPORT extern int overwrite_none; // "n": never replace an existing file
KT_EXPORT extern int overwrite_all;  // "o": replace without asking
KT_EXPORT extern int force_flag;     // "o": answer the extraction questions with yes
KT_EXPORT extern int quietflg;       // "q": quietness 0, 1 or 2
KT_EXPORT extern int tflag;          // "t": test, write nothing
KT_EXPORT extern int vflag;          // "v": enumerate instead of extracting
KT_EXPORT extern int yflag;          // "y": append to output files

KT_EXPORT extern int matched;        // an entry matched, or the pattern was empty
KT_EXPORT extern int mem_mode;       // input and output work on memory (memextract only)

KT_EXPORT extern char zipfn[1025];     // archive path, ".zip" appended when needed
KT_EXPORT extern char filename[1025];  // current entry's name, then the path written
KT_EXPORT extern char *fnames[2];      // the pattern list: the pattern, then NULL
KT_EXPORT extern char **fnv;           // always fnames
KT_EXPORT extern KtUnzipProgressCallBack pCallBack;            // progress, or NULL
KT_EXPORT extern KtUnzipEnumFilesCallBack pEnumFilesCallBack;  // enumeration, or NULL
KT_EXPORT extern int32_t pEnumFilesExtraData;                  // handed back to it
KT_EXPORT extern struct stat statbuf;  // scratch record of every status query
KT_EXPORT extern char answerbuf[10];   // the last answer read from standard input

KT_EXPORT void Kt_Init_unzip(void);    // flags, pattern list, pInfo, signatures
KT_EXPORT void Kt_Init_extract(void);  // nothing to reset
KT_EXPORT void Kt_Init_file_io(void);  // pCallBack and CR_flag

}  // extern "C"

// The line reader of the three questions (overwrite, VMS format, write
// error): reads one line of at most size - 1 characters from standard input
// into buf, like fgets (size at most 1025: the longest answer is a new name
// of 1024 characters).  Returns 1 when a line was read; 0 at the end of
// input or on a read error, leaving buf as it was: the callers then take
// the refusing answer.
int read_answer(char *buf, int size);

// Allocates the input and the output buffer on first use (later calls
// reuse them), points hold and outout at them and empties the input.
// 0, or 1002 when either cannot be allocated.
int setup_buffers(void);

#endif
