// messages.h -- every text the library prints goes through say(): to the
// caller's message sink when one is set (KtUnzipSetMessageSink), else to
// the process's standard output or error, as printf and fputs would.
#ifndef KT_IO_MESSAGES_H
#define KT_IO_MESSAGES_H

#include "ktunzip_internals.h"

constexpr int MSG_OUT = 1;  // the text belongs on standard output
constexpr int MSG_ERR = 2;  // ... on standard error

// Formats the text and hands it on as one piece, with message_kind set to
// `kind` (a KT_MSG_* value) while the sink runs.  An empty text is not
// handed on.
void say(int stream, int kind, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The text as it is (fputs).
void say_text(int stream, int kind, const char *text);
// perror's line: "prefix: <the text of errno>\n" on standard error (the
// text alone for an empty prefix).
void say_errno(int kind, const char *prefix);
// Flushes the standard stream (a question waits on it, or member data
// follows on descriptor 1); a sink receives each text whole and needs none.
void say_flush(int stream);

#endif
