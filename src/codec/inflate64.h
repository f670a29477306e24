// inflate64.h -- the decoder of Deflate64 members (method 9).
#ifndef KT_CODEC_INFLATE64_H
#define KT_CODEC_INFLATE64_H

// Decodes the member's data, one Deflate64 stream, through the output
// sink.  Results are inflate's (INFLATE_OK, INFLATE_INVALID,
// INFLATE_BAD_BLOCK, INFLATE_NO_MEMORY, codec/inflate.h).  It keeps a
// history of its own; inflate's window, tables and exported state are
// left as they are.
int inflate64(void);

#endif
