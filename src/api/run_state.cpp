// run_state.cpp -- the run state's definitions, and the line reader of the
// dialogue.  The entry points (entry.cpp) reset and set it up.
#include "api/run_state.h"

#include <cstdio>
#include <cstring>

// ---- option flags (0 off) ----
int cflag = 0;              // entries to standard output
int jflag = 0;              // junk paths
int fflag = 0;              // freshen: only entries whose file exists
int uflag = 0;              // update: replace only when the entry is newer
int overwrite_none = 0;     // never replace an existing file
int overwrite_all = 0;      // replace existing files without asking
int force_flag = 0;         // answer the extraction questions with yes
int quietflg = 0;           // quietness 0, 1 or 2
int tflag = 0;              // test: decompress and check, write nothing
int vflag = 0;              // enumerate instead of extracting
int yflag = 0;              // append to output files
int aflag = 0;              // text conversion: CR LF written as LF
int zflag = 0;              // show only the archive comment
int V_flag = 0;             // keep ";version" suffixes of names
int process_all_files = 0;  // every entry is a candidate, whatever the pattern

// ---- run state ----
int matched = 0;                              // an entry matched, or the pattern was empty
int mem_mode = 0;                             // input and output work on memory (memextract only)
char zipfn[1025];                             // archive path, ".zip" appended when needed
char filename[1025];                          // current entry's name, then the path written
char *fnames[2];                              // the pattern list: the pattern, then NULL
char **fnv = fnames;                          // the pattern list as the walks see it
KtUnzipProgressCallBack pCallBack = nullptr;  // progress, or NULL
KtUnzipEnumFilesCallBack pEnumFilesCallBack = nullptr;  // set by KtUnzipEnumFiles only
KtUnzipSelectCallBack pSelectCallBack = nullptr;         // a stream's selection, or NULL
int32_t pEnumFilesExtraData = 0;                        // handed back to it
struct stat statbuf;                                    // scratch record of every file-status query
char answerbuf[10];                                     // the last answer read from standard input

int no_standard_input = 0;  // standard input was closed when the call began

// Reads into a scratch line first, so that at the end of input (or on a
// read error) buf keeps what it held and the caller can tell.  Standard
// input closed when the call began is no input at all: the descriptor may
// now be the archive's or an output file's, whose bytes are no answer.
int read_answer(char *buf, int size)
{
    char line[1025];  // the longest answer asked for is a new name of 1024
    if (size <= 0 || no_standard_input)
        return 0;
    if (size > (int)sizeof line)
        size = (int)sizeof line;
    if (!fgets(line, size, stdin))
        return 0;
    memcpy(buf, line, strlen(line) + 1);
    return 1;
}
