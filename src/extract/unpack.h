// unpack.h -- extracts or tests one member whose local header was just read.
#ifndef KT_EXTRACT_UNPACK_H
#define KT_EXTRACT_UNPACK_H

// 0; 1 warning; 2 invalid data; 5 no memory; 103 CRC; 502 to 505.
int unpack_member(void);

// 1 when unpack_member would create a file at filename for the member whose
// local header was read (extraction to the file system of a member whose
// method has a decoder, and that is not a link), else 0.
int unpack_makes_file(void);

#endif
