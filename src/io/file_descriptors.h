// file_descriptors.h -- the file descriptors the library opens: close-on-exec, and
// never one of the standard three.
#ifndef KT_IO_FILE_DESCRIPTORS_H
#define KT_IO_FILE_DESCRIPTORS_H

// A host may run with standard input, output or error closed (a daemon),
// and then the system hands out 0, 1 or 2 for the next file opened: an
// archive on 0 would be read as answers, an output file on 1 would receive
// every status line.  Returns fd when it is above 2; otherwise a
// close-on-exec duplicate of it above 2, with fd itself closed (or -1 with
// fd closed when no duplicate can be made).  -1 stays -1, errno kept.
int keep_off_standard(int fd);

// A close-on-exec duplicate of fd above 2 (for standard output under the
// "c" option), or -1.
int duplicate_descriptor(int fd);

#endif
