/* route.c -- routing the library's texts through the command: the library
 * hands each text to the command's message sink, with message_kind telling
 * what it is, and the sink sends it to the process's stream, nowhere, a
 * capture buffer, or the walk, as the current call wants.  The library's
 * texts are never changed or read for their words. */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

FILE *out, *err;

enum policy out_policy = PASS, err_policy = PASS;
char *captured; /* library text captured from standard error */
size_t captured_len;
static size_t captured_cap;
unsigned long captured_kinds; /* the kinds captured, a bit each (KIND_BIT) */
int out_is_terminal;          /* standard output is a terminal: flush each line part */
int data_on_stdout;           /* -c, -p: member data is written to descriptor 1 */

/* During a pass, what goes to a standard output that is not a terminal
 * waits here rather than in stdio's buffer, so that the interrupt handler
 * can write it with write(2) alone: a log keeps the lines of the members
 * done before the interrupt.  pending_len only grows after the bytes are
 * in place, so the handler never writes a half-copied text. */
static char pending[1 << 16];
static volatile size_t pending_len;

static void write_all(const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

void write_pending_output(void)
{
    size_t n = pending_len;
    pending_len = 0;
    write_all(pending, n);
}

void flush_output(void)
{
    write_pending_output();
    fflush(out);
}

/* Sends text to the process's stream for fd (1 or 2), after taking the
 * progress figures away where the text reaches them.  Standard output is
 * flushed where it meets other output: before standard error, when it is a
 * terminal, and when member data follows on descriptor 1. */
void emit(int fd, const char *text, size_t len)
{
    if (jobs_capture(fd, text, len))
        return;
    progress_output(fd, text, len);
    if (fd == 2) {
        write_pending_output();
        fflush(out);
        fwrite(text, 1, len, err);
        return;
    }
    if (out_policy == WALK && !out_is_terminal && !data_on_stdout) {
        if (pending_len + len > sizeof pending)
            write_pending_output();
        if (len > sizeof pending) {
            write_all(text, len);
        } else {
            memcpy(pending + pending_len, text, len);
            pending_len += len;
        }
        return;
    }
    fwrite(text, 1, len, out);
    if (out_is_terminal || data_on_stdout)
        fflush(out);
}

static void capture(const char *text, size_t len)
{
    if (captured_len + len + 1 > captured_cap) {
        captured_cap = (captured_len + len + 1) * 2;
        captured = need(realloc(captured, captured_cap));
    }
    memcpy(captured + captured_len, text, len);
    captured_len += len;
    captured[captured_len] = '\0';
}

static void library_text(int stream, const char *text, size_t len, void *context)
{
    (void)context;
    int fd = stream == 1 ? 1 : 2;
    int kind = message_kind;
    hold_timer();
    switch (fd == 1 ? out_policy : err_policy) {
    case PASS:
        emit(fd, text, len);
        break;
    case DROP:
        break;
    case CAPTURE:
        capture(text, len);
        captured_kinds |= KIND_BIT(kind);
        break;
    case WALK:
        walk_text(fd, text, len, kind);
        break;
    }
    release_timer();
}

/* The library's texts come to the command from here on. */
void route_library_streams(void)
{
    KtUnzipSetMessageSink(library_text, NULL);
}
