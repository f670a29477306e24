// timestamps.h -- MS-DOS date and time words, the newer-file test, and
// setting an extracted file's time.
#ifndef KT_EXTRACT_TIMESTAMPS_H
#define KT_EXTRACT_TIMESTAMPS_H

#include <ctime>
#include "ktunzip.h"

extern "C" {

// System time of the packed local date and time.
KT_EXPORT time_t dos_to_unix_time(unsigned date, unsigned time);
// -1 path cannot be queried; 1 the file is as new as lrec's entry or newer; 0 older.
KT_EXPORT int check_for_newer(const char *path);
// Closes outfd and, unless cflag, sets filename's times to lrec's.
KT_EXPORT void set_file_time_and_close(void);

}  // extern "C"

// Between hold_time_zone(true) and hold_time_zone(false) (one walk of
// process_zipfile), dos_to_unix_time refreshes the time-zone information only once.
void hold_time_zone(bool on);

#endif
