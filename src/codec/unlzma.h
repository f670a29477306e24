// unlzma.h -- the decoders of LZMA members (method 14) and xz members
// (method 95), by liblzma.
#ifndef KT_CODEC_UNLZMA_H
#define KT_CODEC_UNLZMA_H

// Decode the member's data into the window and through flush: LIBRARY_OK,
// LIBRARY_INVALID or LIBRARY_NO_MEMORY (library_stream.h).  Only in a
// build with liblzma (KTUNZIP_HAVE_LZMA).
//
// unlzma: the member's 4-byte header (the encoder's version, the size of
// the properties: 5) and the 5 property bytes, then a raw LZMA stream that
// ends with an end marker when the local header's flag bit 1 says so, and
// otherwise after the member's declared size.
int unlzma(void);
// unxz: one xz stream, its checks verified by liblzma.
int unxz(void);

#endif
