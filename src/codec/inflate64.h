// inflate64.h -- the decoder of Deflate64 members (method 9).
#ifndef KT_CODEC_INFLATE64_H
#define KT_CODEC_INFLATE64_H

// Decodes the member's data, one Deflate64 stream, through the output
// sink.  Results are inflate's (INFLATE_OK, INFLATE_INVALID,
// INFLATE_BAD_BLOCK, INFLATE_NO_MEMORY, codec/inflate.h).  It keeps a
// history of its own; inflate's window, tables and exported state are
// left as they are.
int inflate64(void);

// Whole bytes of input that the last call's bit buffer held beyond the
// stream's end (taken from the input, not made up past the member's end):
// where the data's end is known only by the decoder's, the input stands
// that far beyond it.
extern unsigned inflate64_bytes_beyond;

#endif
