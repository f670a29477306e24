/* progress.c -- the progress figures of a large member on a terminal, and
 * the one line of a pass shared among worker processes. */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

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
    int drawn_inline;    /* ... after the status line, not on a line of their own */
    size_t status_width; /* its status line's length (inline) */
    char name[64];       /* its name, visible, cut (own line) */
} bar;

static int progress_report(int offset);

/* Under --jobs the members are unpacked by worker processes, which print
 * nothing themselves; the parent draws one line for the whole share out
 * ("  37 of 150 members: 33.5 MB of 120.0 MB  27%"), on a line of its own,
 * from a slot per worker in memory shared before the forks.  A worker
 * writes its slot as each of its entries settles (the entry's size from the
 * central directory), and, while a member of 4 MB or more runs, from the
 * timer as a test does: the member's bytes so far added (a timer rather
 * than the library's callback, which would end the batched writes of the
 * extraction).  The parent reads the slots between its reads of the
 * workers' pipes, a few times a second, and draws the line where the
 * terminal's cursor stands (progress_output follows what is written
 * there): on a line of its own where that line is empty, or, as a member's
 * figures are, after the status line standing there (when standard output
 * is that terminal, the line of the first member not done waits for its
 * end).  Only the worker writes its slot; each field is a 32-bit word,
 * whole on every machine, so the byte counts are kept in KiB. */
typedef struct JobsSlot {
    uint32_t members; /* of its entries, those settled */
    uint32_t kib;     /* their bytes, and those of the member under way so far, in KiB */
} JobsSlot;
enum { JOBS_INTERVAL_MS = 200 };
static JobsSlot *slots;          /* one per worker, shared; NULL: no line */
static int slot_count;
static uint64_t jobs_members;    /* the workers' entries */
static uint64_t jobs_bytes;      /* their bytes */
static double jobs_drawn_at;     /* when the line was drawn last (s), 0 before */
static size_t line_width;        /* characters on the terminal's last line (0: empty) */
static JobsSlot *own_slot;       /* in a worker: its slot, or NULL */
static uint64_t settled_bytes;   /* in a worker: the bytes of its entries settled */
static uint32_t settled_members; /* ... and their number */

/* Holds the timer's signal back while the router handles library text,
 * when the timer runs (no system call otherwise); release_timer lets a tick
 * that came meanwhile draw, or find the member ended. */
void hold_timer(void)
{
    if (timer_armed && !timer_held) {
        sigprocmask(SIG_BLOCK, &timer_signal, &mask_unheld);
        timer_held = 1;
    }
}

void release_timer(void)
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

/* Writes text over the figures drawn before: after the status line when
 * inline, else from the start of the line.  The caller has flushed
 * standard output, where the status line may wait. */
static void draw_over(const char *text, size_t len, int after_status)
{
    size_t room = (size_t)terminal_columns - 1 - (after_status ? bar.status_width : 0);
    if (len > room)
        len = room;
    char line[4 * PROGRESS_TEXT_MAX], *q = line;
    q = after_status ? put_repeated(q, '\b', bar.drawn) : put_text(q, "\r");
    memcpy(q, text, len);
    q += len;
    if (len < bar.drawn) {
        q = put_repeated(q, ' ', bar.drawn - len);
        q = put_repeated(q, '\b', bar.drawn - len);
    }
    bar.drawn = len;
    bar.drawn_inline = after_status;
    write_terminal(line, (size_t)(q - line));
}

/* " of 8.4 MB  25%": the whole and the share done of it. */
static char *put_share(char *p, uint64_t so_far, uint64_t whole)
{
    unsigned percent = so_far >= whole ? 100 : (unsigned)(so_far * 100 / whole);
    p = put_size(put_text(p, " of "), whole);
    p = put_repeated(p, ' ', percent < 10 ? 3 : percent < 100 ? 2 : 1);
    return put_text(put_decimal(p, percent), "%");
}

/* Draws the member's figures over those drawn before. */
static void progress_draw(uint64_t so_far)
{
    if (progress_inline && bar.status_width + 1 >= (size_t)terminal_columns)
        return; /* a wrapped status line cannot be written over */
    char text[PROGRESS_TEXT_MAX], *p = text;
    p = put_text(p, progress_inline ? " " : "  ");
    if (!progress_inline)
        p = put_text(put_text(p, bar.name), ": ");
    p = put_size(p, so_far);
    if (bar.size > 0)
        p = put_share(p, so_far, bar.size);
    draw_over(text, (size_t)(p - text), progress_inline);
}

void progress_clear(void)
{
    if (bar.drawn == 0)
        return;
    size_t n = bar.drawn;
    bar.drawn = 0;
    char line[3 * PROGRESS_TEXT_MAX + 2], *q = line;
    if (bar.drawn_inline) {
        q = put_repeated(q, '\b', n);
        q = put_repeated(q, ' ', n);
        q = put_repeated(q, '\b', n);
    } else {
        q = put_repeated(put_text(q, "\r"), ' ', n);
        q = put_text(q, "\r");
    }
    write_terminal(line, (size_t)(q - line));
}

static uint32_t in_kib(uint64_t bytes)
{
    uint64_t kib = bytes >> 10;
    return kib > UINT32_MAX ? UINT32_MAX : (uint32_t)kib;
}

/* The timer's handler: the member's figures drawn, or in a worker written
 * to its slot.  The library may be changing outpos64 as it reads it: an
 * aligned 64-bit load is whole on the machines this is built for, and a
 * figure a buffer behind does no harm. */
static void progress_tick(int sig)
{
    (void)sig;
    int saved = errno;
    uint64_t so_far = outpos64 + outcnt;
    if (bar.size > 0 && so_far > bar.size)
        so_far = bar.size;
    if (bar.active && own_slot)
        __atomic_store_n(&own_slot->kib, in_kib(settled_bytes + so_far), __ATOMIC_RELAXED);
    else if (bar.active && (bar.size > 0 || so_far >= PROGRESS_MIN_BYTES))
        progress_draw(so_far);
    errno = saved;
}

/* At a member's status line, before its data.  When extracting, the
 * callback is set only for a member that is followed, since the library
 * writes in larger batches where no callback is set; when testing, the
 * figures are drawn at once (so the timer's first tick redraws them) and
 * the timer runs until the member ends.  A worker follows the member with
 * the timer either way, for its slot; the parent's own passes under --jobs
 * draw nothing, since their lines are kept to be printed in their turn. */
void progress_start(size_t status_width, int folder)
{
    progress_stop();
    if (!progress_wanted)
        return;
    if (pass_map && !own_slot) {
        pCallBack = NULL;
        return; /* the parent's own pass of a shared one: its lines are printed later */
    }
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
        if (own_slot)
            return; /* the parent draws */
        flush_output(); /* the status line first */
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
    flush_output(); /* the status line first */
    progress_draw(so_far);
    return 0;
}

/* At the member's end and before any question: the timer off first, so
 * that no tick draws again. */
void progress_stop(void)
{
    if (timer_armed)
        set_timer(0);
    progress_clear();
    bar.active = 0;
}

/* The timer's handler set.  SA_RESTART: a tick never fails a read or write
 * of the library's (an answer read from standard input among them). */
static int catch_ticks(void)
{
    struct sigaction tick;
    memset(&tick, 0, sizeof tick);
    tick.sa_handler = progress_tick;
    tick.sa_flags = SA_RESTART;
    sigemptyset(&tick.sa_mask);
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, SIGALRM);
    return sigaction(SIGALRM, &tick, NULL) == 0;
}

void progress_setup(void)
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
        progress_timed = catch_ticks();
        progress_wanted = progress_timed;
    }
}

/* ---- the line of the workers ---- */

void progress_jobs_begin(int workers, uint64_t members, uint64_t bytes)
{
    if (!progress_wanted || workers <= 0 || bytes < PROGRESS_MIN_BYTES)
        return;
    size_t size = (size_t)workers * sizeof *slots;
    void *shared = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return; /* the pass goes on without the line */
    slots = shared; /* zero, as mapped */
    slot_count = workers;
    jobs_members = members;
    jobs_bytes = bytes;
    jobs_drawn_at = 0;
    line_width = 0; /* the line that counted the workers has ended */
}

void progress_worker(int w)
{
    pCallBack = NULL;
    if (!slots || w < 0 || w >= slot_count) {
        progress_wanted = 0;
        return;
    }
    own_slot = &slots[w];
    if (!progress_timed)
        progress_timed = catch_ticks();
    progress_wanted = progress_timed;
}

void progress_settled(uint64_t central_index)
{
    if (!own_slot)
        return;
    settled_members++;
    if (central_index < entry_count)
        settled_bytes += entries[central_index].size;
    __atomic_store_n(&own_slot->members, settled_members, __ATOMIC_RELAXED);
    __atomic_store_n(&own_slot->kib, in_kib(settled_bytes), __ATOMIC_RELAXED);
}

/* The line of the workers stands where text to a file would not reach it,
 * and is left there; the member figures are erased before any text. */
void progress_output(int fd, const char *text, size_t len)
{
    int to_terminal = fd == 2 || progress_inline;
    if (!slots || to_terminal)
        progress_clear();
    if (!slots || !to_terminal)
        return;
    const char *end = memrchr(text, '\n', len);
    line_width = end ? len - (size_t)(end + 1 - text) : line_width + len;
}

/* The slots added up and drawn; all done shows the whole. */
static void jobs_draw(void)
{
    flush_output();
    int after_status = line_width > 0;
    if (after_status && line_width + 1 >= (size_t)terminal_columns)
        return; /* a wrapped line cannot be written over */
    uint64_t members = 0, bytes = 0;
    for (int w = 0; w < slot_count; w++) {
        members += __atomic_load_n(&slots[w].members, __ATOMIC_RELAXED);
        bytes += (uint64_t)__atomic_load_n(&slots[w].kib, __ATOMIC_RELAXED) << 10;
    }
    if (members >= jobs_members || bytes > jobs_bytes)
        bytes = jobs_bytes;
    char text[PROGRESS_TEXT_MAX], *p = text;
    p = put_decimal(put_text(p, after_status ? " " : "  "), members);
    p = put_decimal(put_text(p, " of "), jobs_members);
    p = put_text(put_text(put_text(p, " member"), plural(jobs_members)), ": ");
    p = put_share(put_size(p, bytes), bytes, jobs_bytes);
    bar.status_width = line_width;
    draw_over(text, (size_t)(p - text), after_status);
}

int progress_jobs_tick(void)
{
    if (!slots)
        return -1;
    double now = seconds_now();
    if (jobs_drawn_at == 0 || now - jobs_drawn_at >= JOBS_INTERVAL_MS / 1000.0) {
        jobs_drawn_at = now;
        jobs_draw();
    }
    int wait = (int)((jobs_drawn_at - now) * 1000) + JOBS_INTERVAL_MS + 1;
    return wait < 1 ? 1 : wait;
}

void progress_jobs_end(void)
{
    if (!slots)
        return;
    progress_clear();
    munmap(slots, (size_t)slot_count * sizeof *slots);
    slots = NULL;
    slot_count = 0;
}
