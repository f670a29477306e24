// mapname.h -- turns an entry's name into the path it is written under and
// creates the directories on it.
#ifndef KT_EXTRACT_MAPNAME_H
#define KT_EXTRACT_MAPNAME_H

#include "ktunzip.h"

extern "C" {

// 0 filename holds the path; 2 nothing to write (a directory entry, or a
// missing directory not to be created); 3 the name cannot be mapped.
KT_EXPORT int mapname(int create_dirs);

}  // extern "C"

#endif
