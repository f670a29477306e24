// cli_routines.h -- routines for a command-line front end: envargs, usage,
// handler, dateformat (declared in ktunzip_internals.h), and their helpers.
#ifndef KT_API_CLI_ROUTINES_H
#define KT_API_CLI_ROUTINES_H

#include "ktunzip_internals.h"

// Number of words in s: runs of blanks separate words, leading blanks make
// one empty word, trailing blanks none.
int count_env_words(const char *s);
// Prints the allocation failure of envargs and ends the process (status 2).
[[noreturn]] void envargs_no_memory(void);

#endif
