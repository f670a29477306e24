/* ktunzip.c -- the ktunzip command: lists, tests and extracts ZIP archives
 * with libktunzip.
 *
 *     ktunzip [-options[modifiers]] archive[.zip] [pattern ...] [-d DIR]
 *
 * Written against the public header alone.  Each action maps onto the
 * library's option letters and flags; the command itself only parses its
 * arguments, runs one library call per pattern, prints the listings, and
 * turns the library's results into exit statuses.
 *
 * Exit statuses (a library result below 256 is its own status):
 *     0    success
 *     1    warning (entries skipped, names or comment cut, extra bytes)
 *     2    error worked around, or invalid compressed data
 *     3    damaged archive; also a bus error or segmentation fault
 *     5    not enough memory for a decoder
 *     9    the archive cannot be opened
 *     10   bad usage (unknown option, no archive)
 *     11   the archive is part of a multi-disk set
 *     51   the archive ended early
 *     103  CRC error
 *     152 to 158  output failures, library results 502 to 508 (152 is also
 *          a -d folder that cannot be made)
 *     201  the archive does not exist (library result 1001)
 *     202  no memory for the buffers (1002)
 *     211  a pattern matched nothing (1111)
 *     255  any other result
 *     130, 143  interrupted by SIGINT, SIGTERM (128 + the signal number)
 * With several patterns the status is the worst result; 211 only when
 * nothing else went wrong.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ktunzip.h>
#include <ktunzip_internals.h>

enum action {
    EXTRACT,     /* x, the default; f and u choose what is replaced */
    LIST,        /* l */
    LIST_LONG,   /* v */
    TO_STDOUT,   /* c */
    TO_PIPE,     /* p: to standard output, no messages */
    TEST,        /* t */
    COMMENT      /* z */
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
static const char *folder;  /* -d DIR, or NULL */

static const char *archive; /* as given */
static char **patterns;     /* the distinct patterns, nothing when count is 0 */
static int pattern_count;
static char *pattern_seen;  /* a listed entry matched pattern i */

/* ---- exit statuses ---- */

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
 * any real finding of another pattern. */
static int worse(int so_far, int result)
{
    if (so_far == KTUNZIP_NO_MATCH)
        return result != 0 ? result : so_far;
    if (result == KTUNZIP_NO_MATCH)
        return so_far != 0 ? so_far : result;
    return result > so_far ? result : so_far;
}

static void report_no_match(const char *pattern)
{
    fprintf(stderr, "ktunzip: no entry of %s matches \"%s\"\n", archive, pattern);
}

/* ---- help ---- */

static int help(void)
{
    usage(0);
    printf("\n"
           "Also:\n"
           "  -d DIR      extract into DIR, which is created when missing\n"
           "  -h, --help  show this help\n"
           "  -U          accepted and without effect: names are lower-cased only for\n"
           "              archives made on MS-DOS, VM/CMS and CP/M systems whose\n"
           "              names are all in capitals\n"
           "Options are also taken from the environment variable KTUNZIP, before the\n"
           "command line's.  Several patterns make one pass over the archive each.\n"
           "\n"
           "Exit status: 0 success, 1 warning, 2 error worked around or invalid data,\n"
           "3 damaged archive (also a bus error or segmentation fault), 5 no memory,\n"
           "9 cannot open, 10 bad usage, 11 multi-disk archive, 51 archive ended early,\n"
           "103 CRC error, 152-158 output failures (library results 502-508; 152\n"
           "also a -d folder that cannot be made), 201 archive not found, 202 no memory\n"
           "for buffers, 211 a pattern matched nothing, 255 anything else; 130 and 143\n"
           "after SIGINT and SIGTERM (the member being written is removed).\n");
    return 0;
}

static int bad_usage(const char *fmt, const char *what)
{
    fprintf(stderr, "ktunzip: ");
    fprintf(stderr, fmt, what);
    fprintf(stderr, "\n\n");
    return usage(1);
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
        case 'x': action = EXTRACT; break;
        case 'l': action = LIST; break;
        case 'v': action = LIST_LONG; break;
        case 'c': action = TO_STDOUT; break;
        case 'p': action = TO_PIPE; break;
        case 't': action = TEST; break;
        case 'z': action = COMMENT; break;
        case 'f': freshen = 1; break;
        case 'u': update = 1; break;
        case 'n': never_overwrite = 1; break;
        case 'o': overwrite = 1; break;
        case 'j': junk_paths = 1; break;
        case 'q': quiet += quiet < 2; break;
        case 'V': keep_versions = 1; break;
        case 'y': append = 1; break;
        case 'a': text_mode = 1; break;
        case 'U': break;
        case 'h': exit(help());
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

/* Options may stand anywhere; "--" ends them.  The first other argument is
 * the archive, the rest are patterns (each distinct one kept once); empty
 * arguments are passed over. */
static int parse(int argc, char **argv)
{
    int options_done = 0;
    patterns = malloc(sizeof(char *) * (size_t)argc);
    if (!patterns) {
        fprintf(stderr, "ktunzip: not enough memory\n");
        return exit_status(KTUNZIP_NO_BUFFERS);
    }
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (arg[0] == '\0') {
            continue;  /* names nothing; envargs makes one of leading blanks */
        } else if (!options_done && strcmp(arg, "--") == 0) {
            options_done = 1;
        } else if (!options_done && strcmp(arg, "--help") == 0) {
            exit(help());
        } else if (!options_done && arg[0] == '-' && arg[1] == '-') {
            return bad_usage("unknown option %s", arg);
        } else if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            int status = take_options(arg, argv, &i, argc);
            if (status >= 0)
                return status;
        } else if (!archive) {
            archive = arg;
        } else {
            int seen = 0;
            for (int k = 0; k < pattern_count; k++)
                seen |= strcmp(patterns[k], arg) == 0;
            if (!seen)
                patterns[pattern_count++] = arg;
        }
    }
    if (!archive)
        return bad_usage("no archive given%s", "");
    pattern_seen = calloc((size_t)pattern_count + 1, 1);
    if (!pattern_seen) {
        fprintf(stderr, "ktunzip: not enough memory\n");
        return exit_status(KTUNZIP_NO_BUFFERS);
    }
    return -1;
}

/* ---- listing ---- */

static long list_files_count;    /* entries listed */
static unsigned long list_bytes; /* their uncompressed bytes */
static unsigned long list_packed;/* their compressed bytes */
static int list_heading_done;    /* the heading is printed after the comment */

static void list_heading(void)
{
    if (list_heading_done || quiet)
        return;
    list_heading_done = 1;
    if (action == LIST_LONG)
        printf("    Length  Method  Compressed  Saved        Date   Time  CRC-32    Name\n"
               "----------  ------  ----------  -----  ---------- -----  --------  ----\n");
    else
        printf("    Length        Date   Time  Name\n"
               "----------  ---------- -----  ----\n");
}

static int saved_percent(unsigned long size, unsigned long packed)
{
    if (size == 0 || packed >= size)
        return 0;
    return (int)((size - packed) * 100 / size);
}

static const char *method_name(unsigned method)
{
    static char other[16];
    switch (method) {
    case 0: return "Stored";
    case 6: return "Implod";
    case 8: return "Deflat";
    default:
        snprintf(other, sizeof other, "M%u", method);
        return other;
    }
}

/* The enumeration callback.  crec holds the entry's central header during
 * the call; with patterns, the library's own matcher decides.  Names are
 * printed through visible_text: no byte of an archive drives the terminal. */
static int list_one(const char *name, int size, int32_t user_value)
{
    (void)user_value;
    if (pattern_count > 0) {
        int hit = 0;
        for (int k = 0; k < pattern_count; k++) {
            if (match(name, patterns[k])) {
                pattern_seen[k] = 1;
                hit = 1;
            }
        }
        if (!hit)
            return 0;
    }
    list_heading();
    unsigned long length = (uint32_t)size;
    unsigned long packed = (uint32_t)crec.compressed_size;
    unsigned date = crec.last_mod_date, time = crec.last_mod_time;
    char when[20];
    snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u", 1980 + (date >> 9),
             (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    if (action == LIST_LONG)
        printf("%10lu  %-6s  %10lu  %4d%%  %s  %08lx  %s\n", length,
               method_name(crec.compression_method), packed, saved_percent(length, packed),
               when, (unsigned long)crec.crc32, visible_text(name));
    else
        printf("%10lu  %s  %s\n", length, when, visible_text(name));
    list_files_count++;
    list_bytes += length;
    list_packed += packed;
    return 0;
}

static int list_archive(void)
{
    int result = KtUnzipEnumFiles(archive, NULL, list_one, 0);
    if (result == KTUNZIP_NOT_FOUND)
        return result;
    list_heading();
    if (!quiet) {
        const char *s = list_files_count == 1 ? "" : "s";
        if (action == LIST_LONG)
            printf("----------          ----------  -----                             ----\n"
                   "%10lu          %10lu  %4d%%                             %ld file%s\n",
                   list_bytes, list_packed, saved_percent(list_bytes, list_packed),
                   list_files_count, s);
        else
            printf("----------                    ----\n"
                   "%10lu                    %ld file%s\n", list_bytes, list_files_count, s);
    }
    for (int k = 0; k < pattern_count; k++) {
        if (!pattern_seen[k]) {
            report_no_match(patterns[k]);
            result = worse(result, KTUNZIP_NO_MATCH);
        }
    }
    return result;
}

/* ---- extracting, testing, the comment ---- */

/* The option letters of KtUnzip for the action and modifiers (run_pattern
 * sets the same flags by name when it drives the library itself). */
static const char *letters(void)
{
    static char s[16];
    char *p = s;
    if (action == TO_STDOUT || action == TO_PIPE)
        *p++ = 'c';
    if (action == TEST)
        *p++ = 't';
    if (action == EXTRACT) {
        if (freshen) *p++ = 'f';
        if (update) *p++ = 'u';
        if (never_overwrite) *p++ = 'n';
        if (overwrite) *p++ = 'o';
        if (junk_paths) *p++ = 'j';
        if (append) *p++ = 'y';
    }
    int q = action == TO_PIPE ? 2 : quiet;
    for (int i = 0; i < q; i++)
        *p++ = 'q';
    *p = '\0';
    return s;
}

/* Runs f with standard output and standard error sent to /dev/null. */
static int muted(int (*f)(void))
{
    fflush(stdout);
    fflush(stderr);
    int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    if (out < 0 || err < 0 || null < 0) {
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        if (null >= 0) close(null);
        return f();
    }
    dup2(null, 1);
    dup2(null, 2);
    int result = f();
    fflush(stdout);
    fflush(stderr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    close(null);
    return result;
}

/* An entry-point call that processes nothing (an enumeration walk without a
 * callback): it leaves the archive's path and size and the buffers set up
 * for the driver.  Muted, so that a damaged archive is reported once. */
static int walk_quietly(void)
{
    return KtUnzip(archive, NULL, "vqq", NULL);
}

static int prepared;  /* walk_quietly has set up the run state */

/* One pass for one pattern.  The flags without an option letter (aflag,
 * V_flag, zflag) are reset by every entry point before it starts, so when
 * one is wanted the command drives the library's steps itself: one muted
 * entry-point call sets up the run state, then each pass resets it, sets
 * the flags the letters would set plus the letterless ones, and runs the
 * archive driver.  Otherwise KtUnzip does it all. */
static int run_pattern(const char *pattern)
{
    int letterless = text_mode || keep_versions || action == COMMENT;
    if (!letterless)
        return KtUnzip(archive, pattern, letters(), NULL);

    if (!prepared) {
        int result = muted(walk_quietly);
        if (result == KTUNZIP_NOT_FOUND || result == KTUNZIP_NO_BUFFERS)
            return result;
        prepared = 1;
    }
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    /* As letters() would set them. */
    int extracting = action == EXTRACT;
    cflag = action == TO_STDOUT || action == TO_PIPE;
    tflag = action == TEST;
    fflag = extracting && freshen;
    uflag = extracting && (freshen || update);
    overwrite_none = extracting && never_overwrite;
    overwrite_all = force_flag = extracting && overwrite;
    jflag = extracting && junk_paths;
    yflag = extracting && append;
    quietflg = action == TO_PIPE ? 2 : quiet;
    aflag = text_mode;
    V_flag = keep_versions;
    zflag = action == COMMENT;
    if (zflag)
        quietflg = 0;  /* the comment is shown only when not quiet */
    fnames[0] = (char *)pattern;
    matched = pattern[0] == '\0';
    int result = process_zipfile();
    if (result == 0 && !matched)
        result = KTUNZIP_NO_MATCH;
    return result;
}

static int extract_archive(void)
{
    if (action == COMMENT)
        return run_pattern("");
    int result = 0;
    int count = pattern_count > 0 ? pattern_count : 1;
    for (int k = 0; k < count; k++) {
        const char *pattern = pattern_count > 0 ? patterns[k] : "*";
        int r = run_pattern(pattern);
        if (r == KTUNZIP_NOT_FOUND || r == KTUNZIP_NO_BUFFERS)
            return r;
        if (r == KTUNZIP_NO_MATCH)
            report_no_match(pattern);
        result = worse(result, r);
        fflush(stdout);
    }
    return result;
}

/* ---- the folder of -d ---- */

/* Makes every missing folder of path, like mkdir -p.  0 or -1 (errno). */
static int make_folders(const char *path)
{
    char *copy = strdup(path);
    if (!copy)
        return -1;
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

/* The library resolves the archive's path against the working directory,
 * which -d changes: a relative path is made absolute first. */
static int enter_folder(void)
{
    if (archive[0] != '/') {
        char *cwd = getcwd(NULL, 0);
        char *full = cwd ? malloc(strlen(cwd) + strlen(archive) + 2) : NULL;
        if (!full) {
            fprintf(stderr, "ktunzip: cannot find the current folder: %s\n", strerror(errno));
            free(cwd);
            return exit_status(KTUNZIP_CREATE_FAILED);
        }
        sprintf(full, "%s/%s", cwd, archive);
        free(cwd);
        archive = full;  /* kept for the life of the process */
    }
    if (make_folders(folder) != 0 || chdir(folder) != 0) {
        fprintf(stderr, "ktunzip: cannot make or enter the folder %s: %s\n", folder,
                strerror(errno));
        return exit_status(KTUNZIP_CREATE_FAILED);
    }
    return -1;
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

    envargs(&argc, &argv, "KTUNZIP");
    int status = parse(argc, argv);
    if (status >= 0)
        return status;

    int result;
    if (action == LIST || action == LIST_LONG) {
        result = list_archive();
    } else {
        if (folder && action == EXTRACT) {
            status = enter_folder();
            if (status >= 0)
                return status;
        }
        result = extract_archive();
    }
    fflush(stdout);
    if (result == KTUNZIP_NOT_FOUND)
        fprintf(stderr, "ktunzip: cannot find %s or %s.zip\n", archive, archive);
    return exit_status(result);
}
