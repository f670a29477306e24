// mapname.h -- turns an entry's name into the path it is written under and
// creates the directories on it.
#ifndef KT_EXTRACT_MAPNAME_H
#define KT_EXTRACT_MAPNAME_H

#include <ctime>
#include "ktunzip.h"

extern "C" {

// 0 filename holds the path; 2 nothing to write (a directory entry, or a
// missing directory not to be created); 3 the name cannot be mapped.
KT_EXPORT int mapname(int create_dirs);

}  // extern "C"

// When mapname's last result 2 was a folder entry (its name ends in '/' or
// a backslash) mapped without jflag: 2 when that call made the folder, 1
// when it was there; filename then holds the folder's path, ending in '/'.
// 0 otherwise.
extern int mapped_folder;

// The permission bits folders are made with, before the creation mask:
// 0777, or what the walk over a stream sets for its member.
extern unsigned folder_mode;

// Between hold_directories(true) and hold_directories(false) (one walk of
// process_zipfile) the extraction folder is the current directory as the
// walk began, held open; outside a walk each mapping opens it afresh.
// Either call closes the descriptors of the last mapping.
void hold_directories(bool on);

// The folder at path (relative to the extraction folder, "a/b"), opened
// with O_PATH without following a link anywhere on it and never above the
// extraction folder: its descriptor (the caller closes it), or -1.
// Nothing is created or printed.
int resolve_folder(const char *path);

// Sets the times of what is at path (relative to the extraction folder,
// resolved as resolve_folder does, a link itself not followed) with
// utimensat: access and modification, nanoseconds kept.  0, or -1 with
// errno set.  For a folder's time set after its contents are written.
int set_time_beneath(const char *path, const struct timespec times[2]);

#endif
