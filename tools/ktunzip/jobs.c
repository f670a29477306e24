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
 * the stream, the length, the text.  Its last record (step JOB_DONE) holds
 * its tally and the outcome of each of its entries (share_outcomes).  The
 * parent reads every pipe to its end, then runs its own last pass (links,
 * entries at or under a link's name, folder entries; folder times at the
 * very end of it), and prints all records in the order of one pass: per
 * batch of 64 admitted entries, the refusals read in it, then the members'
 * lines in archive order.  The result is the outcomes replayed in archive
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
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum { JOB_DONE = 255, SOURCE_PARENT = -1 };

/* A record's head, as written on the pipe and kept by the parent. */
typedef struct Record {
    uint64_t index; /* entry_index at the time */
    uint32_t len;   /* bytes of text after the head */
    uint8_t step;   /* walk_step, or JOB_DONE */
    uint8_t fd;     /* 1 or 2 */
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
    Record r = {index, (uint32_t)len, step, (uint8_t)fd};
    put_bytes(&r, sizeof r);
    put_bytes(text, len);
    if (capture_fd >= 0 && capture_len > 65536)
        flush_capture();
}

int jobs_capture(int fd, const char *text, size_t len)
{
    if (!capturing)
        return 0;
    put_record((uint8_t)walk_step, entry_index, fd, text, len);
    return 1;
}

/* ---- the parent's view ---- */


typedef struct Worker {
    pid_t pid;
    int fd;        /* read end of its pipe, -1 once at its end */
    char *data;    /* everything it sent */
    size_t len, cap;
    int done;      /* its last record came */
} Worker;

static Worker *workers;
static int worker_count;
static volatile sig_atomic_t forwarding; /* workers are running */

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
 * case, backslashes as slashes (name mapping takes both as separators). */
static char *comparable(const char *name)
{
    char *s = lowered(name);
    for (char *p = s; *p; p++)
        if (*p == '\\')
            *p = '/';
    return s;
}

static int by_string(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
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
    for (size_t i = 0; i < entry_count; i++) {
        names[i] = comparable(entries[i].name);
        if (!entries[i].selected)
            continue;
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
    char **sorted = need(calloc(entry_count + 1, sizeof *sorted));
    size_t n = 0;
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && !is_folder(&entries[i]))
            sorted[n++] = names[i];
    qsort(sorted, n, sizeof *sorted, by_string);
    int twice = 0;
    for (size_t k = 1; k < n; k++)
        if (strcmp(sorted[k - 1], sorted[k]) == 0)
            twice = 1;
    free(sorted);
    if (asks && twice) {
        free(links);
        return "names met twice would be asked about";
    }
    struct stat st;
    for (size_t i = 0; extracting && i < entry_count; i++) {
        const Entry *e = &entries[i];
        if (!e->selected)
            continue;
        if (asks && !is_folder(e) && lstat(e->name, &st) == 0) {
            free(links);
            return "existing files would be asked about";
        }
        if (is_link(e) || is_folder(e) || under_a_link(links, link_count, names[i]))
            last[i] = 1;
    }
    free(links);
    return NULL;
}

/* The folder entries that one pass would make itself (no earlier entry
 * lies in them): the parent makes them first, in a share pass of its own,
 * so that each says it was made as in one pass; the last pass stamps them. */
typedef struct Prefix {
    char *path; /* a folder on an entry's name, with its '/' */
    size_t index;
} Prefix;

static int by_prefix(const void *a, const void *b)
{
    const Prefix *x = a, *y = b;
    int c = strcmp(x->path, y->path);
    return c != 0 ? c : (x->index < y->index ? -1 : x->index > y->index);
}

static void mark_first_folders(uint8_t *first, char **names)
{
    size_t count = 0, cap = 0;
    Prefix *all = NULL;
    for (size_t i = 0; i < entry_count; i++) {
        if (!entries[i].selected)
            continue;
        const char *name = names[i];
        size_t n = strlen(name);
        for (size_t k = 0; k + 1 < n; k++) {
            if (name[k] != '/')
                continue;
            if (count == cap) {
                cap = cap ? cap * 2 : 1024;
                all = need(realloc(all, cap * sizeof *all));
            }
            char *p = need(malloc(k + 2));
            memcpy(p, name, k + 1);
            p[k + 1] = '\0';
            all[count++] = (Prefix){p, i};
        }
    }
    if (count > 0)
        qsort(all, count, sizeof *all, by_prefix);
    for (size_t i = 0; i < entry_count; i++) {
        size_t n = strlen(names[i]);
        if (!entries[i].selected || n == 0 || names[i][n - 1] != '/')
            continue;
        size_t lo = 0, hi = count;
        while (lo < hi) {
            size_t mid = lo + (hi - lo) / 2;
            if (strcmp(all[mid].path, names[i]) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        first[i] = lo == count || strcmp(all[lo].path, names[i]) != 0 || all[lo].index > i;
    }
    for (size_t k = 0; k < count; k++)
        free(all[k].path);
    free(all);
}

/* Deals the entries not kept for the parent to the workers: groups of one
 * name together, largest compressed size first, each to the least loaded. */
typedef struct Group {
    const char *name;
    uint64_t weight;
    size_t first; /* position in order[] of its first entry */
    size_t count;
} Group;

static char **group_names;

static int by_group_name(const void *a, const void *b)
{
    size_t x = *(const size_t *)a, y = *(const size_t *)b;
    int c = strcmp(group_names[x], group_names[y]);
    return c != 0 ? c : (x < y ? -1 : x > y);
}

static int by_weight(const void *a, const void *b)
{
    uint64_t x = ((const Group *)a)->weight, y = ((const Group *)b)->weight;
    return x > y ? -1 : x < y;
}

static void deal(uint8_t *owner, const uint8_t *last, char **names, int n)
{
    size_t *order = need(calloc(entry_count + 1, sizeof *order));
    size_t count = 0;
    for (size_t i = 0; i < entry_count; i++)
        if (entries[i].selected && !last[i])
            order[count++] = i;
    group_names = names;
    qsort(order, count, sizeof *order, by_group_name);
    Group *groups = need(calloc(count + 1, sizeof *groups));
    size_t g = 0;
    for (size_t k = 0; k < count; k++) {
        if (k == 0 || strcmp(names[order[k]], names[order[k - 1]]) != 0)
            groups[g++] = (Group){names[order[k]], 0, k, 0};
        groups[g - 1].weight += entries[order[k]].packed + 1;
        groups[g - 1].count++;
    }
    qsort(groups, g, sizeof *groups, by_weight);
    uint64_t load[JOBS_MAX] = {0};
    for (size_t k = 0; k < g; k++) {
        int least = 0;
        for (int w = 1; w < n; w++)
            if (load[w] < load[least])
                least = w;
        load[least] += groups[k].weight;
        for (size_t m = 0; m < groups[k].count; m++)
            owner[order[groups[k].first + m]] = (uint8_t)least;
    }
    free(groups);
    free(order);
}

/* Runs one share in a forked worker: its records to fd, then its tally and
 * outcomes; never returns. */
static void work(int fd, const uint8_t *map)
{
    capture_fd = fd;
    forwarding = 0; /* the parent passes signals on, not a worker */
    capture_len = 0; /* what the parent kept and counted is its own */
    memset(&tally, 0, sizeof tally);
    capturing = 1;
    progress_off();
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
        dup2(null, 0);
        close(null);
    }
    int32_t *outcomes = need(malloc((entry_count + 1) * sizeof *outcomes));
    for (size_t i = 0; i < entry_count; i++)
        outcomes[i] = -1;
    pass_map = map;
    pass_outcomes = outcomes;
    pass_share = 1;
    int result = run_pass(-1);
    capturing = 0;
    put_bytes(&(Record){(uint64_t)result, 0, JOB_DONE, 0}, sizeof(Record));
    put_bytes(&tally, sizeof tally);
    put_bytes(outcomes, entry_count * sizeof *outcomes);
    flush_capture();
    _exit(0);
}

/* Reads every worker's pipe to its end. */
static void collect(void)
{
    struct pollfd *p = need(calloc((size_t)worker_count, sizeof *p));
    for (;;) {
        int open_count = 0;
        for (int w = 0; w < worker_count; w++) {
            p[w].fd = workers[w].fd;
            p[w].events = POLLIN;
            open_count += workers[w].fd >= 0;
        }
        if (open_count == 0)
            break;
        if (poll(p, (nfds_t)worker_count, -1) < 0 && errno != EINTR)
            break;
        for (int w = 0; w < worker_count; w++) {
            Worker *k = &workers[w];
            if (k->fd < 0 || !(p[w].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (k->len + 65536 > k->cap) {
                k->cap = (k->len + 65536) * 2;
                k->data = need(realloc(k->data, k->cap));
            }
            ssize_t n = read(k->fd, k->data + k->len, k->cap - k->len);
            if (n > 0) {
                k->len += (size_t)n;
            } else if (n == 0 || errno != EINTR) {
                close(k->fd);
                k->fd = -1;
            }
        }
    }
    free(p);
}

/* A record found in a source's data, for the merge. */
typedef struct Piece {
    uint64_t index;
    uint64_t seq; /* order of arrival within its source */
    int source;
    uint8_t step, fd;
    const char *text;
    uint32_t len;
} Piece;

static int by_entry(const void *a, const void *b)
{
    const Piece *x = a, *y = b;
    if (x->index != y->index)
        return x->index < y->index ? -1 : 1;
    if (x->step != y->step) /* the central directory's lines come first */
        return x->step == KT_STEP_CENTRAL ? -1 : 1;
    return x->seq < y->seq ? -1 : x->seq > y->seq;
}

static Piece *pieces;
static size_t parent_from[2]; /* where each parent pass's records begin */
static int parent_passes;
static size_t piece_count, piece_cap;

/* Cuts a source's data into pieces; the worker's last record gives its
 * result, tally and outcomes.  Returns 1 when that record was there. */
static int cut(const char *data, size_t len, int source, int32_t *outcomes, int *result)
{
    size_t at = 0;
    uint64_t seq = 0;
    while (at + sizeof(Record) <= len) {
        Record r;
        memcpy(&r, data + at, sizeof r);
        at += sizeof r;
        if (r.step == JOB_DONE) {
            size_t need_len = sizeof tally + entry_count * sizeof(int32_t);
            if (at + need_len > len)
                return 0;
            struct tally t;
            memcpy(&t, data + at, sizeof t);
            tally_add(&t);
            const int32_t *o = (const int32_t *)(const void *)(data + at + sizeof t);
            for (size_t i = 0; i < entry_count; i++) {
                int32_t v;
                memcpy(&v, o + i, sizeof v);
                if (v != -1)
                    outcomes[i] = v;
            }
            *result = (int)r.index;
            return 1;
        }
        if (at + r.len > len)
            return 0;
        if (piece_count == piece_cap) {
            piece_cap = piece_cap ? piece_cap * 2 : 1024;
            pieces = need(realloc(pieces, piece_cap * sizeof *pieces));
        }
        pieces[piece_count++] = (Piece){r.index, seq++, source, r.step, r.fd, data + at, r.len};
        at += r.len;
    }
    return 0;
}

static void print_piece(const Piece *p)
{
    capturing = 0;
    emit(p->fd, p->text, p->len);
}

/* Prints the pieces in the order of one pass and replays the outcomes;
 * returns the result. */
static int merge(const int32_t *outcomes, int end_warning)
{
    /* Before the walk and after it: one source's texts (all say the same). */
    for (size_t k = 0; k < piece_count; k++)
        if (pieces[k].step == KT_STEP_BEFORE && pieces[k].source == 0)
            print_piece(&pieces[k]);
    int end_warning_seen = end_warning;
    size_t entry_pieces = 0;
    for (size_t k = 0; k < piece_count; k++)
        if (pieces[k].step == KT_STEP_CENTRAL || pieces[k].step == KT_STEP_MEMBER)
            pieces[entry_pieces++] = pieces[k];
    if (entry_pieces > 0)
        qsort(pieces, entry_pieces, sizeof *pieces, by_entry);

    int result = 0, refused = 0;
    size_t k = 0;     /* next piece */
    size_t start = 0; /* first entry of the batch */
    while (start < entry_count) {
        /* The batch: entries read until 64 are admitted. */
        size_t stop = start;
        int admitted = 0;
        while (stop < entry_count && admitted < 64) {
            if (entries[stop].selected && (outcomes[stop] & KT_OUTCOME_ADMITTED))
                admitted++;
            stop++;
        }
        size_t first = k;
        for (; k < entry_pieces && pieces[k].index < stop; k++)
            if (pieces[k].step == KT_STEP_CENTRAL)
                print_piece(&pieces[k]);
        for (size_t m = first; m < k; m++)
            if (pieces[m].step == KT_STEP_MEMBER)
                print_piece(&pieces[m]);
        for (size_t i = start; i < stop; i++) {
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
        start = stop;
    }
    if (end_warning_seen && result == 0)
        result = KTUNZIP_WARNING;
    if (refused && result == 0)
        result = KTUNZIP_WARNING;
    return result;
}

/* A pass of the parent's own over the entries map marks here, its texts
 * kept as records (after the workers' in the merge), its tally added. */
static void parent_pass(const uint8_t *map, int share, int32_t *outcomes)
{
    int32_t *mine = need(malloc((entry_count + 1) * sizeof *mine));
    for (size_t i = 0; i < entry_count; i++)
        mine[i] = -1;
    struct tally before = tally;
    memset(&tally, 0, sizeof tally);
    size_t from = capture_len;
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
    for (size_t i = 0; i < entry_count; i++)
        if (mine[i] != -1)
            outcomes[i] = mine[i];
    parent_from[parent_passes++] = from;
    free(mine);
}

int run_jobs(void)
{
    if (jobs <= 1 || (action != EXTRACT && action != TEST))
        return run_pass(-1);
    uint8_t *last = need(calloc(entry_count + 1, 1));
    char **names = need(calloc(entry_count + 1, sizeof *names));
    const char *why = serial_reason(survey_result_seen, last, names);
    if (why) {
        if (quiet == 0)
            fprintf(err, "ktunzip: one process: %s\n", why);
        for (size_t i = 0; i < entry_count; i++)
            free(names[i]);
        free(names);
        free(last);
        return run_pass(-1);
    }
    size_t for_workers = 0;
    for (size_t i = 0; i < entry_count; i++)
        for_workers += entries[i].selected && !last[i];
    worker_count = jobs < (int)for_workers ? jobs : (int)for_workers;
    if (quiet == 0)
        fprintf(err, "ktunzip: %d worker process%s\n", worker_count,
                worker_count == 1 ? "" : "es");
    fflush(NULL);

    uint8_t *owner = need(calloc(entry_count + 1, 1));
    deal(owner, last, names, worker_count > 0 ? worker_count : 1);
    workers = need(calloc((size_t)worker_count + 1, sizeof *workers));
    uint8_t *map = need(calloc(entry_count + 1, 1));
    int32_t *outcomes = need(malloc((entry_count + 1) * sizeof *outcomes));
    for (size_t i = 0; i < entry_count; i++)
        outcomes[i] = -1;

    /* The parent's first pass: the folders one pass would make itself. */
    uint8_t *first = need(calloc(entry_count + 1, 1));
    int any_first = 0;
    if (action == EXTRACT)
        mark_first_folders(first, names);
    for (size_t i = 0; i < entry_count; i++) {
        map[i] = !entries[i].selected ? KT_SHARE_OUT : first[i] ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
        any_first |= first[i];
    }
    if (any_first)
        parent_pass(map, 1, outcomes);
    fflush(NULL);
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
    for (int w = 0; w < worker_count; w++) {
        for (size_t i = 0; i < entry_count; i++)
            map[i] = !entries[i].selected                ? KT_SHARE_OUT
                     : (!last[i] && owner[i] == (uint8_t)w) ? KT_SHARE_HERE
                                                           : KT_SHARE_ELSEWHERE;
        int p[2];
        if (pipe(p) != 0) {
            fprintf(err, "ktunzip: cannot start worker processes: %s\n", strerror(errno));
            exit(exit_status(KTUNZIP_BAD_ARCHIVE));
        }
        pid_t pid = fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &before, NULL);
            close(p[0]);
            for (int v = 0; v < w; v++)
                close(workers[v].fd);
            work(p[1], map);
        }
        close(p[1]);
        if (pid < 0) {
            close(p[0]);
            fprintf(err, "ktunzip: cannot start worker processes: %s\n", strerror(errno));
            exit(exit_status(KTUNZIP_BAD_ARCHIVE));
        }
        workers[w] = (Worker){pid, p[0], NULL, 0, 0, 0};
    }
    sigprocmask(SIG_SETMASK, &before, NULL);
    collect();

    int failed = 0, end_warning = 0;
    for (int w = 0; w < worker_count; w++) {
        int status = 0, worker_result = 0;
        waitpid(workers[w].pid, &status, 0);
        workers[w].pid = 0;
        workers[w].done = cut(workers[w].data, workers[w].len, w, outcomes, &worker_result);
        if (!workers[w].done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (WIFSIGNALED(status))
                fprintf(err, "ktunzip: worker %d ended by signal %d; its members are not done\n",
                        w + 1, WTERMSIG(status));
            else
                fprintf(err, "ktunzip: worker %d ended early; its members are not done\n", w + 1);
            failed = 1;
        }
    }
    forwarding = 0;
    for (size_t k = 0; k < piece_count; k++)
        if (pieces[k].step == KT_STEP_END && pieces[k].source == 0)
            end_warning = 1;

    /* The parent's last pass: links, what stands on them, folders; folder
     * times at its end. */
    int any_last = 0;
    for (size_t i = 0; i < entry_count; i++) {
        map[i] = !entries[i].selected ? KT_SHARE_OUT : last[i] ? KT_SHARE_HERE : KT_SHARE_ELSEWHERE;
        any_last |= last[i];
    }
    if (any_last)
        parent_pass(map, 0, outcomes);
    for (int k = 0; k < parent_passes; k++) {
        size_t end = k + 1 < parent_passes ? parent_from[k + 1] : capture_len;
        int ignored;
        cut(capture_buf + parent_from[k], end - parent_from[k], SOURCE_PARENT - k, outcomes,
            &ignored);
    }
    int result = merge(outcomes, end_warning);
    fflush(out);
    fflush(err);
    for (int w = 0; w < worker_count; w++)
        free(workers[w].data);
    free(workers);
    workers = NULL;
    worker_count = 0;
    free(pieces);
    pieces = NULL;
    piece_count = piece_cap = 0;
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
    free(outcomes);
    if (failed)
        result = worse(result, KTUNZIP_BAD_ARCHIVE);
    return result;
}
