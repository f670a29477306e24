// timestamps.h -- MS-DOS date and time words, the member's exact times,
// the newer-file test, and setting the times of extracted files, links and
// folders.
#ifndef KT_EXTRACT_TIMESTAMPS_H
#define KT_EXTRACT_TIMESTAMPS_H

#include <ctime>
#include "ktunzip.h"
#include "directory/fields.h"

extern "C" {

// System time of the packed local date and time.
KT_EXPORT time_t dos_to_unix_time(unsigned date, unsigned time);
// -1 path cannot be queried; 1 the file is as new as the member or newer
// (its exact time, else lrec's MS-DOS time); 0 older.
KT_EXPORT int check_for_newer(const char *path);
// Closes outfd and, unless cflag, sets filename's times to the member's.
KT_EXPORT void set_file_time_and_close(void);

}  // extern "C"

// Between hold_time_zone(true) and hold_time_zone(false) (one walk of
// process_zipfile), dos_to_unix_time refreshes the time-zone information only once.
void hold_time_zone(bool on);

// The exact times of the member being extracted (the extraction driver sets
// them for each member from its extra fields; none: lrec's MS-DOS time
// counts).  Access without modification time is not used alone; an exact
// modification time without an access time sets both.
void set_member_times(const EntryTimes &times);
void clear_member_times(void);

// Gives the link just made at path the member's times, on the link itself.
void set_link_time(const char *path);

// ---- folder times ----
// A folder's time is set after everything in it was written: folder
// entries are remembered with their member's times as the walk meets them
// and stamped at its end, deepest first.  Paths are kept in one block; past
// FOLDER_MEMORY bytes (or without memory) a folder is stamped at once.
constexpr size_t FOLDER_MEMORY = 32u << 20;
void remember_folder(const char *path);
// Stamps the remembered folders, deepest first, and forgets them.  A
// failure is reported like a file's.
void stamp_folders(void);
// Forgets them without stamping (what an abandoned call left).
void forget_folders(void);

#endif
