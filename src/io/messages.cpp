// messages.cpp -- the one routine through which the library's texts leave
// it.  A caller that shows them somewhere else (a window, a log) sets a
// sink; the ktunzip command routes them through its own, reading
// message_kind to learn what each text is without reading the text.
//
// Without a sink the texts go to stdout and stderr with stdio, exactly as
// formatted printing would send them: standard output stays buffered as
// the process set it, and the explicit flushes of the dialogue and of
// member data on descriptor 1 stay where they were.
//
// One text does not come through here: handler(), the fatal-signal handler
// of the command-line routines, writes its line with write(2), since
// nothing else is safe in a signal handler.
#include "io/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static KtUnzipMessageSink sink;  // the caller's sink, or NULL: the standard streams
static void *sink_context;       // handed back to it
int message_kind;                // the kind of the text being delivered (KT_MSG_*)

void KtUnzipSetMessageSink(KtUnzipMessageSink new_sink, void *context)
{
    sink = new_sink;
    sink_context = new_sink ? context : nullptr;
}

static void deliver(int stream, int kind, const char *text, size_t length)
{
    if (length == 0)
        return;
    if (sink) {
        int saved = errno;  // a sink must not disturb what the caller reports next
        message_kind = kind;
        sink(stream, text, length, sink_context);
        message_kind = KT_MSG_NONE;
        errno = saved;
        return;
    }
    fwrite(text, 1, length, stream == MSG_OUT ? stdout : stderr);
}

// Most texts fit the buffer on the stack; a longer one (a name of 1024
// control bytes shown as \xHH, a long comment chunk) is formatted again
// into the heap.  Without memory for it, what fits is delivered.
void say(int stream, int kind, const char *format, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n < sizeof buf) {
        deliver(stream, kind, buf, (size_t)n);
        return;
    }
    char *big = static_cast<char *>(malloc((size_t)n + 1));
    if (big == nullptr) {
        deliver(stream, kind, buf, sizeof buf - 1);
        return;
    }
    va_start(args, format);
    vsnprintf(big, (size_t)n + 1, format, args);
    va_end(args);
    deliver(stream, kind, big, (size_t)n);
    free(big);
}

void say_text(int stream, int kind, const char *text)
{
    deliver(stream, kind, text, strlen(text));
}

void say_errno(int kind, const char *prefix)
{
    const char *reason = strerror(errno);
    if (prefix == nullptr || *prefix == '\0')
        say(MSG_ERR, kind, "%s\n", reason);  // as perror: no ": " without a prefix
    else
        say(MSG_ERR, kind, "%s: %s\n", prefix, reason);
}

void say_flush(int stream)
{
    if (!sink)
        fflush(stream == MSG_OUT ? stdout : stderr);
}
