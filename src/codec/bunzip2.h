// bunzip2.h -- the decoder of bzip2 members (method 12), by libbz2.
#ifndef KT_CODEC_BUNZIP2_H
#define KT_CODEC_BUNZIP2_H

// Decodes the member's data, one bzip2 stream, into the window and through
// flush: LIBRARY_OK, LIBRARY_INVALID or LIBRARY_NO_MEMORY (library_stream.h).
// Only in a build with libbz2 (KTUNZIP_HAVE_BZIP2).
int bunzip2(void);

#endif
