/* route.c -- routing the library's standard streams through the command:
 * each print of the library goes to the process's stream, nowhere, a
 * capture buffer, or the walk, as the current call wants. */
#include "command.h" /* first: it sets the feature macros */

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

FILE *out, *err;

/* ---- routing the library's streams ---- */

enum policy out_policy = PASS, err_policy = PASS;
char *captured; /* library text captured from standard error */
size_t captured_len;
static size_t captured_cap;
int out_is_terminal; /* standard output is a terminal: flush each line part */
int data_on_stdout;  /* -c, -p: member data is written to descriptor 1 */

/* Sends text to the process's stream for fd (1 or 2), after taking the
 * progress line away.  Standard output is flushed where it meets other
 * output: before standard error, when it is a terminal, and when member
 * data follows on descriptor 1. */
void emit(int fd, const char *text, size_t len)
{
    progress_clear();
    if (fd == 2) {
        fflush(out);
        fwrite(text, 1, len, err);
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

static ssize_t library_write(void *cookie, const char *text, size_t len)
{
    int fd = (int)(intptr_t)cookie;
    hold_timer();
    switch (fd == 1 ? out_policy : err_policy) {
    case PASS:
        emit(fd, text, len);
        break;
    case DROP:
        break;
    case CAPTURE:
        capture(text, len);
        break;
    case WALK:
        walk_text(fd, text, len);
        break;
    }
    release_timer();
    return (ssize_t)len;
}

/* Points the library's stdout and stderr at unbuffered streams of the
 * router, so that each formatted print of the library arrives as one piece.
 * Where that cannot be done the library keeps the process's streams. */
void route_library_streams(void)
{
    cookie_io_functions_t functions = {NULL, library_write, NULL, NULL};
    FILE *lib_out = fopencookie((void *)(intptr_t)1, "w", functions);
    FILE *lib_err = fopencookie((void *)(intptr_t)2, "w", functions);
    if (!lib_out || !lib_err) {
        if (lib_out)
            fclose(lib_out);
        if (lib_err)
            fclose(lib_err);
        return;
    }
    setvbuf(lib_out, NULL, _IONBF, 0);
    setvbuf(lib_err, NULL, _IONBF, 0);
    stdout = lib_out;
    stderr = lib_err;
}

int starts_with(const char *text, size_t len, const char *prefix)
{
    size_t n = strlen(prefix);
    return len >= n && memcmp(text, prefix, n) == 0;
}

int ends_with(const char *text, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

int is_text(const char *text, size_t len, const char *s)
{
    return len == strlen(s) && memcmp(text, s, len) == 0;
}

/* A warning of the library rather than an error: what -qq leaves out. */
int is_warning(const char *text, size_t len)
{
    while (len > 0 && (*text == '\n' || *text == ' ')) {
        text++;
        len--;
    }
    return starts_with(text, len, "warning") || starts_with(text, len, "caution") ||
           starts_with(text, len, "skipping:");
}
