// unpack.h -- extracts or tests one member whose local header was just read.
#ifndef KT_EXTRACT_UNPACK_H
#define KT_EXTRACT_UNPACK_H

// 0; 1 warning; 2 invalid data; 5 no memory; 103 CRC; 502 to 505.
int unpack_member(void);

#endif
