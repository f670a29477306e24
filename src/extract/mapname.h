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

// 1 when mapname's last result 2 was a folder entry (its name ends in '/'
// or a backslash) mapped without jflag: filename then holds the folder's
// path, ending in '/'.  0 otherwise.
extern int mapped_folder;

// Between hold_directories(true) and hold_directories(false) (one walk of
// process_zipfile), directories that mapname has checked or made are not
// queried again.
void hold_directories(bool on);

#endif
