// enumerate.h -- walks the central directory and reports entries to the
// enumeration callback.
#ifndef KT_DIRECTORY_ENUMERATE_H
#define KT_DIRECTORY_ENUMERATE_H

#include "ktunzip.h"
#include "directory/fields.h"

extern "C" {

// 0; 1 end signature missing or a name truncated; 3 central signature
// missing; 51 the archive ended inside the directory.
KT_EXPORT int list_files(void);

}  // extern "C"

// The exact times the central extra field of the entry reported last
// records (valid during the callback).
extern EntryTimes entry_times;

#endif
