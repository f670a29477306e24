/* ktunzip.c -- the ktunzip command: lists, tests and extracts ZIP archives
 * with libktunzip.
 *
 *     ktunzip [-options[modifiers]] archive[.zip] [pattern ...] [-d DIR]
 *             [--exclude PATTERN ...]
 *
 * Every run first surveys the archive with one enumeration call: that call
 * finds the archive (so a missing or foreign file is reported before
 * anything is made), shows the comment, prints the listings, and decides
 * which entries the patterns and excludes select.  An extraction, a test
 * or the comment is then one more pass, in which the command drives the
 * library step by step: it resets the run state, sets the flags (also those
 * without an option letter) and a pattern list of its own that selects
 * exactly the surveyed choice, and runs the archive driver.
 *
 * While the library runs, its standard streams are routed through the
 * command (see "routing").  The library's texts are never changed; the
 * router only decides where each one goes: it holds a member's status line
 * back under -q and lets it out only when something goes wrong with the
 * member, drops what -qq does not want, counts members for the verdict,
 * settles questions asked at the end of input, and keeps the progress line
 * clear of the library's lines.
 *
 * Exit statuses (a library result below 256 is its own status):
 *     0    success
 *     1    warning (entries skipped, names or comment cut, extra bytes,
 *          files kept because input ended at a question)
 *     2    error worked around, or invalid compressed data; also a file
 *          that is not a ZIP archive
 *     3    damaged archive; also a bus error or segmentation fault
 *     5    not enough memory for a decoder
 *     9    the archive cannot be opened
 *     10   bad usage (unknown option, no archive)
 *     11   the archive is part of a multi-disk set
 *     51   the archive ended early
 *     103  CRC error
 *     141  standard output was a pipe that its reader closed (-c, -p)
 *     152 to 158  output failures, library results 502 to 508 (152 is also
 *          a -d folder that cannot be made)
 *     201  the archive does not exist, or is a folder (library result 1001)
 *     202  no memory for the buffers (1002)
 *     211  a pattern matched nothing (1111)
 *     255  any other result
 *     130, 143  interrupted by SIGINT, SIGTERM (128 + the signal number)
 * With several patterns the status is the worst result; 211 only when
 * nothing else went wrong.
 */
#define _GNU_SOURCE /* fopencookie */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <ktunzip.h>
#include <ktunzip_internals.h>

enum action {
    EXTRACT,   /* x, the default; f and u choose what is replaced */
    LIST,      /* l */
    LIST_LONG, /* v */
    LIST_JSON, /* --json */
    TO_STDOUT, /* c */
    TO_PIPE,   /* p: to standard output, no messages */
    TEST,      /* t */
    COMMENT    /* z */
};

/* What the command line asked for. */
static enum action action = EXTRACT;
static int freshen;         /* f */
static int update;          /* u */
static int never_overwrite; /* n */
static int overwrite;       /* o */
static int junk_paths;      /* j */
static int quiet;           /* q: counted, 0 to 2 */
static int keep_versions;   /* V */
static int append;          /* y */
static int text_mode;       /* a */
static int ignore_case;     /* C, --ignore-case */
static const char *folder;  /* -d DIR, or NULL */

static const char *archive; /* as given */
static char *shown_archive; /* as given, with ".zip" where the library appended it */

/* The selection: entries that match an include (or lie in a folder that one
 * names), less those that match an exclude.  With ignore_case the patterns
 * are kept lower-cased and names are lowered before matching. */
static char **includes;      /* the distinct patterns */
static char **include_trees; /* each one's folder form ("P/" and a star), or NULL */
static char *include_seen;   /* an entry matched include i */
static int include_count;
static char **excludes; /* --exclude patterns */
static char **exclude_trees;
static int exclude_count;

/* The process's standard streams.  While the command runs, the library's
 * stdout and stderr are streams of the router's; everything the command
 * prints itself goes here. */
static FILE *out, *err;

/* ---- exit statuses ---- */

enum { STATUS_BROKEN_PIPE = 128 + SIGPIPE };

static int exit_status(int result)
{
    if (result >= 0 && result < 256)
        return result;
    if (result >= 500 && result < 600)
        return result - 350;
    switch (result) {
    case KTUNZIP_NOT_FOUND:
        return 201;
    case KTUNZIP_NO_BUFFERS:
        return 202;
    case KTUNZIP_NO_MATCH:
        return 211;
    default:
        return 255;
    }
}

/* Results are ordered by severity, except that "nothing matched" yields to
 * any real finding. */
static int worse(int so_far, int result)
{
    if (so_far == KTUNZIP_NO_MATCH)
        return result != 0 ? result : so_far;
    if (result == KTUNZIP_NO_MATCH)
        return so_far != 0 ? so_far : result;
    return result > so_far ? result : so_far;
}

static void *need(void *p)
{
    if (!p) {
        fprintf(err, "ktunzip: not enough memory\n");
        exit(exit_status(KTUNZIP_NO_BUFFERS));
    }
    return p;
}

static char *joined(const char *a, const char *b)
{
    char *s = need(malloc(strlen(a) + strlen(b) + 1));
    strcpy(s, a);
    strcat(s, b);
    return s;
}

/* ---- texts ---- */

/* Copies s into dst (of cap bytes, cap > 4) with every control byte (C0,
 * DEL) shown as \xHH, so that nothing from an archive drives the terminal;
 * cut at cap.  Returns the length.  The form is that of the library's
 * visible_text, which leaves tab and line ends alone in texts; a listing
 * gives each entry one line and aligned columns, so it shows those too. */
static size_t visible_copy(char *dst, size_t cap, const char *s)
{
    size_t n = 0;
    for (; *s && n + 5 < cap; s++) {
        unsigned char c = (unsigned char)*s;
        if (c < 0x20 || c == 0x7f)
            n += (size_t)snprintf(dst + n, cap - n, "\\x%02x", c);
        else
            dst[n++] = (char)c;
    }
    dst[n] = '\0';
    return n;
}

static void put_visible(FILE *f, const char *s)
{
    char buf[4200];
    visible_copy(buf, sizeof buf, s);
    fputs(buf, f);
}

static const char *plural(uint64_t n)
{
    return n == 1 ? "" : "s";
}

/* "3 files and 1 folder", "1 file", "2 folders", or "no files". */
static void put_counts(FILE *f, long files, long folders)
{
    if (files == 0 && folders == 0) {
        fputs("no files", f);
        return;
    }
    if (files > 0)
        fprintf(f, "%ld file%s", files, plural((uint64_t)files));
    if (files > 0 && folders > 0)
        fputs(" and ", f);
    if (folders > 0)
        fprintf(f, "%ld folder%s", folders, plural((uint64_t)folders));
}

/* Every method the format names, for the long listings. */
static const char *method_name(unsigned method, char other[20])
{
    static const char *const names[] = {
        "Stored",   "Shrunk",   "Reduced1",  "Reduced2", "Reduced3",
        "Reduced4", "Imploded", "Tokenized", "Deflated", "Deflate64",
    };
    if (method < sizeof names / sizeof names[0])
        return names[method];
    snprintf(other, 20, "Method%u", method);
    return other;
}

/* ---- routing the library's streams ---- */

/* How library text on one stream is handled:
 *   PASS     to the process's stream as it is
 *   DROP     nowhere
 *   CAPTURE  kept in `captured`, to be shown or dropped once the call ends
 *   WALK     by walk_text (the extraction or test pass) */
enum policy { PASS, DROP, CAPTURE, WALK };
static enum policy out_policy = PASS, err_policy = PASS;
static char *captured; /* library text captured from standard error */
static size_t captured_len, captured_cap;
static int out_is_terminal; /* standard output is a terminal: flush each line part */
static int data_on_stdout;  /* -c, -p: member data is written to descriptor 1 */

static void progress_clear(void);
static void hold_timer(void);
static void release_timer(void);
static void walk_text(int fd, const char *text, size_t len);

/* Sends text to the process's stream for fd (1 or 2), after taking the
 * progress line away.  Standard output is flushed where it meets other
 * output: before standard error, when it is a terminal, and when member
 * data follows on descriptor 1. */
static void emit(int fd, const char *text, size_t len)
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
static void route_library_streams(void)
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

static int starts_with(const char *text, size_t len, const char *prefix)
{
    size_t n = strlen(prefix);
    return len >= n && memcmp(text, prefix, n) == 0;
}

static int ends_with(const char *text, size_t len, const char *suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

static int is_text(const char *text, size_t len, const char *s)
{
    return len == strlen(s) && memcmp(text, s, len) == 0;
}

/* A warning of the library rather than an error: what -qq leaves out. */
static int is_warning(const char *text, size_t len)
{
    while (len > 0 && (*text == '\n' || *text == ' ')) {
        text++;
        len--;
    }
    return starts_with(text, len, "warning") || starts_with(text, len, "caution") ||
           starts_with(text, len, "skipping:");
}

/* ---- progress ---- */

/* Drawn on standard error when it is a terminal, for members of a few
 * megabytes or more (and those whose local header gives no size, once they
 * pass that).  An extraction draws from the library's progress callback,
 * which reports each written output buffer.  A test writes nothing and the
 * library reports nothing then, so while a followed member is tested an
 * interval timer draws instead, a few times a second, from its signal
 * handler: it reads the member's bytes so far (outpos64 + outcnt) and
 * writes with write(2) alone, the figures formatted by hand.  The router
 * holds the timer's signal back while it handles a print of the library
 * (library_write, walk_finish), and the bar's state changes only there or
 * with the timer off, so a draw never lands inside other output.
 * When standard output is the same terminal, the figures follow the
 * member's status line on its own line; otherwise they make a line of
 * their own.  Either way they are erased before anything else is printed. */
enum { PROGRESS_MIN_BYTES = 4 << 20, PROGRESS_TEXT_MAX = 200 };
static int progress_wanted;   /* stderr is a terminal and the run is not quiet */
static int progress_inline;   /* stdout is that terminal: after the status line */
static int progress_timed;    /* the pass tests: the timer draws, its handler is in place */
static sigset_t timer_signal; /* SIGALRM alone */
static int timer_armed;       /* the timer was set going last, not stopped */
static int timer_held;        /* the router holds its signal back now */
static sigset_t mask_unheld;  /* the signal mask to go back to */
static int terminal_columns;
static struct {
    int active;          /* the current member is followed */
    uint64_t size;       /* its size from the local header, 0 when not given */
    double last;         /* when it was drawn last (s), 0 before */
    unsigned calls;      /* callbacks for it so far */
    size_t drawn;        /* characters on the terminal now, at most PROGRESS_TEXT_MAX */
    size_t status_width; /* its status line's length (inline) */
    char name[64];       /* its name, visible, cut (own line) */
} bar;

static int progress_report(int offset);
static void progress_stop(void);

/* Holds the timer's signal back while the router handles library text,
 * when the timer runs (no system call otherwise); release_timer lets a tick
 * that came meanwhile draw, or find the member ended. */
static void hold_timer(void)
{
    if (timer_armed && !timer_held) {
        sigprocmask(SIG_BLOCK, &timer_signal, &mask_unheld);
        timer_held = 1;
    }
}

static void release_timer(void)
{
    if (timer_held) {
        timer_held = 0;
        sigprocmask(SIG_SETMASK, &mask_unheld, NULL);
    }
}

/* Ticks every 200 ms while on.  Set going only from the router, and held
 * back from the start until the router is done. */
static void set_timer(int on)
{
    struct itimerval t;
    memset(&t, 0, sizeof t);
    timer_armed = on;
    if (on) {
        hold_timer();
        t.it_value.tv_usec = t.it_interval.tv_usec = 200000;
    }
    setitimer(ITIMER_REAL, &t, NULL);
}

static double seconds_now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The drawing below runs in the timer's handler too: nothing in it uses
 * stdio or the heap. */

static char *put_text(char *p, const char *s)
{
    size_t n = strlen(s);
    memcpy(p, s, n);
    return p + n;
}

static char *put_decimal(char *p, uint64_t n)
{
    char digits[20];
    int k = 0;
    do {
        digits[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0)
        *p++ = digits[--k];
    return p;
}

/* "8.4 MB" below a gigabyte, "1.23 GB" from there, rounded. */
static char *put_size(char *p, uint64_t n)
{
    int giga = n >= 1000000000u;
    uint64_t unit = giga ? 10000000u : 100000u; /* the last digit's worth */
    uint64_t units = n / unit + (n % unit >= unit / 2);
    uint64_t per_one = giga ? 100 : 10; /* units in one GB or MB */
    p = put_decimal(p, units / per_one);
    *p++ = '.';
    if (giga)
        *p++ = (char)('0' + units / 10 % 10);
    *p++ = (char)('0' + units % 10);
    return put_text(p, giga ? " GB" : " MB");
}

static char *put_repeated(char *p, char c, size_t n)
{
    memset(p, c, n);
    return p + n;
}

static void write_terminal(const char *text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        len -= (size_t)n;
    }
}

/* Draws the figures over those drawn before.  The caller has flushed
 * standard output, where the status line may wait. */
static void progress_draw(uint64_t so_far)
{
    if (progress_inline && bar.status_width + 1 >= (size_t)terminal_columns)
        return; /* a wrapped status line cannot be written over */
    char text[PROGRESS_TEXT_MAX], *p = text;
    p = put_text(p, progress_inline ? " " : "  ");
    if (!progress_inline)
        p = put_text(put_text(p, bar.name), ": ");
    p = put_size(p, so_far);
    if (bar.size > 0) {
        unsigned percent = so_far >= bar.size ? 100 : (unsigned)(so_far * 100 / bar.size);
        p = put_size(put_text(p, " of "), bar.size);
        p = put_repeated(p, ' ', percent < 10 ? 3 : percent < 100 ? 2 : 1);
        p = put_text(put_decimal(p, percent), "%");
    }
    size_t len = (size_t)(p - text);
    size_t room = (size_t)terminal_columns - 1 - (progress_inline ? bar.status_width : 0);
    if (len > room)
        len = room;
    char line[4 * PROGRESS_TEXT_MAX], *q = line;
    q = progress_inline ? put_repeated(q, '\b', bar.drawn) : put_text(q, "\r");
    memcpy(q, text, len);
    q += len;
    if (len < bar.drawn) {
        q = put_repeated(q, ' ', bar.drawn - len);
        q = put_repeated(q, '\b', bar.drawn - len);
    }
    bar.drawn = len;
    write_terminal(line, (size_t)(q - line));
}

static void progress_clear(void)
{
    if (bar.drawn == 0)
        return;
    size_t n = bar.drawn;
    bar.drawn = 0;
    char line[3 * PROGRESS_TEXT_MAX + 2], *q = line;
    if (progress_inline) {
        q = put_repeated(q, '\b', n);
        q = put_repeated(q, ' ', n);
        q = put_repeated(q, '\b', n);
    } else {
        q = put_repeated(put_text(q, "\r"), ' ', n);
        q = put_text(q, "\r");
    }
    write_terminal(line, (size_t)(q - line));
}

/* The timer's handler.  The library may be changing outpos64 as it reads
 * it: an aligned 64-bit load is whole on the machines this is built for,
 * and a figure a buffer behind does no harm. */
static void progress_tick(int sig)
{
    (void)sig;
    int saved = errno;
    uint64_t so_far = outpos64 + outcnt;
    if (bar.active && (bar.size > 0 || so_far >= PROGRESS_MIN_BYTES))
        progress_draw(bar.size > 0 && so_far > bar.size ? bar.size : so_far);
    errno = saved;
}

/* At a member's status line, before its data.  When extracting, the
 * callback is set only for a member that is followed, since the library
 * writes in larger batches where no callback is set; when testing, the
 * figures are drawn at once (so the timer's first tick redraws them) and
 * the timer runs until the member ends. */
static void progress_start(size_t status_width, int folder)
{
    progress_stop();
    if (!progress_wanted)
        return;
    uint64_t size = ucsize64;
    int followed = !folder && (size == 0 || size >= PROGRESS_MIN_BYTES);
    if (!progress_timed)
        pCallBack = followed ? progress_report : NULL;
    if (!followed)
        return;
    bar.active = 1;
    bar.size = size;
    bar.last = 0;
    bar.calls = 0;
    bar.drawn = 0;
    bar.status_width = status_width;
    visible_copy(bar.name, sizeof bar.name, filename);
    if (progress_timed) {
        set_timer(1);
        fflush(out); /* the status line first */
        if (bar.size > 0)
            progress_draw(0);
    }
}

/* The library's progress callback: once per written output buffer of 2048
 * bytes, so it looks at the clock only every 32nd call. */
static int progress_report(int offset)
{
    (void)offset; /* the descriptor's offset; the member's bytes are outpos64 + outcnt */
    if (!bar.active || (++bar.calls & 31) != 0)
        return 0;
    uint64_t so_far = outpos64 + outcnt;
    if (bar.size == 0 && so_far < PROGRESS_MIN_BYTES)
        return 0;
    double now = seconds_now();
    if (now - bar.last < 0.2)
        return 0;
    bar.last = now;
    fflush(out); /* the status line first */
    progress_draw(so_far);
    return 0;
}

/* At the member's end and before any question: the timer off first, so
 * that no tick draws again. */
static void progress_stop(void)
{
    if (timer_armed)
        set_timer(0);
    progress_clear();
    bar.active = 0;
}

static void progress_setup(void)
{
    /* Not over member data on the same terminal. */
    progress_wanted =
        (action == EXTRACT || action == TEST || (action == TO_STDOUT && !isatty(1))) &&
        quiet == 0 && isatty(2);
    if (!progress_wanted)
        return;
    struct stat o, e;
    progress_inline = isatty(1) && fstat(1, &o) == 0 && fstat(2, &e) == 0 &&
                      o.st_rdev == e.st_rdev && (action == EXTRACT || action == TEST);
    struct winsize ws;
    terminal_columns = ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col : 80;
    if (action == TEST) {
        /* SA_RESTART: a tick never fails a read or write of the library's
         * (an answer read from standard input among them). */
        struct sigaction tick;
        memset(&tick, 0, sizeof tick);
        tick.sa_handler = progress_tick;
        tick.sa_flags = SA_RESTART;
        sigemptyset(&tick.sa_mask);
        sigemptyset(&timer_signal);
        sigaddset(&timer_signal, SIGALRM);
        progress_timed = sigaction(SIGALRM, &tick, NULL) == 0;
        progress_wanted = progress_timed;
    }
}

/* ---- the walk: what the library says while extracting or testing ---- */

static int walk_testing; /* the pass tests */
static int walk_quiet;   /* the user's quietness, 0 to 2 */

/* The member being unpacked: its status line has come, its ending not yet. */
static struct {
    int pending;
    int line_ends_to_skip; /* under -c the status line is ended at once */
    int shown;             /* its status line went out */
    int folder;            /* a folder entry (tested) */
    char held[1100];       /* -q: the status line held back */
    size_t held_len;
} member;

static int member_seen; /* a status line has come in this pass */

/* What the verdict counts. */
static struct {
    long files, folders; /* members that ended well; folders made (extracting) */
    uint64_t bytes;      /* their bytes */
    long failed;         /* members that did not end well */
    long skipped;        /* entries refused as unsupported */
} tally;

/* Questions: the last one asked, and the files kept because input ended. */
enum prompt_kind { NO_PROMPT, REPLACE_PROMPT, NAME_PROMPT, OTHER_PROMPT };
static enum prompt_kind prompt_open;
static char prompt_file[1100]; /* the file the replace question was about */
static int input_noted;        /* the note on answers from a non-terminal is out */
static long kept_count;        /* files kept at the end of input */
static char kept_names[600];   /* the first of them, visible, ", "-separated */

static const char *const status_prefixes[] = {
    "  Testing: ",   " Extracting: ", "  Exploding: ",
    "  Inflating: ", "UnShrinking: ", "  Expanding: ",
};

static int is_status_line(const char *text, size_t len)
{
    if (len == 0 || text[len - 1] != ' ' || memchr(text, '\n', len))
        return 0;
    for (size_t i = 0; i < sizeof status_prefixes / sizeof status_prefixes[0]; i++)
        if (starts_with(text, len, status_prefixes[i]))
            return 1;
    return 0;
}

/* The member's line has trouble: under -q its held status line goes out. */
static void member_trouble(void)
{
    if (member.pending && !member.shown) {
        emit(1, member.held, member.held_len);
        member.shown = 1;
    }
}

static void member_say(const char *text, size_t len)
{
    if (member.shown) {
        emit(1, text, len);
    } else if (member.held_len + len < sizeof member.held) {
        memcpy(member.held + member.held_len, text, len);
        member.held_len += len;
    } else {
        member_trouble();
        emit(1, text, len);
    }
}

static void member_ends(int well)
{
    progress_stop();
    if (well) {
        if (member.folder)
            tally.folders++;
        else
            tally.files++;
        tally.bytes += outpos64;
    } else {
        tally.failed++;
    }
    member.pending = 0;
}

static void member_starts(const char *text, size_t len)
{
    member_seen = 1;
    member.pending = 1;
    member.line_ends_to_skip = data_on_stdout ? 1 : 0;
    size_t n = strlen(filename);
    member.folder = n > 0 && filename[n - 1] == '/';
    member.held_len = 0;
    member.shown = 0;
    if (walk_quiet == 0) {
        emit(1, text, len);
        member.shown = 1;
    } else {
        member_say(text, len);
    }
    progress_start(len, member.folder);
}

/* Counts a file kept at the end of input; the first ten are named. */
static void note_kept(const char *name)
{
    size_t used = strlen(kept_names);
    if (kept_count < 10) {
        if (used > 0)
            strcpy(kept_names + used, ", ");
        used = strlen(kept_names);
        visible_copy(kept_names + used, 58, name); /* 10 x (58 + 2) fit */
    }
    kept_count++;
}

/* The answer to the last question has been read, or input has ended: at
 * the end the question's line is ended and its file counted as kept; an
 * answer from a non-terminal is shown, since nobody typed it there. */
static void settle_prompt(void)
{
    if (prompt_open == NO_PROMPT)
        return;
    enum prompt_kind kind = prompt_open;
    prompt_open = NO_PROMPT;
    if (feof(stdin)) {
        emit(2, "\n", 1);
        if (kind == REPLACE_PROMPT || kind == NAME_PROMPT)
            note_kept(prompt_file);
    } else if (!isatty(0)) {
        const char *answer = kind == NAME_PROMPT ? filename : answerbuf;
        size_t n = strnlen(answer, 1024);
        emit(2, answer, n);
        if (n == 0 || answer[n - 1] != '\n')
            emit(2, "\n", 1);
    }
}

/* Whether descriptor 1 is a pipe (or socket) whose reader has gone. */
static int output_reader_gone(void)
{
    struct pollfd p = {1, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

static void walk_stderr(const char *text, size_t len)
{
    if (starts_with(text, len, "replace ") &&
        ends_with(text, len, "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ")) {
        if (!input_noted && !isatty(0) && walk_quiet < 2) {
            static const char note[] =
                "ktunzip: answers are read from standard input, which is not a terminal;\n"
                "ktunzip: where it ends, existing files are kept (-o replaces them, -n keeps them"
                " without asking)\n";
            emit(2, note, sizeof note - 1);
            input_noted = 1;
        }
        snprintf(prompt_file, sizeof prompt_file, "%s", filename);
        if (feof(stdin)) {
            note_kept(prompt_file); /* asked after the end: no answer can come */
            return;
        }
        progress_stop();
        emit(2, text, len);
        prompt_open = REPLACE_PROMPT;
        return;
    }
    if (data_on_stdout && memmem(text, len, ":  write error (disk full?).", 28) &&
        output_reader_gone()) {
        /* The reader of a pipe went away (SIGPIPE is ignored here, or it
         * would have ended the process): end as a filter does, silently. */
        exit(STATUS_BROKEN_PIPE);
    }
    if (len > 0 && text[len - 1] != '\n') { /* any other question */
        progress_stop();
        emit(2, text, len);
        prompt_open = is_text(text, len, "new name: ") ? NAME_PROMPT : OTHER_PROMPT;
        return;
    }
    if (starts_with(text, len, " skipping: "))
        tally.skipped++;
    else
        member_trouble();
    if (walk_quiet == 2 && is_warning(text, len))
        return;
    emit(2, text, len);
}

static void walk_stdout(const char *text, size_t len)
{
    if (is_status_line(text, len)) {
        if (member.pending)
            member_ends(0);
        member_starts(text, len);
        return;
    }
    if (member.pending) {
        if (is_text(text, len, "\n") && member.line_ends_to_skip > 0) {
            member.line_ends_to_skip--;
            member_say(text, len);
            return;
        }
        if (is_text(text, len, walk_testing ? " OK\n" : "\n")) {
            if (member.shown)
                emit(1, text, len);
            member_ends(1);
            return;
        }
        /* The name before a bad CRC line goes, where the status line names
         * the member. */
        char named[1100];
        snprintf(named, sizeof named, "%-22s: ", visible_text(filename));
        member_trouble();
        if (starts_with(text, len, named)) {
            text += strlen(named);
            len -= strlen(named);
        }
        emit(1, text, len);
        return;
    }
    if (is_text(text, len, "\n") && !walk_testing && !data_on_stdout) {
        tally.folders++; /* the library made the folder of a folder entry */
        if (walk_quiet == 0)
            emit(1, text, len);
        return;
    }
    if (walk_testing && walk_quiet == 1 && !member_seen)
        return; /* the comment: the test pass runs at quietness 0 to show its lines */
    if (walk_quiet == 2 && is_warning(text, len))
        return;
    emit(action == TO_PIPE ? 2 : 1, text, len);
}

/* Standard output is judged by whole texts: one print of the library may
 * arrive in pieces (a print of a text that ends in a line end becomes a
 * print of the text and one of the line end), so pieces are joined up to a
 * line end.  A status line has none and is taken as it comes. */
static char *pieces;
static size_t pieces_len, pieces_cap;

static void judge_pieces(void)
{
    size_t n = pieces_len;
    pieces_len = 0;
    if (n > 0)
        walk_stdout(pieces, n);
}

static void selection_follows_walk(void);

static void walk_text(int fd, const char *text, size_t len)
{
    selection_follows_walk();
    settle_prompt();
    if (fd == 2) {
        judge_pieces();
        walk_stderr(text, len);
        return;
    }
    if (is_status_line(text, len)) {
        judge_pieces();
        walk_stdout(text, len);
        return;
    }
    if (pieces_len == 0 && len > 0 && text[len - 1] == '\n') {
        walk_stdout(text, len);
        return;
    }
    if (pieces_len + len + 1 > pieces_cap) {
        pieces_cap = (pieces_len + len + 1) * 2;
        pieces = need(realloc(pieces, pieces_cap));
    }
    memcpy(pieces + pieces_len, text, len);
    pieces_len += len;
    pieces[pieces_len] = '\0';
    if (pieces[pieces_len - 1] == '\n')
        judge_pieces();
}

static void walk_finish(void)
{
    hold_timer();
    judge_pieces();
    settle_prompt();
    if (member.pending)
        member_ends(0);
    progress_stop(); /* the timer is off from here on */
    release_timer();
    fflush(out);
}

/* ---- selection ---- */

static char *lowered(const char *s)
{
    char *l = need(strdup(s));
    for (char *p = l; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');
    return l;
}

/* The pattern of what lies in the folder that `pattern` names: the pattern
 * followed by a slash and a star, or by a star alone when it ends in '/';
 * none when it ends in a star (it covers that already). */
static char *tree_form(const char *pattern)
{
    size_t n = strlen(pattern);
    if (n == 0 || pattern[n - 1] == '*')
        return NULL;
    return joined(pattern, pattern[n - 1] == '/' ? "*" : "/*");
}

static int pattern_selects(const char *name, const char *pattern, const char *tree)
{
    return match(name, pattern) || (tree && match(name, tree));
}

/* Whether the survey's entry `name` is selected; notes the includes that
 * matched it. */
static int selects(const char *name)
{
    char lower[1100];
    if (ignore_case && strlen(name) < sizeof lower) {
        size_t i = 0;
        for (; name[i]; i++)
            lower[i] = (char)(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
        lower[i] = '\0';
        name = lower;
    }
    int chosen = include_count == 0;
    for (int k = 0; k < include_count; k++) {
        if (pattern_selects(name, includes[k], include_trees[k])) {
            include_seen[k] = 1;
            chosen = 1;
        }
    }
    for (int k = 0; chosen && k < exclude_count; k++)
        if (pattern_selects(name, excludes[k], exclude_trees[k]))
            chosen = 0;
    return chosen;
}

/* ---- the survey: one enumeration call ---- */

/* One entry as the central directory gives it, kept where the run needs
 * more than the counts: the long listings and a selection with excludes or
 * without regard to case. */
typedef struct Entry {
    char *name;
    uint64_t size, packed; /* uncompressed and compressed bytes */
    uint32_t crc;
    uint32_t attributes; /* external attributes; Unix mode in the high half */
    uint16_t method, date, time, flags;
    uint8_t host;    /* the system that made the entry */
    uint32_t offset; /* of its local header, as the central directory says, mod 2^32:
                        a match across 4 GiB finds an earlier entry, which only keeps
                        patterns in the list longer */
    char *comment;   /* the entry's comment (JSON only), or NULL */
    char *target;    /* a link's target once read, or NULL */
    unsigned selected : 1;
} Entry;

static Entry *entries;
static size_t entry_count, entry_cap;
static int keep_entries; /* the survey keeps records */
static struct {
    long entries, files, folders;
    uint64_t bytes, packed;
} chosen;             /* the selected entries */
static long surveyed; /* entries the survey saw */

enum { HOST_UNIX = 3, TYPE_MASK = 0170000, TYPE_LINK = 0120000, TYPE_FOLDER = 0040000 };

static unsigned unix_mode(const Entry *e)
{
    return e->host == HOST_UNIX ? e->attributes >> 16 : 0;
}

static int is_link(const Entry *e)
{
    return (unix_mode(e) & TYPE_MASK) == TYPE_LINK;
}

static int is_folder(const Entry *e)
{
    unsigned mode = unix_mode(e);
    size_t n = strlen(e->name);
    return (mode & TYPE_MASK) == TYPE_FOLDER || (n > 0 && e->name[n - 1] == '/');
}

/* The entry's comment, read from the archive: the enumeration has just
 * skipped it, so it ends at the input's position. */
static char *read_entry_comment(void)
{
    size_t n = crec.file_comment_length;
    char *text = need(malloc(n + 1));
    long long end = (long long)cur_zipfile_bufstart + (inptr - inbuf);
    ssize_t got = n > 0 ? pread(zipfd, text, n, (off_t)(end - (long long)n)) : 0;
    text[got > 0 ? (size_t)got : 0] = '\0';
    return text;
}

static void list_line(const char *name, uint64_t size);

/* The callback's size is cut to INT_MAX: crec64 holds the sizes whole. */
static int survey_one(const char *name, int size, int32_t user_value)
{
    (void)user_value;
    (void)size;
    surveyed++;
    size_t n = strlen(name);
    int selected = selects(name);
    if (selected) {
        chosen.entries++;
        if (n > 0 && name[n - 1] == '/')
            chosen.folders++;
        else
            chosen.files++;
        chosen.bytes += crec64.uncompressed_size;
        chosen.packed += crec64.compressed_size;
        if (action == LIST)
            list_line(name, crec64.uncompressed_size);
    }
    /* A listing keeps what it lists; an exact selection needs every entry. */
    int listing = action == LIST_LONG || action == LIST_JSON;
    if (!keep_entries || (listing && !selected))
        return 0;
    if (entry_count == entry_cap) {
        entry_cap = entry_cap ? entry_cap * 2 : 256;
        entries = need(realloc(entries, entry_cap * sizeof *entries));
    }
    Entry *e = &entries[entry_count++];
    memset(e, 0, sizeof *e);
    e->name = need(strdup(name));
    e->size = crec64.uncompressed_size;
    e->packed = crec64.compressed_size;
    e->crc = crec.crc32;
    e->attributes = crec.external_attributes;
    e->method = crec.compression_method;
    e->date = crec.last_mod_date;
    e->time = crec.last_mod_time;
    e->flags = crec.general_flags;
    e->host = crec.version_made_by[1];
    e->offset = (uint32_t)crec64.local_header_offset;
    e->selected = (unsigned)selected;
    if (action == LIST_JSON)
        e->comment = read_entry_comment();
    return 0;
}

/* Runs the survey.  Its standard error is captured (the pass that follows
 * reports the same findings, and a first-contact failure shows it after a
 * line of the command's own); the comment it shows on standard output goes
 * out where the run shows one. */
static int survey(void)
{
    keep_entries =
        action == LIST_LONG || action == LIST_JSON ||
        ((action == EXTRACT || action == TO_STDOUT || action == TO_PIPE || action == TEST) &&
         (exclude_count > 0 || (ignore_case && include_count > 0)));
    int listing = action == LIST || action == LIST_LONG;
    int shows_comment = quiet == 0 && (listing || action == EXTRACT || action == TO_STDOUT);
    out_policy = shows_comment ? PASS : DROP;
    err_policy = CAPTURE;
    captured_len = 0;
    int result = KtUnzipEnumFiles(archive, "", survey_one, 0);
    out_policy = err_policy = PASS;
    return result;
}

/* ---- first contact ---- */

/* A folder given as the archive, with no ZIP archive of that name beside
 * it, is said to be one (the library would only look for "DIR.zip"). */
static int check_not_a_folder(void)
{
    struct stat st;
    if (stat(archive, &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    char *zip = joined(archive, ".zip");
    int beside = stat(zip, &st) == 0;
    free(zip);
    if (beside)
        return -1;
    fprintf(err, "ktunzip: %s is a folder, not a ZIP archive\n", archive);
    return exit_status(KTUNZIP_NOT_FOUND);
}

/* After the survey: a line of the command's own for an archive that cannot
 * be read at all, followed by what the library said.  Returns the exit
 * status to end with, or -1 to go on. */
static int report_first_contact(int result)
{
    if (strcmp(zipfn, archive) != 0)
        shown_archive = joined(archive, ".zip");
    else
        shown_archive = (char *)archive;
    const char *reason = NULL;
    char why[300];
    if (result == KTUNZIP_NOT_FOUND) {
        fprintf(err, "ktunzip: cannot find %s or %s.zip\n", archive, archive);
        return exit_status(result);
    }
    if (result == KTUNZIP_NO_BUFFERS) {
        fprintf(err, "ktunzip: not enough memory\n");
        return exit_status(result);
    }
    if (result == KTUNZIP_CANNOT_OPEN) {
        int fd = open(zipfn, O_RDONLY);
        snprintf(why, sizeof why, "cannot be opened: %s", fd < 0 ? strerror(errno) : "refused");
        if (fd >= 0)
            close(fd);
        reason = why;
    } else if (result == KTUNZIP_MULTI_DISK) {
        reason = "is one part of a multi-disk archive, which cannot be read";
    } else if (captured && strstr(captured, "End-of-central-directory signature not found")) {
        reason = "is not a ZIP archive (it has no end-of-central-directory record)";
    }
    if (!reason)
        return -1;
    fprintf(err, "ktunzip: %s %s\n", shown_archive, reason);
    if (captured_len > 0)
        fwrite(captured, 1, captured_len, err);
    return exit_status(result);
}

/* ---- listings ---- */

static int list_heading_done; /* the heading is printed after the comment */

static void list_heading(void)
{
    if (list_heading_done || quiet || action == LIST_JSON)
        return;
    list_heading_done = 1;
    if (action == LIST_LONG)
        fputs("    Length  Method     Compressed  Saved        Date     Time  CRC-32    Mode"
              "        Name\n"
              "----------  ---------  ----------  -----  ---------- --------  --------  ----------"
              "  ----\n",
              out);
    else
        fputs("    Length        Date     Time  Name\n"
              "----------  ---------- --------  ----\n",
              out);
}

static int saved_percent(uint64_t size, uint64_t packed)
{
    if (size == 0 || packed >= size)
        return 0;
    /* Sizes beyond 2^56 would overflow the product: divide first there. */
    if (size >= (1ULL << 56))
        return (int)((size - packed) / (size / 100));
    return (int)((size - packed) * 100 / size);
}

/* "2020-06-15 09:30:58" from MS-DOS date and time words (2-second steps). */
static void dos_when(char buf[24], unsigned date, unsigned time, char between)
{
    snprintf(buf, 24, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15,
             date & 31, between, (time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2);
}

static void list_line(const char *name, uint64_t size)
{
    list_heading();
    char when[24];
    dos_when(when, crec.last_mod_date, crec.last_mod_time, ' ');
    fprintf(out, "%10llu  %s  ", (unsigned long long)size, when);
    put_visible(out, name);
    fputc('\n', out);
}

/* "-rw-r--r--" and the like, or blanks where the archive has no mode.
 * Permission bits without a file type (as Python's zipfile writes them for
 * entries it is handed) show as a file. */
static void mode_text(char buf[11], unsigned mode)
{
    if (mode == 0) {
        memcpy(buf, "          ", 11);
        return;
    }
    static const char types[16] = {'-', 'p', 'c', '?', 'd', '?', 'b', '?',
                                   '-', '?', 'l', '?', 's', '?', '?', '?'};
    buf[0] = types[(mode >> 12) & 15];
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        buf[1 + i] = (mode & (0400u >> i)) ? rwx[i] : '-';
    if (mode & 04000)
        buf[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000)
        buf[6] = (mode & 0010) ? 's' : 'S';
    if (mode & 01000)
        buf[9] = (mode & 0001) ? 't' : 'T';
    buf[10] = '\0';
}

static void list_long_line(const Entry *e)
{
    list_heading();
    char when[24], mode[11], other[20];
    dos_when(when, e->date, e->time, ' ');
    mode_text(mode, unix_mode(e));
    fprintf(out, "%10llu  %-9s  %10llu  %4d%%  %s  %08lx  %s  ", (unsigned long long)e->size,
            method_name(e->method, other), (unsigned long long)e->packed,
            saved_percent(e->size, e->packed), when, (unsigned long)e->crc, mode);
    put_visible(out, e->name);
    if (e->target) {
        fputs(" -> ", out);
        put_visible(out, e->target);
    }
    fputc('\n', out);
}

static void list_totals(void)
{
    if (quiet || action == LIST_JSON)
        return;
    list_heading();
    if (action == LIST_LONG) {
        fprintf(out,
                "----------             ----------  -----%45s----\n"
                "%10llu             %10llu  %4d%%%45s",
                "", (unsigned long long)chosen.bytes, (unsigned long long)chosen.packed,
                saved_percent(chosen.bytes, chosen.packed), "");
    } else {
        fprintf(out, "----------%23s----\n%10llu%23s", "", (unsigned long long)chosen.bytes, "");
    }
    fprintf(out, "%ld file%s, %ld folder%s\n", chosen.files, plural((uint64_t)chosen.files),
            chosen.folders, plural((uint64_t)chosen.folders));
}

/* ---- JSON ---- */

/* Code points of the bytes 0x80 to 0xFF in code page 437, in which names
 * without the UTF-8 flag were written by the archivers of the format's
 * early years. */
static const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

/* Length of the well-formed UTF-8 sequence at s, or 0. */
static size_t utf8_length(const unsigned char *s)
{
    if (s[0] < 0x80)
        return 1;
    size_t n = s[0] >= 0xF0 && s[0] <= 0xF4  ? 4
               : s[0] >= 0xE0                ? 3
               : s[0] >= 0xC2 && s[0] < 0xE0 ? 2
                                             : 0;
    if (n == 0)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0) ||
        (s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90))
        return 0; /* overlong, surrogate, or beyond U+10FFFF */
    return n;
}

static int valid_utf8(const char *s)
{
    const unsigned char *p = (const unsigned char *)s;
    while (*p) {
        size_t n = utf8_length(p);
        if (n == 0)
            return 0;
        p += n;
    }
    return 1;
}

/* Prints s as a JSON string.  Names flagged as UTF-8, or valid UTF-8, are
 * read as UTF-8 (a malformed byte becomes U+FFFD); others as code page
 * 437.  Control characters are escaped, so the text is valid JSON whatever
 * the bytes. */
static void put_json_string(const char *s, int utf8_flag)
{
    int utf8 = utf8_flag || valid_utf8(s);
    const unsigned char *p = (const unsigned char *)s;
    fputc('"', out);
    while (*p) {
        unsigned c = *p;
        if (c == '"' || c == '\\') {
            fprintf(out, "\\%c", c);
            p++;
        } else if (c < 0x20 || c == 0x7f) {
            fprintf(out, "\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            fputc((int)c, out);
            p++;
        } else if (!utf8) {
            fprintf(out, "\\u%04x", cp437_high[c - 0x80]);
            p++;
        } else {
            size_t n = utf8_length(p);
            if (n == 0) {
                fputs("\\ufffd", out);
                p++;
            } else {
                fwrite(p, 1, n, out);
                p += n;
            }
        }
    }
    fputc('"', out);
}

enum { FLAG_UTF8 = 0x0800 };

static void list_json_line(const Entry *e)
{
    char when[24], other[20];
    dos_when(when, e->date, e->time, 'T');
    unsigned mode = unix_mode(e);
    const char *type = is_link(e)                                                 ? "link"
                       : is_folder(e)                                             ? "folder"
                       : (mode & TYPE_MASK) == 0 || (mode & TYPE_MASK) == 0100000 ? "file"
                                                                                  : "other";
    int utf8 = (e->flags & FLAG_UTF8) != 0;
    fputs("{\"name\": ", out);
    put_json_string(e->name, utf8);
    fprintf(out, ", \"size\": %llu, \"compressed_size\": %llu, \"method\": \"%s\"",
            (unsigned long long)e->size, (unsigned long long)e->packed,
            method_name(e->method, other));
    fprintf(out, ", \"crc32\": \"%08lx\", \"time\": \"%s\", \"type\": \"%s\"",
            (unsigned long)e->crc, when, type);
    if (mode)
        fprintf(out, ", \"mode\": \"%04o\"", mode & 07777);
    else
        fputs(", \"mode\": null", out);
    fputs(", \"link_target\": ", out);
    if (e->target)
        put_json_string(e->target, utf8);
    else
        fputs("null", out);
    fputs(", \"comment\": ", out);
    put_json_string(e->comment ? e->comment : "", utf8);
    fputs("}\n", out);
}

/* ---- pattern lists for the library ---- */

/* A pattern that matches exactly the text s (of n bytes): the wildcard
 * characters stand in sets of one. */
static char *literal_pattern(const char *s, size_t n, const char *tail)
{
    char *p = need(malloc(n * 3 + strlen(tail) + 1));
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '*' || s[i] == '?' || s[i] == '[') {
            p[k++] = '[';
            p[k++] = s[i];
            p[k++] = ']';
        } else {
            p[k++] = s[i];
        }
    }
    strcpy(p + k, tail);
    return p;
}

/* An exact selection as the library walks it: the pattern list, and for
 * each pattern the central index of the last entry it is there for. */
static char **exact_patterns; /* NULL-terminated; fnv points at it */
static char **exact_texts;    /* every pattern made, also those dropped since */
static size_t *exact_last;
static size_t exact_count;    /* patterns in the list */
static size_t exact_done;     /* entries before this central index are matched */
static uint64_t *offset_keys; /* local header offset << 32 | central index, sorted */

typedef struct Pattern {
    char *text;
    size_t first, last; /* central indices of the first and last entry it selects */
} Pattern;

static const Entry **sorted; /* kept entries in name order */

static int by_name(const void *a, const void *b)
{
    return strcmp((*(const Entry *const *)a)->name, (*(const Entry *const *)b)->name);
}

static int by_first(const void *a, const void *b)
{
    size_t x = ((const Pattern *)a)->first, y = ((const Pattern *)b)->first;
    return x < y ? -1 : x > y;
}

static int by_key(const void *a, const void *b)
{
    uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
    return x < y ? -1 : x > y;
}

/* First index in sorted[lo..hi) whose name does not start below prefix
 * (of n bytes), or whose first n bytes exceed it when `past` is set. */
static size_t prefix_bound(size_t lo, size_t hi, const char *prefix, size_t n, int past)
{
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = strncmp(sorted[mid]->name, prefix, n);
        if (c < 0 || (past && c == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/* The pattern list that selects exactly the surveyed choice, for a choice
 * the library's matcher cannot express by itself (excludes, case).  Each
 * selected entry gets a literal pattern of its name, except that a folder
 * whose whole content is selected gets one pattern for all of it.  Names
 * are compared as the library read them (case folded where it folds).  The
 * patterns stand in the order of the central directory, so that the walk
 * can drop them as it passes (selection_follows_walk). */
static char **exact_list(void)
{
    sorted = need(malloc((entry_count + 1) * sizeof *sorted));
    for (size_t i = 0; i < entry_count; i++)
        sorted[i] = &entries[i];
    qsort(sorted, entry_count, sizeof *sorted, by_name);
    size_t *unselected = need(malloc((entry_count + 1) * sizeof *unselected));
    unselected[0] = 0; /* unselected entries among the first i in name order */
    for (size_t i = 0; i < entry_count; i++)
        unselected[i + 1] = unselected[i] + !sorted[i]->selected;

    Pattern *patterns = need(malloc((entry_count + 1) * sizeof *patterns));
    size_t count = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (!sorted[i]->selected)
            continue;
        const char *name = sorted[i]->name;
        Pattern *p = &patterns[count++];
        size_t lo = i, hi = i + 1;
        p->text = NULL;
        for (const char *slash = strchr(name, '/'); slash; slash = strchr(slash + 1, '/')) {
            size_t n = (size_t)(slash - name) + 1;
            lo = prefix_bound(0, entry_count, name, n, 0);
            hi = prefix_bound(lo, entry_count, name, n, 1);
            if (unselected[hi] == unselected[lo]) {
                p->text = literal_pattern(name, n, "*");
                break;
            }
        }
        if (!p->text) {
            p->text = literal_pattern(name, strlen(name), "");
            lo = i;
            hi = i + 1;
        }
        p->first = SIZE_MAX;
        p->last = 0;
        for (size_t k = lo; k < hi; k++) {
            size_t index = (size_t)(sorted[k] - entries);
            p->first = index < p->first ? index : p->first;
            p->last = index > p->last ? index : p->last;
        }
        i = hi - 1;
    }
    qsort(patterns, count, sizeof *patterns, by_first);
    exact_patterns = need(malloc((count + 1) * sizeof *exact_patterns));
    exact_texts = need(malloc((count + 1) * sizeof *exact_texts));
    exact_last = need(malloc((count + 1) * sizeof *exact_last));
    for (size_t k = 0; k < count; k++) {
        exact_patterns[k] = exact_texts[k] = patterns[k].text;
        exact_last[k] = patterns[k].last;
    }
    exact_patterns[count] = NULL;
    exact_count = count;
    free(patterns);
    free(unselected);
    free(sorted);

    offset_keys = need(malloc((entry_count + 1) * sizeof *offset_keys));
    for (size_t i = 0; i < entry_count; i++)
        offset_keys[i] = (uint64_t)entries[i].offset << 32 | i;
    qsort(offset_keys, entry_count, sizeof *offset_keys, by_key);
    return exact_patterns;
}

/* The central index of the entry whose local header lies at offset (the
 * first such entry, when several name it), or SIZE_MAX. */
static size_t central_index_of(uint32_t offset)
{
    size_t lo = 0, hi = entry_count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if ((offset_keys[mid] >> 32) < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == entry_count || (offset_keys[lo] >> 32) != offset)
        return SIZE_MAX;
    return (size_t)(offset_keys[lo] & 0xffffffffu);
}

/* Each entry is matched against the whole list, so an exact list would
 * cost entries times patterns.  Whenever the library prints during the
 * walk, crec holds the central header it read last: every entry before it
 * has been matched (the one being read may not have been yet), and the
 * patterns that served only those entries are dropped from the list, in
 * place, at most once per batch of the walk. */
enum { WALK_BATCH = 64 };

static void selection_follows_walk(void)
{
    if (!exact_patterns || fnv != exact_patterns)
        return;
    size_t at = central_index_of((uint32_t)crec64.local_header_offset);
    if (at == SIZE_MAX || at < exact_done + WALK_BATCH)
        return;
    exact_done = at;
    size_t k = 0;
    for (size_t i = 0; i < exact_count; i++) {
        if (exact_last[i] >= at) {
            exact_patterns[k] = exact_patterns[i];
            exact_last[k++] = exact_last[i];
        }
    }
    exact_patterns[k] = NULL;
    exact_count = k;
}

/* Sets the pattern list of the pass.  Returns 0 when the pass selects
 * every entry (process_all_files). */
static void select_for_pass(void)
{
    static char **list;
    if (chosen.entries == surveyed && surveyed > 0) {
        process_all_files = 1;
        return;
    }
    if (!list) {
        if (keep_entries) {
            list = exact_list();
        } else {
            list = need(malloc(sizeof *list * (size_t)(2 * include_count + 1)));
            int n = 0;
            for (int k = 0; k < include_count; k++) {
                list[n++] = includes[k];
                if (include_trees[k])
                    list[n++] = include_trees[k];
            }
            list[n] = NULL;
        }
    }
    fnv = list;
}

/* ---- link targets for the long listings ---- */

enum { LINK_TARGET_MAX = 4096 };

/* Reads the targets of the selected links with one pass that writes them
 * to a temporary file as standard output, in central order, and cuts them
 * apart by their sizes.  Where that does not add up, no target is shown. */
static void read_link_targets(void)
{
    size_t links = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (entries[i].selected && is_link(&entries[i])) {
            if (entries[i].size > LINK_TARGET_MAX)
                return;
            links++;
            total += entries[i].size;
        }
    }
    if (links == 0)
        return;
    FILE *tmp = tmpfile();
    int saved = dup(1);
    if (!tmp || saved < 0) {
        if (tmp)
            fclose(tmp);
        if (saved >= 0)
            close(saved);
        return;
    }
    char **list = need(calloc(links + 1, sizeof *list));
    size_t k = 0;
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && is_link(&entries[i]))
            list[k++] = literal_pattern(entries[i].name, strlen(entries[i].name), "");
    fflush(out);
    dup2(fileno(tmp), 1);
    out_policy = err_policy = DROP;
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    cflag = 1;
    quietflg = 2;
    fnv = list;
    process_zipfile();
    out_policy = err_policy = PASS;
    dup2(saved, 1);
    close(saved);
    for (k = 0; k < links; k++)
        free(list[k]);
    free(list);
    char *data = need(malloc(total + 1));
    rewind(tmp);
    size_t got = fread(data, 1, total + 1, tmp);
    fclose(tmp);
    if (got == total) {
        size_t at = 0;
        for (size_t i = 0; i < entry_count; i++) {
            Entry *e = &entries[i];
            if (!e->selected || !is_link(e))
                continue;
            e->target = need(malloc(e->size + 1));
            memcpy(e->target, data + at, e->size);
            e->target[e->size] = '\0';
            at += e->size;
        }
    }
    free(data);
}

/* ---- the pass ---- */

static void report_unmatched(void)
{
    for (int k = 0; k < include_count; k++)
        if (!include_seen[k])
            fprintf(err, "ktunzip: no entry of %s matches \"%s\"\n", shown_archive, includes[k]);
}

static int unmatched_result(int result)
{
    for (int k = 0; k < include_count; k++)
        if (!include_seen[k])
            return worse(result, KTUNZIP_NO_MATCH);
    return result;
}

/* One pass over the archive for an extraction, a test or the comment: the
 * run state reset, the flags that the option letters would set and those
 * without a letter, the selection, then the archive driver. */
static int run_pass(void)
{
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    int extracting = action == EXTRACT;
    cflag = action == TO_STDOUT || action == TO_PIPE;
    tflag = action == TEST;
    fflag = extracting && freshen;
    uflag = extracting && (freshen || update);
    overwrite_none = extracting && never_overwrite;
    overwrite_all = force_flag = extracting && overwrite;
    jflag = extracting && junk_paths;
    yflag = extracting && append;
    aflag = text_mode;
    V_flag = keep_versions;
    zflag = action == COMMENT;
    /* The library's quietness: tests show their status lines at 0 only,
     * extraction at 1 too (where it no longer shows the comment, which the
     * survey has shown). */
    if (action == COMMENT)
        quietflg = 0;
    else if (quiet == 2 || action == TO_PIPE)
        quietflg = 2;
    else
        quietflg = tflag ? 0 : 1;
    if (action != COMMENT)
        select_for_pass();
    pCallBack = NULL; /* set member by member (progress_start) */

    walk_testing = tflag;
    walk_quiet = action == TO_PIPE ? 2 : quiet;
    data_on_stdout = cflag;
    out_policy = err_policy = action == COMMENT ? PASS : WALK;
    int result = process_zipfile();
    walk_finish();
    out_policy = err_policy = PASS;
    return result;
}

/* The last line of an extraction or a test. */
static void print_verdict(int result)
{
    fflush(out);
    if (action == TEST) {
        long untested = chosen.entries - tally.files - tally.folders - tally.failed - tally.skipped;
        long failed = tally.failed + (untested > 0 ? untested : 0);
        int clean = failed == 0 && result <= KTUNZIP_WARNING;
        fprintf(out, "%s %s: ", clean ? "No errors detected in" : "Errors detected in",
                shown_archive);
        put_counts(out, tally.files, tally.folders);
        fputs(" tested", out);
        if (tally.files + tally.folders > 0)
            fprintf(out, ", %llu byte%s", (unsigned long long)tally.bytes, plural(tally.bytes));
        if (failed > 0)
            fprintf(out, "; %ld failed", failed);
    } else {
        long rest = chosen.files - tally.files - tally.failed - tally.skipped;
        fprintf(out, "Extracted from %s: ", shown_archive);
        put_counts(out, tally.files, tally.folders);
        if (tally.files > 0)
            fprintf(out, ", %llu byte%s", (unsigned long long)tally.bytes, plural(tally.bytes));
        /* The rest were not written: existing files kept, or (with -f) files
         * not there to freshen; after an error some may have been refused. */
        if (rest > 0)
            fprintf(out,
                    result > KTUNZIP_WARNING ? "; %ld not written"
                    : freshen                ? "; %ld kept or not there"
                                             : "; %ld kept",
                    rest);
        if (tally.failed > 0)
            fprintf(out, "; %ld failed", tally.failed);
    }
    if (tally.skipped > 0)
        fprintf(out, "; %ld skipped (not supported)", tally.skipped);
    fputs(".\n", out);
}

static void report_kept_at_end(void)
{
    if (kept_count == 0)
        return;
    fprintf(err, "ktunzip: input ended at a question: kept %ld existing file%s: %s%s\n", kept_count,
            plural((uint64_t)kept_count), kept_names, kept_count > 10 ? ", ..." : "");
}

/* ---- the folder of -d ---- */

/* Makes every missing folder of path, like mkdir -p.  0 or -1 (errno). */
static int make_folders(const char *path)
{
    char *copy = need(strdup(path));
    for (char *p = copy + 1;; p++) {
        if (*p == '/' || *p == '\0') {
            char c = *p;
            *p = '\0';
            if (mkdir(copy, 0777) != 0 && errno != EEXIST) {
                free(copy);
                return -1;
            }
            *p = c;
            if (c == '\0')
                break;
        }
    }
    free(copy);
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

/* Once the archive is found: the library opens it by the path in zipfn,
 * which -d's change of folder would break, so a relative one is made
 * absolute first; then the folder is made and entered. */
static int enter_folder(void)
{
    if (zipfn[0] != '/') {
        char *cwd = getcwd(NULL, 0);
        if (!cwd || strlen(cwd) + strlen(zipfn) + 2 > sizeof zipfn) {
            fprintf(err, "ktunzip: cannot find the current folder: %s\n",
                    cwd ? strerror(ENAMETOOLONG) : strerror(errno));
            free(cwd);
            return exit_status(KTUNZIP_CREATE_FAILED);
        }
        char *full = joined(cwd, "/");
        char *path = joined(full, zipfn);
        strcpy(zipfn, path);
        free(path);
        free(full);
        free(cwd);
    }
    if (make_folders(folder) != 0 || chdir(folder) != 0) {
        fprintf(err, "ktunzip: cannot make or enter the folder %s: %s\n", folder, strerror(errno));
        return exit_status(KTUNZIP_CREATE_FAILED);
    }
    return -1;
}

/* ---- help, version ---- */

static int help(void)
{
    fputs("Usage: ktunzip [-options[modifiers]] archive[.zip] [pattern ...] [-d DIR]\n"
          "               [--exclude PATTERN ...]\n"
          "Lists, tests and extracts the entries of a ZIP archive (every entry, or those\n"
          "the patterns select).  Without an action, extract.\n"
          "\n"
          "Actions:\n"
          "  -x          extract (the default)\n"
          "  -l          list names, sizes, dates and times\n"
          "  -v          list in long form: method, compressed size, CRC-32, mode, links\n"
          "  --json      list as JSON, one object per line and entry\n"
          "  -c          extract to standard output, with the usual messages\n"
          "  -p          extract to standard output without messages (for pipes)\n"
          "  -f          freshen existing files, create none\n"
          "  -u          update files, create where needed\n"
          "  -t          test the archive: expand every entry and check its CRC\n"
          "  -z          show the archive comment\n"
          "Modifiers:\n"
          "  -n          never overwrite existing files\n"
          "  -o          overwrite existing files without asking\n"
          "  -j          junk paths: make no folders\n"
          "  -q          quiet: no line per entry, only warnings, errors and the verdict\n"
          "  -qq         quieter: only errors\n"
          "  -a          convert text (CR LF => LF)\n"
          "  -V          keep VMS \";version\" suffixes of names\n"
          "  -y          append to existing files\n"
          "  -C, --ignore-case  match patterns without regard to case\n"
          "  -U          accepted and without effect: names are lower-cased only for\n"
          "              archives made on MS-DOS, VM/CMS and CP/M systems whose\n"
          "              names are all in capitals\n"
          "  -d DIR      extract into DIR, made when missing (once the archive is found)\n"
          "  --exclude PATTERN  leave out the entries PATTERN selects (repeatable)\n"
          "  -h, --help  show this help;  --version  show the library's version\n"
          "\n"
          "Members stored, shrunk, reduced (factors 1 to 4), imploded and deflated are\n"
          "extracted and tested.\n"
          "Patterns use *, ? and [set] (quote them for the shell); * and ? also match '/'.\n"
          "A pattern that names a folder selects everything in it.  Matching is\n"
          "case-sensitive, except for the lower-cased names of MS-DOS-era systems and\n"
          "under -C.  All patterns and excludes form one selection, applied in one pass.\n"
          "Options are also taken from the environment variable KTUNZIP, before the\n"
          "command line's.\n"
          "Without -n or -o, ktunzip asks before replacing a file; where standard input\n"
          "ends, the file is kept and the status is at least 1.\n"
          "On a terminal, a member of 4 MB or more shows its progress while it is\n"
          "extracted or tested (not under -q).\n"
          "\n"
          "Examples:\n"
          "  ktunzip docs                   extract docs.zip here\n"
          "  ktunzip -l docs 'src/*.c'      list its C sources\n"
          "  ktunzip -t docs                test it\n"
          "  ktunzip -o -d out docs lib --exclude '*.o'\n"
          "                                 extract the folder lib into out, no objects\n"
          "\n"
          "Exit status: 0 success, 1 warning, 2 error worked around, invalid data or not a\n"
          "ZIP archive, 3 damaged archive (also a bus error or segmentation fault), 5 no\n"
          "memory, 9 cannot open, 10 bad usage, 11 multi-disk archive, 51 archive ended\n"
          "early, 103 CRC error, 141 the reader of standard output went away, 152-158\n"
          "output failures (library results 502-508; 152 also a -d folder that cannot be\n"
          "made), 201 archive not found, 202 no memory for buffers, 211 a pattern matched\n"
          "nothing, 255 anything else; 130 and 143 after SIGINT and SIGTERM (the member\n"
          "being written is removed).\n",
          out);
    return 0;
}

static int version(void)
{
    /* The record comes from the library's allocation operator, which a C
     * program cannot release; it lives until the process ends. */
    static VersionRecord *v;
    v = GetVersionInfo();
    fprintf(out, "ktunzip, libktunzip release %.5s%c, build %.5s of %.20s %.20s\n", v->version_code,
            v->version_letter, v->build_number, v->build_date, v->build_time);
    return 0;
}

static int bad_usage(const char *fmt, const char *what)
{
    fprintf(err, "ktunzip: ");
    fprintf(err, fmt, what);
    fprintf(err, "\nRun 'ktunzip -h' for the options.\n");
    return 10;
}

/* ---- arguments ---- */

/* Applies one cluster of option letters ("-ojq"); a "d" takes the rest of
 * the cluster or the next argument as its folder.  Returns -1 when done,
 * else the exit status to end with. */
static int take_options(const char *cluster, char **argv, int *i, int argc)
{
    static char letter[2];
    for (const char *p = cluster + 1; *p; p++) {
        switch (*p) {
        case 'x':
            action = EXTRACT;
            break;
        case 'l':
            action = LIST;
            break;
        case 'v':
            action = LIST_LONG;
            break;
        case 'c':
            action = TO_STDOUT;
            break;
        case 'p':
            action = TO_PIPE;
            break;
        case 't':
            action = TEST;
            break;
        case 'z':
            action = COMMENT;
            break;
        case 'f':
            freshen = 1;
            break;
        case 'u':
            update = 1;
            break;
        case 'n':
            never_overwrite = 1;
            break;
        case 'o':
            overwrite = 1;
            break;
        case 'j':
            junk_paths = 1;
            break;
        case 'q':
            quiet += quiet < 2;
            break;
        case 'V':
            keep_versions = 1;
            break;
        case 'y':
            append = 1;
            break;
        case 'a':
            text_mode = 1;
            break;
        case 'C':
            ignore_case = 1;
            break;
        case 'U':
            break;
        case 'h':
            exit(help());
        case 'd':
            if (p[1]) {
                folder = p + 1;
            } else if (*i + 1 < argc) {
                folder = argv[++*i];
            } else {
                return bad_usage("option -d needs a folder%s", "");
            }
            return -1;
        default:
            letter[0] = *p;
            return bad_usage("unknown option -%s", letter);
        }
    }
    return -1;
}

static void add_distinct(char **list, int *count, char *arg)
{
    for (int k = 0; k < *count; k++)
        if (strcmp(list[k], arg) == 0)
            return;
    list[(*count)++] = arg;
}

/* Long options: --help, --version, --json, --ignore-case, --exclude P and
 * --exclude=P.  Returns -1 when taken, else the exit status. */
static int take_long_option(char *arg, char **argv, int *i, int argc)
{
    if (strcmp(arg, "--help") == 0)
        exit(help());
    if (strcmp(arg, "--version") == 0)
        exit(version());
    if (strcmp(arg, "--json") == 0) {
        action = LIST_JSON;
    } else if (strcmp(arg, "--ignore-case") == 0) {
        ignore_case = 1;
    } else if (strncmp(arg, "--exclude=", 10) == 0) {
        add_distinct(excludes, &exclude_count, arg + 10);
    } else if (strcmp(arg, "--exclude") == 0) {
        if (*i + 1 >= argc)
            return bad_usage("option --exclude needs a pattern%s", "");
        add_distinct(excludes, &exclude_count, argv[++*i]);
    } else {
        return bad_usage("unknown option %s", arg);
    }
    return -1;
}

/* Options may stand anywhere; "--" ends them.  The first other argument is
 * the archive, the rest are patterns (each distinct one kept once); empty
 * arguments are passed over. */
static int parse(int argc, char **argv)
{
    int options_done = 0;
    includes = need(calloc((size_t)argc + 1, sizeof *includes));
    excludes = need(calloc((size_t)argc + 1, sizeof *excludes));
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        int status = -1;
        if (arg[0] == '\0') {
            continue; /* names nothing; envargs makes one of leading blanks */
        } else if (!options_done && strcmp(arg, "--") == 0) {
            options_done = 1;
        } else if (!options_done && arg[0] == '-' && arg[1] == '-') {
            status = take_long_option(arg, argv, &i, argc);
        } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            status = take_options(arg, argv, &i, argc);
        } else if (!archive) {
            archive = arg;
        } else {
            add_distinct(includes, &include_count, arg);
        }
        if (status >= 0)
            return status;
    }
    if (!archive)
        return bad_usage("no archive given%s", "");
    include_seen = need(calloc((size_t)include_count + 1, 1));
    include_trees = need(calloc((size_t)include_count + 1, sizeof *include_trees));
    exclude_trees = need(calloc((size_t)exclude_count + 1, sizeof *exclude_trees));
    for (int k = 0; k < include_count; k++) {
        if (ignore_case)
            includes[k] = lowered(includes[k]);
        include_trees[k] = tree_form(includes[k]);
    }
    for (int k = 0; k < exclude_count; k++) {
        if (ignore_case)
            excludes[k] = lowered(excludes[k]);
        exclude_trees[k] = tree_form(excludes[k]);
    }
    return -1;
}

/* ---- the run ---- */

static int list_archive(int result)
{
    if (action == LIST_LONG || action == LIST_JSON) {
        read_link_targets();
        for (size_t i = 0; i < entry_count; i++)
            if (entries[i].selected)
                action == LIST_JSON ? list_json_line(&entries[i]) : list_long_line(&entries[i]);
    }
    list_totals();
    fflush(out);
    report_unmatched();
    return unmatched_result(result);
}

/* ---- standard streams and signals ---- */

/* Descriptors 0, 1 and 2 are open before anything else, on /dev/null where
 * they were closed: otherwise the archive or an output file would get one
 * of them, and the status lines and messages would land in that file. */
static void open_standard_streams(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        /* open gives the lowest free descriptor, which is fd. */
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd)
            close(null);
    }
}

/* SIGINT and SIGTERM: the file this run was creating for the member being
 * written is removed (a file it was appending to stays), and the command
 * ends with status 128 + the signal number, so that an interrupted run never
 * looks successful. */
static void interrupted(int sig)
{
    remove_unfinished_output();
    static const char newline[] = "\n";
    ssize_t ignored = write(STDERR_FILENO, newline, sizeof newline - 1);
    (void)ignored;
    _exit(128 + sig);
}

/* Installs f for sig unless the command was started with sig ignored (as
 * by nohup, or a shell's background job): what the caller chose stays. */
static void catch_signal(int sig, void (*f)(int))
{
    struct sigaction old;
    if (sigaction(sig, NULL, &old) == 0 && old.sa_handler == SIG_IGN)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = f;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, NULL);
}

int main(int argc, char **argv)
{
    open_standard_streams();
    catch_signal(SIGINT, interrupted);
    catch_signal(SIGTERM, interrupted);
    catch_signal(SIGBUS, handler);
    catch_signal(SIGSEGV, handler);

    out = stdout;
    err = stderr;
    envargs(&argc, &argv, "KTUNZIP");
    int status = parse(argc, argv);
    if (status >= 0)
        return status;
    if ((status = check_not_a_folder()) >= 0)
        return status;

    out_is_terminal = isatty(1);
    progress_setup();
    route_library_streams();

    int result = survey();
    if ((status = report_first_contact(result)) >= 0)
        return status;
    if (action == LIST || action == LIST_LONG || action == LIST_JSON) {
        if (captured_len > 0)
            fwrite(captured, 1, captured_len, err); /* the listing's own findings */
        return exit_status(list_archive(result));
    }

    if (folder && action == EXTRACT && (status = enter_folder()) >= 0)
        return status;
    if (action != COMMENT)
        report_unmatched();
    result = run_pass();
    if (action != COMMENT)
        result = unmatched_result(result);
    report_kept_at_end();
    if ((action == EXTRACT || action == TO_STDOUT || action == TEST) && quiet < 2)
        print_verdict(result);
    fflush(out);
    if (kept_count > 0)
        result = worse(result, KTUNZIP_WARNING);
    return exit_status(result);
}
