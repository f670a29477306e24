/* jobs.c -- one extraction or test shared among worker processes.
 *
 * The library keeps its state per process, so the pass is shared among
 * processes: after the survey, the selected entries are dealt out to N
 * workers, balanced by compressed size (largest first; entries of the same
 * name go to one worker, in archive order).  Each worker is a fork of the
 * command that runs the library's pass with a share map: its own entries
 * marked here, the other selected ones elsewhere (so its "file #N" numbers
 * are those of one pass), links and folder times left to the parent.
 *
 * Protocol: a worker sends everything the router would print, as records
 * on a pipe of its own: the walk's step and entry (walk_step, entry_index),
 * the stream, the length, the text.  A record JOB_SETTLED follows the last
 * text of each entry it settles (whether the entry was admitted, and what
 * became of it); the first text of each member goes at once, which tells
 * the parent that the worker has read its batch of central headers, so
 * that the entries of its share up to the batch's end are admitted or
 * refused.  Its last record
 * (JOB_DONE) holds its tally, the outcome of each of its entries
 * (share_outcomes) and the files it kept at the end of input.  The write-error question comes as a record JOB_ASK,
 * after which the worker reads the answer from its standard input, a pipe
 * from the parent.
 *
 * The parent prints, as the records come, the longest part of one pass's
 * output that is complete: per batch of 64 admitted entries, the refusals
 * read in it, then the members' lines in archive order, an entry's lines
 * once it is settled.  The entries of its own last pass (links, entries at
 * or under a link's name, folder entries that neither its first pass nor a
 * pass of its own at their turn (early_folders) visited; folder times at
 * the very end of it) are settled when the workers have ended, so the
 * printing waits at the first of them.  A question is asked
 * when its member's turn comes (or, when every worker still running waits
 * for an answer, the first of them at once), as one pass asks it; after an
 * answer that stops, or the end of input, the later ones are answered with
 * a stop and not asked.  The result is the outcomes replayed in archive
 * order by the walk's rules: a failure at a local header replaces the
 * result, anything else raises it, refusals make at least 1.
 *
 * What would make the shares differ from one pass runs as one pass, with a
 * reason: a finding of the survey in the central directory, questions
 * (existing files or names met twice without -o or -n, VAX/VMS entries),
 * appending (-y), junked paths (-j). */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Record steps beyond the walk's (KT_STEP_*). */
enum { JOB_SETTLED = 253, JOB_ASK = 254, JOB_DONE = 255, SOURCE_PARENT = -1 };

/* A record's head, as written on the pipe and kept by the parent. */
typedef struct Record {
    uint64_t index; /* entry_index at the time */
    uint32_t len;   /* bytes of text after the head */
    uint8_t step;   /* walk_step, or JOB_* */
    uint8_t fd;     /* 1 or 2; JOB_SETTLED: 1 when the entry was admitted */
} Record;

/* ---- in a worker (and the parent's last pass): records out ---- */

static int capture_fd = -1;   /* the pipe to the parent, in a worker */
static char *capture_buf;     /* records not yet written, or (parent) kept */
static size_t capture_len, capture_cap;
static int capturing;         /* emit goes to records */

static void put_bytes(const void *p, size_t n)
{
    if (capture_len + n > capture_cap) {
        capture_cap = (capture_len + n) * 2 + 4096;
        capture_buf = need(realloc(capture_buf, capture_cap));
    }
    memcpy(capture_buf + capture_len, p, n);
    capture_len += n;
}

static void flush_capture(void)
{
    size_t at = 0;
    while (capture_fd >= 0 && at < capture_len) {
        ssize_t n = write(capture_fd, capture_buf + at, capture_len - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); /* the parent has gone */
        at += (size_t)n;
    }
    if (capture_fd >= 0)
        capture_len = 0;
}

static void put_record(uint8_t step, uint64_t index, int fd, const void *text, size_t len)
{
    Record r;
    memset(&r, 0, sizeof r); /* its padding too: the bytes go out whole */
    r.index = index;
    r.len = (uint32_t)len;
    r.step = step;
    r.fd = (uint8_t)fd;
    put_bytes(&r, sizeof r);
    put_bytes(text, len);
    if (capture_fd >= 0 && capture_len > 65536)
        flush_capture();
}

static uint64_t member_told = UINT64_MAX; /* the member whose first text went at once */

int jobs_capture(int fd, const char *text, size_t len)
{
    if (!capturing)
        return 0;
    put_record((uint8_t)walk_step, entry_index, fd, text, len);
    if (capture_fd >= 0 && walk_step == KT_STEP_MEMBER && entry_index != member_told) {
        member_told = entry_index;
        flush_capture();
    }
    return 1;
}

void jobs_settled(uint64_t index, int admitted, int state)
{
    if (capture_fd < 0 || !capturing)
        return;
    uint8_t text = (uint8_t)state;
    put_record(JOB_SETTLED, index, admitted, &text, 1);
    flush_capture();
}

static int answers_from_parent = 1; /* in a worker: its standard input is the parent's pipe */

int jobs_question(int fd, const char *text, size_t len)
{
    if (capture_fd < 0 || !capturing || !answers_from_parent)
        return 0;
    put_record(JOB_ASK, entry_index, fd, text, len);
    flush_capture();
    return 1;
}

void jobs_no_answers(void)
{
    if (capture_fd < 0 || !answers_from_parent)
        return;
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        close(null);
    }
    clearerr(stdin);
    answers_from_parent = 0;
}

/* ---- the parent's view ---- */

/* A text of an entry, kept until the entry's turn comes. */
typedef struct Piece {
    struct Piece *next; /* the entry's next text */
    uint64_t index;     /* the entry */
    uint32_t len;       /* bytes of text */
    int source;         /* the worker that sent it, or SOURCE_PARENT */
    uint8_t fd;         /* 1 or 2 */
    uint8_t central;    /* read in the central directory: before the batch's members */
    uint8_t ask;        /* the write-error question */
    uint8_t asked;      /* ... asked already, before its turn */
    char text[];
} Piece;

typedef struct Worker {
    pid_t pid;
    int fd;          /* read end of its pipe, -1 once at its end */
    int answer_fd;   /* write end of its standard input, -1 once closed */
    char *data;      /* what it sent and is not yet taken apart */
    size_t len, cap;
    int done;        /* its last record came */
    int past_before; /* it has sent a record of the walk or after it */
    size_t read_to;  /* its entries below this are admitted or refused */
    Piece *question; /* the question it waits on, or NULL */
} Worker;

static Worker *workers;
static int worker_count;
static volatile sig_atomic_t forwarding; /* workers are running */

/* Per entry, while the pass is shared. */
enum {
    ENTRY_SETTLED = 1,  /* its lines are all there */
    ENTRY_ADMITTED = 2, /* it counts among its batch's 64 */
    ENTRY_WRITTEN = 4   /* a worker wrote its file (KT_MEMBER_DONE) */
};
static uint8_t *entry_state;          /* ENTRY_* */
static Piece **first_piece, **last_piece; /* its texts not yet printed */
static const uint8_t *entry_owner;    /* the worker of an entry not in entry_last */
static const uint8_t *entry_last;     /* the parent settles it (LAST_*) */
static char **entry_names;            /* as the file system sees them (comparable) */
static Piece *before_first, *before_last; /* the first worker's texts before the walk */
static int end_warning;               /* the first worker's walk warned at its end */
static int32_t *all_outcomes;         /* every source's outcomes */
static int answers_ended;             /* later questions are answered with a stop */
static int worker_failed;             /* a worker ended early */

/* What has been printed: the batch [start, stop) once its end is known,
 * and the entry whose members' lines come next. */
static struct {
    int before_done; /* the texts before the walk are out */
    size_t start;    /* first entry of the batch */
    size_t scan;     /* entries below it are in the batch ... */
    int admitted;    /* ... with this many admitted */
    int stop_known;  /* the batch ends at scan: its refusals are out */
    size_t at;       /* the entry whose member lines come next */
} cursor;

void jobs_forward_signal(int sig)
{
    if (!forwarding)
        return;
    for (int w = 0; w < worker_count; w++)
        if (workers[w].pid > 0)
            kill(workers[w].pid, sig);
    for (int w = 0; w < worker_count; w++)
        if (workers[w].pid > 0)
            waitpid(workers[w].pid, NULL, 0);
}

/* The name as the file system will see it, for comparisons only: lower
 * case, backslashes as slashes (name mapping takes both as separators),
 * without the empty and "." folders on it and without the control bytes
 * the mapping drops: "./d/f" (bsdtar writes the names of a tree given as
 * ".") and "d//f" are the file "d/f".  Where two names differ here but
 * are one file, the comparison errs towards one file.  A name of no
 * folder but "." ("./") stays as it is. */
static char *comparable(const char *name)
{
    char *s = lowered(name);
    size_t to = 0, folder = 0; /* bytes kept; where the current folder's name begins */
    for (size_t i = 0; s[i]; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == '/' || c == '\\') {
            if (to == folder || (to == folder + 1 && s[folder] == '.')) {
                to = folder;
                continue;
            }
            s[to++] = '/';
            folder = to;
        } else if (c >= 0x20 && c != 0x7F && c != 0xFF) {
            s[to++] = (char)c;
        }
    }
    if (to == 0)
        return s; /* untouched: only separators and "." were skipped */
    s[to] = '\0';
    return s;
}

/* ---- names as keys ----
 * An open-addressing table of names by pointer and length, copying none:
 * the names met twice, the groups of one name, the folders on the names.
 * A slot's value is an entry's index, or the name's group. */
typedef struct Key {
    const char *s; /* NULL: a free slot */
    size_t len;
    size_t value;
} Key;

typedef struct Table {
    Key *slots;
    size_t mask; /* slots - 1, a power of two less one */
} Table;

/* A table with room for count keys, at most half full. */
static Table table_for(size_t count)
{
    size_t n = 16;
    while (n < 2 * count + 2)
        n *= 2;
    return (Table){need(calloc(n, sizeof(Key))), n - 1};
}

/* The slot of the key (s, len): where it stands, or the free one where it
 * goes (s NULL). */
static Key *slot_of(const Table *t, const char *s, size_t len)
{
    uint64_t h = 1469598103934665603u; /* FNV-1a */
    for (size_t k = 0; k < len; k++)
        h = (h ^ (unsigned char)s[k]) * 1099511628211u;
    for (size_t at = (size_t)h & t->mask;; at = (at + 1) & t->mask) {
        Key *key = &t->slots[at];
        if (!key->s || (key->len == len && memcmp(key->s, s, len) == 0))
            return key;
    }
}

/* Whether name equals a link's name or lies under it (links sorted). */
static int under_a_link(char **links, size_t n, const char *name)
{
    for (size_t k = 0; k < n; k++) {
        size_t m = strlen(links[k]);
        if (strncmp(name, links[k], m) == 0 && (name[m] == '\0' || name[m] == '/'))
            return 1;
    }
    return 0;
}

/* The entries the parent settles itself, in last[]: */
enum {
    LAST_LINKED = 1, /* a link, or an entry at or under a link's name */
    LAST_FOLDER = 2  /* a folder entry */
};

/* Why the pass cannot be shared, or NULL.  Marks the parent's entries
 * (links and what they stand on, folders) in last[]. */
static const char *serial_reason(int survey_result, uint8_t *last, char **names)
{
    if (survey_result != 0)
        return "the survey found trouble in the central directory";
    if (!keep_entries || (long)entry_count != surveyed)
        return "the entries were not all surveyed";
    int extracting = action == EXTRACT;
    if (extracting && append)
        return "-y appends in archive order";
    if (extracting && junk_paths)
        return "-j puts every name in one folder";
    int asks = extracting && !overwrite && !never_overwrite;
    /* Without -P or --password-file, the password is asked on the terminal
     * where standard error or input is one (password.c). */
    int asks_password = isatty(2) || isatty(0);
    char **links = need(calloc(entry_count + 1, sizeof *links));
    size_t link_count = 0;
    /* Names matter where files are made: a test has none. */
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected)
            continue;
        if (extracting)
            names[i] = comparable(entries[i].name);
        if (entries[i].format == 2 && !overwrite && !(action == TEST)) {
            free(links);
            return "entries stored in VMS format would be asked about";
        }
        if ((entries[i].flags & 1) && !password_arg && !password_file && asks_password) {
            free(links);
            return "encrypted members would ask for the password";
        }
        if (extracting && is_link(&entries[i]))
            links[link_count++] = names[i];
    }
    /* Names met twice: asked about without -o or -n. */
    int twice = 0;
    if (asks) {
        Table seen = table_for(entry_count);
        for (size_t i = 0; i < entry_count && !twice; i++) {
            if (!entries[i].selected || is_folder(&entries[i]))
                continue;
            Key *key = slot_of(&seen, names[i], strlen(names[i]));
            twice = key->s != NULL;
            *key = (Key){names[i], strlen(names[i]), i};
        }
        free(seen.slots);
    }
    if (twice) {
        free(links);
        return "names met twice would be asked about";
    }
    /* Existing files: a name whose first folder is missing is not there
     * (names come in folder order: the last first folder looked at is
     * remembered). */
    struct stat st;
    const char *top = NULL; /* the last first folder looked at, missing ... */
    size_t top_len = 0;
    int top_missing = 0; /* ... or there */
    for (size_t i = 0; extracting && i < entry_count; i++) {
        const Entry *e = &entries[i];
        if (!e->selected)
            continue;
        if (asks && !is_folder(e)) {
            size_t n = strcspn(e->name, "/");
            if (e->name[n] == '/' && n > 0 &&
                !(top && n == top_len && memcmp(e->name, top, n) == 0)) {
                char *folder_name = need(strndup(e->name, n));
                top_missing = lstat(folder_name, &st) != 0 && errno == ENOENT;
                free(folder_name);
                top = e->name;
                top_len = n;
            }
            int pruned = e->name[n] == '/' && n > 0 && top_missing;
            if (!pruned && lstat(e->name, &st) == 0) {
                free(links);
                return "existing files would be asked about";
            }
        }
        if (is_link(e) || under_a_link(links, link_count, names[i]))
            last[i] = LAST_LINKED;
        else if (is_folder(e))
            last[i] = LAST_FOLDER;
    }
    free(links);
    return NULL;
}

/* The folder entries that one pass would make itself (no earlier entry
 * lies in them): the parent makes them first, in a share pass of its own,
 * so that each says it was made as in one pass; the last pass stamps them.
 * In archive order, each folder entry is looked up among the folders on
 * the names before it. */
static void mark_first_folders(uint8_t *first, char **names)
{
    size_t folders = 0, count = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected)
            continue;
        size_t n = strlen(names[i]);
        folders += n > 0 && names[i][n - 1] == '/';
        for (size_t k = 0; k + 1 < n; k++)
            count += names[i][k] == '/';
    }
    if (folders == 0)
        return;
    Table on_names = table_for(count);
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected)
            continue;
        const char *name = names[i];
        size_t n = strlen(name);
        if (n > 0 && name[n - 1] == '/')
            first[i] = slot_of(&on_names, name, n)->s == NULL;
        for (size_t k = 0; k + 1 < n; k++) {
            if (name[k] != '/')
                continue;
            Key *key = slot_of(&on_names, name, k + 1);
            if (!key->s)
                *key = (Key){name, k + 1, i};
        }
    }
    free(on_names.slots);
}

/* Deals the entries not kept for the parent to the workers: groups of one
 * name together (extracting), the largest work first (work_of, with the
 * count of workers below), each to the least loaded worker. */
typedef struct Group {
    uint64_t weight;
    size_t first; /* its first entry */
    int worker;
} Group;

static uint64_t work_of(const Entry *e);

static int by_weight(const void *a, const void *b)
{
    const Group *x = a, *y = b;
    if (x->weight != y->weight)
        return x->weight > y->weight ? -1 : 1;
    return x->first < y->first ? -1 : x->first > y->first;
}

static void deal(uint8_t *owner, const uint8_t *last, char **names, int n)
{
    size_t *group_of = need(calloc(entry_count + 1, sizeof *group_of));
    Group *groups = need(calloc(entry_count + 1, sizeof *groups));
    Table by_name = table_for(entry_count);
    size_t g = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected || last[i])
            continue;
        size_t group = g;
        if (names[i]) {
            size_t len = strlen(names[i]);
            Key *key = slot_of(&by_name, names[i], len);
            if (key->s)
                group = key->value;
            else
                *key = (Key){names[i], len, g};
        }
        if (group == g)
            groups[g++] = (Group){0, i, 0};
        group_of[i] = group;
        groups[group].weight += work_of(&entries[i]);
    }
    free(by_name.slots);
    qsort(groups, g, sizeof *groups, by_weight);
    uint64_t load[JOBS_MAX] = {0};
    size_t *rank = need(calloc(g + 1, sizeof *rank)); /* a group's place once sorted */
    for (size_t k = 0; k < g; k++) {
        int least = 0;
        for (int w = 1; w < n; w++)
            if (load[w] < load[least])
                least = w;
        load[least] += groups[k].weight;
        groups[k].worker = least;
        rank[group_of[groups[k].first]] = k;
    }
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && !last[i])
            owner[i] = (uint8_t)groups[rank[group_of[i]]].worker;
    free(rank);
    free(groups);
    free(group_of);
}

/* Runs one share in forked worker w: its records to fd, then its tally and
 * outcomes; never returns. */
static void work(int fd, const uint8_t *map, int w)
{
    capture_fd = fd;
    forwarding = 0; /* the parent passes signals on, not a worker */
    capture_len = 0; /* what the parent kept and counted is its own */
    memset(&tally, 0, sizeof tally);
    capturing = 1;
    progress_worker(w);
    int32_t *outcomes = need(malloc((entry_count + 1) * sizeof *outcomes));
    for (size_t i = 0; i < entry_count; i++)
        outcomes[i] = -1;
    pass_map = map;
    pass_outcomes = outcomes;
    pass_share = 1;
    int result = run_pass(-1);
    capturing = 0;
    put_record(JOB_DONE, (uint64_t)result, 0, "", 0);
    put_bytes(&tally, sizeof tally);
    put_bytes(outcomes, entry_count * sizeof *outcomes);
    put_bytes(&kept_count, sizeof kept_count);
    put_bytes(kept_names, sizeof kept_names);
    flush_capture();
    _exit(0);
}

/* ---- the parent: records in, texts out in the order of one pass ---- */

static void flush_printed(void)
{
    write_pending_output();
    fflush(out);
}

/* Whether the entry's batch can be told: it is admitted or refused. */
static int decided(size_t i)
{
    if (!entries[i].selected || (entry_state[i] & ENTRY_SETTLED))
        return 1;
    if (entry_last[i])
        return 0;
    return i < workers[entry_owner[i]].read_to;
}

/* Of a decided entry: whether it counts among the batch's 64.  One its
 * worker has read and not settled was not refused. */
static int admitted(size_t i)
{
    if (!entries[i].selected)
        return 0;
    return !(entry_state[i] & ENTRY_SETTLED) || (entry_state[i] & ENTRY_ADMITTED);
}

/* A worker's member text or settlement at entry m: its walk has read the
 * central headers of m's batch, which ends at its 64th admitted entry. */
static void batch_read(int w, uint64_t m)
{
    Worker *k = &workers[w];
    while (m >= k->read_to && k->read_to < entry_count) {
        int count = 0;
        size_t i = k->read_to;
        for (; i < entry_count && count < 64; i++)
            if (entries[i].selected && !entry_last[i] && entry_owner[i] == w && admitted(i))
                count++;
        k->read_to = i;
    }
}

static void add_piece(int source, const Record *r, const char *text)
{
    if (r->index >= entry_count)
        return;
    Piece *p = need(malloc(sizeof *p + r->len));
    p->next = NULL;
    p->index = r->index;
    p->len = r->len;
    p->source = source;
    p->fd = r->fd;
    p->central = r->step == KT_STEP_CENTRAL;
    p->ask = r->step == JOB_ASK;
    p->asked = 0;
    memcpy(p->text, text, r->len);
    if (last_piece[r->index])
        last_piece[r->index]->next = p;
    else
        first_piece[r->index] = p;
    last_piece[r->index] = p;
    if (p->ask && source >= 0 && !answers_ended)
        workers[source].question = p;
}

/* One record of a source, but its last. */
static void take(int source, const Record *r, const char *text)
{
    if (source >= 0 && r->step != KT_STEP_BEFORE)
        workers[source].past_before = 1;
    switch (r->step) {
    case KT_STEP_BEFORE: /* the same in every source: the first worker's */
        if (source == 0 && r->len > 0) {
            Piece *p = need(malloc(sizeof *p + r->len));
            *p = (Piece){.len = r->len, .source = source, .fd = r->fd};
            memcpy(p->text, text, r->len);
            if (before_last)
                before_last->next = p;
            else
                before_first = p;
            before_last = p;
        }
        return;
    case KT_STEP_END:
        if (source == 0)
            end_warning = 1;
        return;
    case JOB_SETTLED:
        if (r->index < entry_count)
            entry_state[r->index] = ENTRY_SETTLED | (r->fd ? ENTRY_ADMITTED : 0) |
                                    (r->len > 0 && text[0] == KT_MEMBER_DONE ? ENTRY_WRITTEN : 0);
        if (source >= 0 && r->fd)
            batch_read(source, r->index);
        return;
    case KT_STEP_MEMBER:
    case JOB_ASK:
        if (source >= 0)
            batch_read(source, r->index);
        add_piece(source, r, text);
        return;
    default:
        add_piece(source, r, text);
        return;
    }
}

/* The last record of a worker: its result, tally and outcomes. */
static void take_last(Worker *k, const char *body)
{
    struct tally t;
    memcpy(&t, body, sizeof t);
    tally_add(&t);
    const char *o = body + sizeof t;
    for (size_t i = 0; i < entry_count; i++) {
        int32_t v;
        memcpy(&v, o + i * sizeof v, sizeof v);
        if (v != -1)
            all_outcomes[i] = v;
    }
    long kept;
    char names[sizeof kept_names];
    memcpy(&kept, o + entry_count * sizeof(int32_t), sizeof kept);
    memcpy(names, o + entry_count * sizeof(int32_t) + sizeof kept, sizeof names);
    names[sizeof names - 1] = '\0';
    kept_add(kept, names);
    k->done = 1;
}

/* Takes the whole records of a source's data; returns the bytes used. */
static size_t take_apart(int source, const char *data, size_t len)
{
    size_t at = 0;
    while (at + sizeof(Record) <= len) {
        Record r;
        memcpy(&r, data + at, sizeof r);
        size_t body = r.step == JOB_DONE ? sizeof(struct tally) + entry_count * sizeof(int32_t) +
                                               sizeof kept_count + sizeof kept_names
                                         : r.len;
        if (len - at - sizeof r < body)
            break;
        if (r.step == JOB_DONE) {
            if (source >= 0)
                take_last(&workers[source], data + at + sizeof r);
        } else {
            take(source, &r, data + at + sizeof r);
        }
        at += sizeof r + body;
    }
    return at;
}

static void print_piece(const Piece *p)
{
    capturing = 0;
    emit(p->fd, p->text, p->len);
}

/* Writes an answer on a worker's standard input (a worker that has gone
 * makes no SIGPIPE here). */
static void pass_answer(Worker *k, const char *answer, size_t len)
{
    struct sigaction quiet_pipe = {.sa_handler = SIG_IGN}, before;
    sigaction(SIGPIPE, &quiet_pipe, &before);
    while (k->answer_fd >= 0 && len > 0) {
        ssize_t n = write(k->answer_fd, answer, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer += n;
        len -= (size_t)n;
    }
    sigaction(SIGPIPE, &before, NULL);
}

/* From here on every question reads the end of its input: a stop. */
static void end_answers(void)
{
    answers_ended = 1;
    for (int w = 0; w < worker_count; w++) {
        if (workers[w].answer_fd >= 0)
            close(workers[w].answer_fd);
        workers[w].answer_fd = -1;
        workers[w].question = NULL;
    }
}

/* Asks a worker's question as one pass asks it and hands the answer on. */
static void ask_for(Piece *p)
{
    Worker *k = &workers[p->source];
    k->question = NULL;
    p->asked = 1;
    flush_printed();
    if (walk_ask_for_worker(p->fd, p->text, p->len) && answerbuf[0] == 'y')
        pass_answer(k, answerbuf, strlen(answerbuf));
    else
        end_answers();
}

/* A question at its turn: asked, or (asked before, or answered with a
 * stop unasked) only its line ended, where a status line stands open. */
static void put_question(Piece *p)
{
    if (!p->asked && !answers_ended && p->source >= 0) {
        ask_for(p);
        return;
    }
    if (quiet < 2)
        emit(p->fd, "\n", 1);
}

/* Prints the entry's texts that are there (only those of the central
 * directory, or all) and lets them go. */
static void print_entry(size_t i, int central_only)
{
    Piece *p;
    while ((p = first_piece[i]) != NULL && (!central_only || p->central)) {
        first_piece[i] = p->next;
        if (!p->next)
            last_piece[i] = NULL;
        if (p->ask)
            put_question(p);
        else
            print_piece(p);
        free(p);
    }
}

/* Prints what has become complete. */
static void advance(void)
{
    if (!cursor.before_done) {
        if (worker_count > 0 && !workers[0].past_before && workers[0].fd >= 0)
            return;
        for (Piece *p = before_first, *next; p; p = next) {
            next = p->next;
            print_piece(p);
            free(p);
        }
        before_first = before_last = NULL;
        cursor.before_done = 1;
    }
    while (cursor.start < entry_count) {
        if (!cursor.stop_known) {
            /* The batch: entries read until 64 are admitted. */
            for (; cursor.scan < entry_count && cursor.admitted < 64; cursor.scan++) {
                if (!decided(cursor.scan))
                    return;
                cursor.admitted += admitted(cursor.scan);
            }
            cursor.stop_known = 1;
            for (size_t i = cursor.start; i < cursor.scan; i++)
                print_entry(i, 1);
            cursor.at = cursor.start;
        }
        for (; cursor.at < cursor.scan; cursor.at++) {
            print_entry(cursor.at, 0);
            if (entries[cursor.at].selected && !(entry_state[cursor.at] & ENTRY_SETTLED))
                return;
        }
        cursor.start = cursor.scan;
        cursor.admitted = 0;
        cursor.stop_known = 0;
    }
}

/* A worker's pipe has ended: it is waited for, and its entries not
 * settled are (those it had read as admitted stay so in their batch). */
static void worker_ended(int w)
{
    Worker *k = &workers[w];
    int status = 0;
    waitpid(k->pid, &status, 0);
    k->pid = 0;
    k->question = NULL;
    if (k->answer_fd >= 0)
        close(k->answer_fd);
    k->answer_fd = -1;
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected || entry_last[i] || entry_owner[i] != w ||
            (entry_state[i] & ENTRY_SETTLED))
            continue;
        int32_t o = all_outcomes[i];
        int in = i < k->read_to || (o != -1 && (o & KT_OUTCOME_ADMITTED));
        entry_state[i] = ENTRY_SETTLED | (in ? ENTRY_ADMITTED : 0);
    }
    if (!k->done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        advance();
        flush_printed();
        progress_clear();
        if (WIFSIGNALED(status))
            fprintf(err, "ktunzip: worker %d ended by signal %d; its members are not done\n",
                    w + 1, WTERMSIG(status));
        else
            fprintf(err, "ktunzip: worker %d ended early; its members are not done\n", w + 1);
        worker_failed = 1;
    }
}

static void read_worker(int w)
{
    Worker *k = &workers[w];
    if (k->cap - k->len < 65536) {
        k->cap = k->len + 65536 * 2;
        k->data = need(realloc(k->data, k->cap));
    }
    ssize_t n = read(k->fd, k->data + k->len, k->cap - k->len);
    if (n > 0) {
        k->len += (size_t)n;
        size_t used = take_apart(w, k->data, k->len);
        memmove(k->data, k->data + used, k->len - used);
        k->len -= used;
    } else if (n == 0 || errno != EINTR) {
        close(k->fd);
        k->fd = -1;
        worker_ended(w);
    }
}

/* A folder entry that follows entries in its folder waits, where the
 * printing has come to it, until every entry before it is settled.  When
 * one of those wrote a file in the folder, the folder stood there when one
 * pass came to the entry, as it does now: a share pass of the parent's
 * visits the entry (and the folder entries right after it for which the
 * same holds) as one pass would, and the lines after it need not wait for
 * the workers to end.  (Where none did, the entries after it may have made
 * the folder by now, which one pass's visit would have made: such an entry
 * waits for the last pass.)  Each such pass reads the whole central
 * directory: after EARLY_PASSES of them the rest wait for the end. */
enum { EARLY_PASSES = 32 };
static int early_passes;
static size_t settled_to; /* the entries below it are settled */
static size_t early_not;  /* a folder entry found to wait for the last pass */
static uint8_t *early_map;

static void parent_pass(const uint8_t *map, int share);

/* Whether an entry before folder entry g wrote a file in its folder. */
static int made_before(size_t g)
{
    const char *folder = entry_names[g];
    size_t n = strlen(folder);
    for (size_t i = g; i-- > 0;)
        if ((entry_state[i] & ENTRY_WRITTEN) && strncmp(entry_names[i], folder, n) == 0)
            return 1;
    return 0;
}

static int early_folders(void)
{
    size_t b = cursor.stop_known ? cursor.at : cursor.scan; /* where the printing waits */
    if (early_passes >= EARLY_PASSES || b >= entry_count || entry_last[b] != LAST_FOLDER ||
        (entry_state[b] & ENTRY_SETTLED) || b == early_not)
        return 0;
    while (settled_to < b &&
           (!entries[settled_to].selected || (entry_state[settled_to] & ENTRY_SETTLED)))
        settled_to++;
    if (settled_to < b)
        return 0;
    int any = 0;
    for (size_t i = 0; i < entry_count; i++)
        early_map[i] = entries[i].selected ? KT_SHARE_ELSEWHERE : KT_SHARE_OUT;
    for (size_t i = b; i < entry_count; i++) {
        if (!entries[i].selected || (entry_state[i] & ENTRY_SETTLED))
            continue;
        if (entry_last[i] != LAST_FOLDER || !made_before(i))
            break;
        early_map[i] = KT_SHARE_HERE;
        any = 1;
    }
    if (!any) {
        early_not = b; /* what came before it is settled: so it stays */
        return 0;
    }
    early_passes++;
    parent_pass(early_map, 1);
    out_policy = WALK;
    return 1;
}

/* Reads every worker's pipe to its end, printing as it goes. */
static void collect(void)
{
    struct pollfd *p = need(calloc((size_t)worker_count + 1, sizeof *p));
    for (;;) {
        advance();
        flush_printed();
        int open_count = 0, waiting = 0;
        Piece *first = NULL; /* the first question waiting */
        for (int w = 0; w < worker_count; w++) {
            p[w].fd = workers[w].fd;
            p[w].events = POLLIN;
            if (workers[w].fd < 0)
                continue;
            open_count++;
            Piece *q = workers[w].question;
            if (q) {
                waiting++;
                if (!first || q->index < first->index)
                    first = q;
            }
        }
        if (open_count == 0)
            break;
        if (early_folders())
            continue;
        /* Nothing moves until one of them is answered. */
        if (waiting == open_count) {
            ask_for(first);
            continue;
        }
        if (poll(p, (nfds_t)worker_count, progress_jobs_tick()) < 0 && errno != EINTR)
            break;
        for (int w = 0; w < worker_count; w++)
            if (workers[w].fd >= 0 && (p[w].revents & (POLLIN | POLLHUP | POLLERR)))
                read_worker(w);
    }
    free(p);
}

/* The outcomes replayed in archive order by the walk's rules; the result. */
static int replay(const int32_t *outcomes)
{
    int result = 0, refused = 0;
    for (size_t i = 0; i < entry_count; i++) {
        int32_t o = outcomes[i];
        if (!entries[i].selected || o == -1)
            continue;
        if (o & KT_OUTCOME_REFUSED) {
            refused = 1;
        } else if (o & KT_OUTCOME_ADMITTED) {
            int mine = o & 0xFFFF;
            result = (o & KT_OUTCOME_REPLACES) ? mine : worse(result, mine);
        } else {
            result = worse(result, o & 0xFFFF);
        }
    }
    if (end_warning && result == 0)
        result = KTUNZIP_WARNING;
    if (refused && result == 0)
        result = KTUNZIP_WARNING;
    return result;
}

/* A pass of the parent's own over the entries map marks here: its texts
 * taken as records, its entries settled, its tally added. */
static void parent_pass(const uint8_t *map, int share)
{
    int32_t *mine = need(malloc((entry_count + 1) * sizeof *mine));
    for (size_t i = 0; i < entry_count; i++)
        mine[i] = -1;
    struct tally before = tally;
    memset(&tally, 0, sizeof tally);
    capture_len = 0;
    capturing = 1;
    pass_map = map;
    pass_outcomes = mine;
    pass_share = share;
    run_pass(-1);
    capturing = 0;
    pass_map = NULL;
    struct tally t = tally;
    tally = before;
    tally_add(&t);
    take_apart(SOURCE_PARENT, capture_buf, capture_len);
    capture_len = 0;
    for (size_t i = 0; i < entry_count; i++) {
        if (map[i] != KT_SHARE_HERE)
            continue;
        int32_t o = mine[i];
        if (o != -1)
            all_outcomes[i] = o;
        entry_state[i] =
            ENTRY_SETTLED | (o != -1 && (o & KT_OUTCOME_ADMITTED) ? ENTRY_ADMITTED : 0);
    }
    free(mine);
}

/* ---- the count of workers without --jobs ---- */

int cores_available(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

/* What one process spends on an entry, in bytes inflated (about 2.5 ns
 * each on a 15-core x86-64 machine): compressed data costs its output;
 * data kept as it is (stored, or deflated into stored blocks, as packed
 * data is) is copied and checked, an eighth of that; each entry costs a
 * header, a decoder's set-up and, extracting, a file.  Sharing costs the
 * parent's look over the entries before the workers start, and each worker
 * its fork, its walk over the central directory and the parent's reading
 * of its records.  Measured with archives of 2 to 9855 members and 0.01 to
 * 335 MB of text or incompressible bytes; the start is counted twice over,
 * so that a share that gains little on a quiet machine is not tried. */
enum {
    KEPT_SHARE = 8,            /* stored bytes per byte inflated */
    TEST_ENTRY_WORK = 4096,    /* an entry tested */
    EXTRACT_ENTRY_WORK = 8192, /* an entry extracted */
    START_WORK = 2000000,      /* starting the share */
    START_ENTRY_WORK = 256,    /* ... per entry of the archive */
    WORKER_WORK = 100000,      /* each worker */
    WORKER_ENTRY_WORK = 16,    /* ... per entry of the archive */
    DEFAULT_JOBS_MAX = 16
};

static uint64_t work_of(const Entry *e)
{
    int kept = e->method == 0 || e->packed >= e->size - e->size / 32;
    return (kept ? e->size / KEPT_SHARE : e->size) +
           (action == TEST ? TEST_ENTRY_WORK : EXTRACT_ENTRY_WORK);
}

/* The count of workers that finishes the selected entries soonest, by the
 * costs above, where that gains over one process; else 1.  A share cannot
 * end before its largest member does. */
static int default_count(void)
{
    int cores = cores_available();
    uint64_t work = 0, largest = 0;
    size_t members = 0;
    for (size_t i = 0; i < entry_count; i++) {
        const Entry *e = &entries[i];
        if (!e->selected || is_folder(e) || is_link(e))
            continue;
        uint64_t w = work_of(e);
        work += w;
        largest = w > largest ? w : largest;
        members++;
    }
    int best = 1;
    uint64_t best_time = work;
    uint64_t start = START_WORK + START_ENTRY_WORK * (uint64_t)entry_count;
    uint64_t per_worker = WORKER_WORK + WORKER_ENTRY_WORK * (uint64_t)entry_count;
    for (int n = 2; n <= cores && n <= DEFAULT_JOBS_MAX && (size_t)n <= members; n++) {
        uint64_t share = work / (uint64_t)n;
        uint64_t t = (share > largest ? share : largest) + start + per_worker * (uint64_t)n;
        if (t < best_time) {
            best = n;
            best_time = t;
        }
    }
    return best;
}

int run_jobs(void)
{
    if (action != EXTRACT && action != TEST)
        return run_pass(-1);
    /* Without --jobs, the notes on how many processes ran are not shown:
     * the output is that of one process. */
    int said = jobs > 0 && quiet == 0;
    int count = jobs > 0 ? jobs : keep_entries ? default_count() : 1;
    if (count <= 1)
        return run_pass(-1);
    uint8_t *last = need(calloc(entry_count + 1, 1));
    char **names = need(calloc(entry_count + 1, sizeof *names));
    const char *why = serial_reason(survey_result_seen, last, names);
    if (why) {
        if (said)
            fprintf(err, "ktunzip: one process: %s\n", why);
        for (size_t i = 0; i < entry_count; i++)
            free(names[i]);
        free(names);
        free(last);
        return run_pass(-1);
    }
    size_t for_workers = 0;
    uint64_t worker_bytes = 0;
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && !last[i]) {
            for_workers++;
            worker_bytes += entries[i].size;
        }
    worker_count = count < (int)for_workers ? count : (int)for_workers;
    if (said)
        fprintf(err, "ktunzip: %d worker process%s\n", worker_count,
                worker_count == 1 ? "" : "es");
    fflush(NULL);

    uint8_t *owner = need(calloc(entry_count + 1, 1));
    deal(owner, last, names, worker_count > 0 ? worker_count : 1);
    workers = need(calloc((size_t)worker_count + 1, sizeof *workers));
    uint8_t *map = need(calloc(entry_count + 1, 1));
    all_outcomes = need(malloc((entry_count + 1) * sizeof *all_outcomes));
    for (size_t i = 0; i < entry_count; i++)
        all_outcomes[i] = -1;
    entry_state = need(calloc(entry_count + 1, 1));
    first_piece = need(calloc(entry_count + 1, sizeof *first_piece));
    last_piece = need(calloc(entry_count + 1, sizeof *last_piece));
    entry_owner = owner;
    entry_last = last;
    entry_names = names;
    early_map = map;
    early_passes = 0;
    settled_to = 0;
    early_not = SIZE_MAX;
    memset(&cursor, 0, sizeof cursor);
    end_warning = answers_ended = worker_failed = 0;
    walk_quiet = quiet;

    /* The parent's first pass: the folders one pass would make itself.  A
     * folder entry at a link's name waits for the link (the last pass),
     * where one pass refuses it. */
    uint8_t *first = need(calloc(entry_count + 1, 1));
    int any_first = 0;
    if (action == EXTRACT)
        mark_first_folders(first, names);
    for (size_t i = 0; i < entry_count; i++) {
        first[i] = first[i] && last[i] != LAST_LINKED;
        map[i] = !entries[i].selected ? KT_SHARE_OUT : first[i] ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
        any_first |= first[i];
    }
    if (any_first)
        parent_pass(map, 1);
    fflush(NULL);
    progress_jobs_begin(worker_count, for_workers, worker_bytes);
    /* Until every worker is known, an interrupt waits: it must reach them
     * all.  Each worker takes the signals again at once. */
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    sigaddset(&interrupts, SIGQUIT);
    sigprocmask(SIG_BLOCK, &interrupts, &before);
    forwarding = 1;
    /* Each entry's worker, or none (out of the pass, the parent's): one
     * byte each, so that the workers' maps are made from a small array. */
    enum { NOT_SELECTED = 255, THE_PARENTS = 254 };
    uint8_t *dealt = need(malloc(entry_count + 1));
    for (size_t i = 0; i < entry_count; i++)
        dealt[i] = !entries[i].selected ? NOT_SELECTED : last[i] ? THE_PARENTS : owner[i];
    for (int w = 0; w < worker_count; w++) {
        for (size_t i = 0; i < entry_count; i++)
            map[i] = dealt[i] == NOT_SELECTED ? KT_SHARE_OUT
                     : dealt[i] == (uint8_t)w ? KT_SHARE_HERE
                                              : KT_SHARE_ELSEWHERE;
        int p[2], a[2]; /* its records to the parent; its answers from it */
        if (pipe(p) != 0 || pipe(a) != 0) {
            fprintf(err, "ktunzip: cannot start worker processes: %s\n", strerror(errno));
            exit(exit_status(KTUNZIP_BAD_ARCHIVE));
        }
        pid_t pid = fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &before, NULL);
            close(p[0]);
            close(a[1]);
            dup2(a[0], STDIN_FILENO);
            close(a[0]);
            clearerr(stdin);
            for (int v = 0; v < w; v++) {
                close(workers[v].fd);
                close(workers[v].answer_fd);
            }
            work(p[1], map, w);
        }
        close(p[1]);
        close(a[0]);
        if (pid < 0) {
            close(p[0]);
            fprintf(err, "ktunzip: cannot start worker processes: %s\n", strerror(errno));
            exit(exit_status(KTUNZIP_BAD_ARCHIVE));
        }
        workers[w] = (Worker){.pid = pid, .fd = p[0], .answer_fd = a[1]};
    }
    free(dealt);
    sigprocmask(SIG_SETMASK, &before, NULL);
    out_policy = WALK; /* what is printed waits where an interrupt finds it */
    collect();
    progress_jobs_end();
    out_policy = PASS;
    forwarding = 0;

    /* The parent's last pass: links, what stands on them, the folders its
     * earlier passes have not visited; every folder's time at its end. */
    int any_last = 0;
    for (size_t i = 0; i < entry_count; i++) {
        int here = last[i] && !(entry_state[i] & ENTRY_SETTLED);
        map[i] = !entries[i].selected ? KT_SHARE_OUT : here ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
        any_last |= last[i];
    }
    if (any_last)
        parent_pass(map, 0);
    advance();
    int result = replay(all_outcomes);
    fflush(out);
    fflush(err);
    for (int w = 0; w < worker_count; w++)
        free(workers[w].data);
    free(workers);
    workers = NULL;
    worker_count = 0;
    free(capture_buf);
    capture_buf = NULL;
    capture_len = capture_cap = 0;
    for (size_t i = 0; i < entry_count; i++)
        free(names[i]);
    free(names);
    free(last);
    free(first);
    free(owner);
    free(map);
    free(all_outcomes);
    free(entry_state);
    free(first_piece);
    free(last_piece);
    if (worker_failed)
        result = worse(result, KTUNZIP_BAD_ARCHIVE);
    return result;
}
