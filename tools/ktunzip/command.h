/* command.h -- what the modules of the ktunzip command share: the command
 * line's choices, the process's streams, the survey's records and counts,
 * and the routines one module calls in another.  Everything else in the
 * modules is static. */
#ifndef KTUNZIP_COMMAND_H
#define KTUNZIP_COMMAND_H

#ifndef _GNU_SOURCE /* C++ compilers define it */
#define _GNU_SOURCE /* memmem, strnlen, wcwidth */
#endif
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <ktunzip.h>
#include <ktunzip_internals.h>

/* ---- the command line (options.c) ---- */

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

extern enum action action;
extern int freshen;               /* f */
extern int update;                /* u */
extern int never_overwrite;       /* n */
extern int overwrite;             /* o */
extern int junk_paths;            /* j */
extern int quiet;                 /* q: counted, 0 to 2 */
extern int keep_versions;         /* V */
extern int append;                /* y */
extern int text_mode;             /* a */
extern int ignore_case;           /* C, --ignore-case */
extern int keep_broken;           /* --keep-broken */
extern const char *folder;        /* -d DIR, or NULL */
extern char *password_arg;        /* -P PASSWORD (in argv), or NULL */
extern const char *password_file; /* --password-file FILE, or NULL */
enum { JOBS_MAX = 64 };
extern int jobs; /* --jobs N: worker processes; 0 not given (as many as gain) */

extern const char *archive; /* as given */
extern char *shown_archive; /* as given, with ".zip" where the library appended it
                               (set by report_first_contact) */

/* The selection: entries that match an include (or lie in a folder that one
 * names), less those that match an exclude.  With ignore_case the patterns
 * are kept lower-cased and names are lowered before matching. */
extern char **includes;      /* the distinct patterns */
extern char **include_trees; /* each one's folder form ("P/" and a star), or NULL */
extern char *include_seen;   /* an entry matched include i (set by selects) */
extern int include_count;
extern char **excludes; /* --exclude patterns */
extern char **exclude_trees;
extern int exclude_count;

/* Parses the arguments (after envargs).  Returns -1 to go on, else the
 * exit status to end with; -h, --help and --version end the process. */
int parse(int argc, char **argv, int from_variable);

/* ---- exit statuses and texts (texts.c) ---- */

enum { STATUS_BROKEN_PIPE = 128 + SIGPIPE };

int exit_status(int result);                /* the exit status for a library result */
int worse(int so_far, int result);          /* the more severe of two results */
void *need(void *p);                        /* p, or the run ends for lack of memory */
char *joined(const char *a, const char *b); /* a new string a b */
size_t visible_copy(char *dst, size_t cap, const char *s); /* control bytes as \xHH */
void put_visible(FILE *f, const char *s);
const char *plural(uint64_t n);                     /* "s" unless n is 1 */
void put_counts(FILE *f, long files, long folders); /* "3 files and 1 folder" */
const char *method_name(unsigned method, char other[20]);

/* ---- routing the library's streams (route.c) ---- */

/* The process's standard streams.  While the command runs, the library's
 * stdout and stderr are streams of the router's; everything the command
 * prints itself goes here. */
extern FILE *out, *err;

/* How library text on one stream is handled:
 *   PASS     to the process's stream as it is
 *   DROP     nowhere
 *   CAPTURE  kept in `captured`, to be shown or dropped once the call ends
 *   WALK     by walk_text (the extraction or test pass) */
enum policy { PASS, DROP, CAPTURE, WALK };
extern enum policy out_policy, err_policy;
extern char *captured;                 /* library text captured from standard error */
extern size_t captured_len;            /* its length */
#define KIND_BIT(kind) (1ul << (kind)) /* a message kind (KT_MSG_*) in a set of them */
extern unsigned long captured_kinds;   /* the kinds of the texts captured */
extern int out_is_terminal;            /* standard output is a terminal: flush each line part */
extern int data_on_stdout;             /* -c, -p: member data is written to descriptor 1 */

void emit(int fd, const char *text, size_t len); /* to the process's stream for fd */
void write_pending_output(void);  /* the pass's standard output so far; signal-safe */
void flush_output(void);          /* all of standard output so far */
void route_library_streams(void); /* the command's message sink set in the library */

/* ---- the password (password.c) ---- */

/* Gives the library the password of -P or --password-file (-P with a
 * warning), or, without either and with a terminal at hand, the callback
 * that asks there.  Returns -1 to go on, else the exit status. */
int password_setup(void);
void password_done(void);             /* the library's copy cleared */
void password_restore_terminal(void); /* echo back on (async-signal-safe) */

/* ---- progress (progress.c) ---- */

void progress_setup(void);                            /* once, after parse */
void progress_start(size_t status_width, int folder); /* at a member's status line */
void progress_stop(void);                             /* at its end, before a question */
void progress_clear(void);                            /* the figures erased */
void hold_timer(void); /* the timer's signal held back while the router works */
void release_timer(void);
/* Under --jobs, one line for the whole pass.  In the parent: before the
 * forks, the slots of `workers` made (unless nothing is drawn: no terminal,
 * quiet, or less than 4 MB) for the workers' entries and bytes; between
 * reads of the workers' pipes, the line drawn when due, returning the
 * milliseconds until the next draw (-1: none, wait as long as it takes);
 * at the end, the line erased and the slots gone. */
void progress_jobs_begin(int workers, uint64_t members, uint64_t bytes);
int progress_jobs_tick(void);
void progress_jobs_end(void);
void progress_worker(int w); /* in worker w: nothing drawn, its slot written */
void progress_settled(uint64_t central_index); /* an entry settled (walk.c) */
/* Before text goes to fd (route.c): the figures erased where it reaches them. */
void progress_output(int fd, const char *text, size_t len);

/* ---- the walk (walk.c) ---- */

extern int walk_testing; /* the pass tests */
extern int walk_quiet;   /* the user's quietness, 0 to 2 */

/* What the verdict counts. */
struct tally { /* every field is added up by tally_add (walk.c) */
    long files, folders; /* members that ended well; folders made (extracting) */
    uint64_t bytes;      /* their bytes */
    long failed;         /* members that did not end well */
    long removed;        /* ... whose file was removed */
    long skipped;        /* entries refused as unsupported: */
    long skipped_method, skipped_encrypted, skipped_version; /* ... by reason */
    /* ... of the skipped by method, each method by itself, in the order met
     * (the verdict names the first SKIPPED_NAMED; methods beyond the room
     * count only in skipped_method).  Worker processes each keep their own,
     * added up in the order of the entries where each was first met. */
    struct skipped_as {
        unsigned method;
        long count;
        uint64_t first; /* entry_index where it was first met */
    } skipped_as[64];
    int skipped_as_count;
    long wrong_password; /* encrypted members whose password was not found */
};
enum { SKIPPED_NAMED = 8 }; /* methods the verdict names */
extern struct tally tally;
void tally_add(const struct tally *t); /* adds another process's counts to tally */
extern long kept_count;      /* files kept at the end of input */
extern char kept_names[600]; /* the first of them, visible, ", "-separated */
void note_kept(const char *name); /* counts a file kept; names the first ten */
void kept_add(long count, const char *names); /* another process's, names as kept_names */

void walk_text(int fd, const char *text, size_t len, int kind); /* one text of the library */
void walk_start(void);  /* before the pass: the outcome callback set */
void walk_finish(void); /* once the pass has ended */
/* In the parent of workers: a worker's write-error question asked; 1 when
 * an answer came (in answerbuf), 0 at the end of input. */
int walk_ask_for_worker(int fd, const char *text, size_t len);

/* ---- the survey (survey.c) ---- */

/* One entry as the central directory gives it, kept where the run needs
 * more than the counts: the long listings and a selection with excludes or
 * without regard to case. */
typedef struct Entry {
    char *name;
    uint64_t size, packed; /* uncompressed and compressed bytes */
    uint32_t crc;
    uint32_t attributes; /* external attributes; Unix mode in the high half */
    uint16_t method, date, time, flags;
    uint8_t host;           /* the system that made the entry */
    uint8_t format;         /* the host format it needs (2: VAX/VMS) */
    uint32_t offset;        /* of its local header, as the central directory says, mod 2^32:
                        a match across 4 GiB finds an earlier entry, which only keeps
                        patterns in the list longer */
    int64_t mtime;          /* the exact modification time, seconds since 1970 UTC ... */
    uint32_t mtime_ns;      /* ... and nanoseconds, where `exact` */
    char *comment;          /* the entry's comment (JSON only), or NULL */
    char *target;           /* a link's target once read, or NULL */
    const char *encryption; /* "ZipCrypto", "AES-256" and the like, or NULL; `method`
                               is then that of the data beneath it */
    unsigned selected : 1;
    unsigned exact : 1; /* the extra field records the exact time */
} Entry;

enum { HOST_UNIX = 3, TYPE_MASK = 0170000, TYPE_LINK = 0120000, TYPE_FOLDER = 0040000 };

extern Entry *entries; /* the kept records, in central order */
extern size_t entry_count;
extern int keep_entries; /* the survey keeps records */
struct chosen {
    long entries, files, folders;
    uint64_t bytes, packed;
};
extern struct chosen chosen; /* the selected entries */
extern long surveyed;        /* entries the survey saw */

unsigned unix_mode(const Entry *e); /* the entry's Unix mode, or 0 */
int is_link(const Entry *e);
int is_folder(const Entry *e);
int folder_name(const char *name);    /* ends in '/' or a backslash: a folder entry */
int survey(void);                     /* the enumeration call; its result */
int survey_stream(int fd);            /* the listing walk over an archive read front to back */
int check_not_a_folder(void);         /* an exit status, or -1 */
int report_first_contact(int result); /* an exit status, or -1 */
void read_link_targets(void);

/* ---- the selection (select.c) ---- */

char *lowered(const char *s);         /* a copy with A-Z lowered */
char *tree_form(const char *pattern); /* "P/" "*", or NULL */
int selects(const char *name);        /* the entry is selected; notes includes seen */
char *literal_pattern(const char *s, size_t n, const char *tail);
/* The pattern list that selects exactly the entries marked `selected`
 * (NULL-terminated, in central order); a list made before is released. */
char **exact_list(void);
void select_for_pass(void);        /* fnv or process_all_files for the pass */
void selection_follows_walk(void); /* drops patterns the walk has passed */
void report_unmatched(void);
int unmatched_result(int result);

/* ---- the pass (main.c) and its share among workers (jobs.c) ---- */

/* The share map of the pass run_pass runs (with its outcomes and whether it
 * is a share pass), or NULL for the selection of select_for_pass. */
extern const uint8_t *pass_map;
extern int32_t *pass_outcomes;
extern int pass_share;
int run_pass(int stream); /* one pass of the driver (-1: over the archive); its result */
extern int survey_result_seen; /* what the survey returned */

/* The pass, over worker processes where --jobs asks for more than one and
 * the archive allows it (otherwise run_pass, and why under --jobs); without
 * --jobs, over as many as the cores and the archive's size make faster
 * than one process, at most 16. */
int run_jobs(void);
int cores_available(void); /* the cores this process may run on */
/* Inside a worker, each text of the router goes to the parent (1 taken). */
int jobs_capture(int fd, const char *text, size_t len);
/* Inside a worker: an entry settled (admitted or not, its KT_MEMBER_*
 * state) told to the parent. */
void jobs_settled(uint64_t index, int admitted, int state);
/* Inside a worker, the write-error question goes to the parent, which asks
 * it and writes the answer on the worker's standard input (1 taken). */
int jobs_question(int fd, const char *text, size_t len);
/* Inside a worker, before a question that the survey meant one process to
 * ask (a file that came to stand at a member's name after it, a new name,
 * a VMS entry): from here on the worker's questions meet the end of input,
 * as they would on /dev/null, and none goes to the parent. */
void jobs_no_answers(void);
/* From the signal handler: the signal passed on to every worker, and each
 * waited for. */
void jobs_forward_signal(int sig);

/* ---- listings (list.c, json.c) ---- */

void list_line(const char *name, uint64_t size); /* -l, from the survey */
void dos_when(char buf[24], unsigned date, unsigned time, char between);
/* The entry's time as listings show it (buf of WHEN_SIZE): see list.c. */
enum { WHEN_SIZE = 40 };
void entry_when(char buf[WHEN_SIZE], const Entry *e, int iso);
int list_archive(int result); /* -v and --json lines, totals; the result */
void list_json_line(const Entry *e);
int saved_percent(uint64_t size, uint64_t packed); /* the listings' "Cmpr" column */
void mode_text(char buf[11], unsigned mode);       /* "-rw-r--r--", or blanks for 0 */
size_t utf8_length(const unsigned char *s); /* of the well-formed sequence at s, or 0 */
int valid_utf8(const char *s);              /* the whole string is well-formed UTF-8 */

#endif
