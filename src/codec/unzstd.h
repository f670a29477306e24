// unzstd.h -- the decoder of zstd members (method 93), by libzstd.
#ifndef KT_CODEC_UNZSTD_H
#define KT_CODEC_UNZSTD_H

// Decodes the member's data, one zstd frame or several one after another
// (skippable frames among them), into the window and through flush:
// LIBRARY_OK, LIBRARY_INVALID or LIBRARY_NO_MEMORY (library_stream.h).
// Only in a build with libzstd (KTUNZIP_HAVE_ZSTD).
int unzstd(void);

#endif
