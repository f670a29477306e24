// match.h -- wildcard matching of entry names: '*', '?', and [sets].
#ifndef KT_EXTRACT_MATCH_H
#define KT_EXTRACT_MATCH_H

#include "ktunzip_internals.h"

// match (declared in ktunzip_internals.h): 1 when the whole of name matches the
// whole of pattern, else 0.

// The recursive matcher: 1 match; 2 pattern ended first; 3 name ended first
// (or no position of a star fits); 4 a set failed; 5 a literal failed; 6 the
// pattern is malformed.
int match_pattern(const char *pattern, const char *name);

#endif
