// stream.h -- the walk over the local headers of an archive read front to
// back (a pipe, a socket, an archive whose central directory is lost).
#ifndef KT_EXTRACT_STREAM_H
#define KT_EXTRACT_STREAM_H

// Extracts or tests the selected members of the archive whose first byte
// the input (in stream mode) reads next, one local header after the other,
// until the central directory, the end of the input, or damage that hides
// where the next member starts.  Returns the call's result as
// extract_or_test_files does; 51 when the input ends before the central
// directory or inside a member.
int extract_or_test_stream(void);

#endif
