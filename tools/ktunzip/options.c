/* options.c -- the command line: the table of options (each defined once,
 * with its help line), the parser that walks it over the environment
 * variable's words and the arguments, the help made from the table and the
 * table of exit statuses, and the version. */
#include "command.h" /* first: it sets the feature macros */

#include <stdlib.h>
#include <string.h>

/* What the command line asked for. */
enum action action = EXTRACT;
int freshen;         /* f */
int update;          /* u */
int never_overwrite; /* n */
int overwrite;       /* o */
int junk_paths;      /* j */
int quiet;           /* q: counted, 0 to 2 */
int keep_versions;   /* V */
int append;          /* y */
int text_mode;       /* a */
int ignore_case;     /* C, --ignore-case */
int keep_broken;     /* --keep-broken */
const char *folder;  /* -d DIR, or NULL */
int jobs;            /* --jobs N: worker processes; 0 not given (as many as gain) */

const char *archive; /* as given */
char *shown_archive; /* as given, with ".zip" where the library appended it */

char **includes;      /* the distinct patterns */
char **include_trees; /* each one's folder form ("P/" and a star), or NULL */
char *include_seen;   /* an entry matched include i */
int include_count;
char **excludes; /* --exclude patterns */
char **exclude_trees;
int exclude_count;

/* ---- the table of options ----
 * Each option once: its letter (0: none), its long name (NULL: none),
 * whether it takes a value, what it does, and its help line.  The parser,
 * the help, and the test that README and the manual page list the same
 * options all go by this table.  An action is one of enum action; the
 * other options are modifiers.  To add an option: a row here and a case in
 * apply(). */
enum option_id {
    OPT_EXTRACT,
    OPT_LIST,
    OPT_LIST_LONG,
    OPT_JSON,
    OPT_TO_STDOUT,
    OPT_TO_PIPE,
    OPT_FRESHEN,
    OPT_UPDATE,
    OPT_TEST,
    OPT_COMMENT,
    OPT_NEVER,
    OPT_OVERWRITE,
    OPT_JUNK,
    OPT_QUIET,
    OPT_TEXT,
    OPT_VERSIONS,
    OPT_APPEND,
    OPT_IGNORE_CASE,
    OPT_NO_LOWER,
    OPT_FOLDER,
    OPT_EXCLUDE,
    OPT_KEEP_BROKEN,
    OPT_PASSWORD,
    OPT_PASSWORD_FILE,
    OPT_JOBS,
    OPT_HELP,
    OPT_VERSION
};

typedef struct Option {
    char letter;
    const char *name;  /* long name without "--" */
    const char *value; /* the value's name in the help, or NULL: none taken */
    const char *what;  /* the value in words, for "needs a ..." */
    enum option_id id;
    int action;       /* the action it chooses, or -1 for a modifier */
    const char *help; /* lines after the first begin with a line end */
} Option;

static const Option options[] = {
    {'x', NULL, NULL, NULL, OPT_EXTRACT, EXTRACT, "extract (the default)"},
    {'l', NULL, NULL, NULL, OPT_LIST, LIST, "list names, sizes, dates and times"},
    {'v', NULL, NULL, NULL, OPT_LIST_LONG, LIST_LONG,
     "list in long form: method, compressed size, CRC-32, mode, links"},
    {0, "json", NULL, NULL, OPT_JSON, LIST_JSON, "list as JSON, one object per line and entry"},
    {'c', NULL, NULL, NULL, OPT_TO_STDOUT, TO_STDOUT,
     "extract to standard output, with the usual messages"},
    {'p', NULL, NULL, NULL, OPT_TO_PIPE, TO_PIPE,
     "extract to standard output without messages (for pipes)"},
    {'t', NULL, NULL, NULL, OPT_TEST, TEST,
     "test the archive: expand every entry and check its CRC"},
    {'z', NULL, NULL, NULL, OPT_COMMENT, COMMENT, "show the archive comment"},
    {'f', NULL, NULL, NULL, OPT_FRESHEN, -1, "freshen existing files, create none"},
    {'u', NULL, NULL, NULL, OPT_UPDATE, -1, "update files, create where needed"},
    {'n', NULL, NULL, NULL, OPT_NEVER, -1, "never overwrite existing files"},
    {'o', NULL, NULL, NULL, OPT_OVERWRITE, -1, "overwrite existing files without asking"},
    {'j', NULL, NULL, NULL, OPT_JUNK, -1, "junk paths: make no folders"},
    {'q', NULL, NULL, NULL, OPT_QUIET, -1,
     "quiet: no line per entry, only warnings, errors and the verdict;\n"
     "-qq: quieter, only errors"},
    {'a', NULL, NULL, NULL, OPT_TEXT, -1, "convert text (CR LF => LF)"},
    {'V', NULL, NULL, NULL, OPT_VERSIONS, -1, "keep VMS \";version\" suffixes of names"},
    {'y', NULL, NULL, NULL, OPT_APPEND, -1, "append to existing files"},
    {'C', "ignore-case", NULL, NULL, OPT_IGNORE_CASE, -1, "match patterns without regard to case"},
    {'U', NULL, NULL, NULL, OPT_NO_LOWER, -1,
     "accepted and without effect: names are lower-cased only for\n"
     "archives made on MS-DOS, VM/CMS and CP/M systems whose\n"
     "names are all in capitals"},
    {'d', NULL, "DIR", "folder", OPT_FOLDER, -1,
     "extract into DIR, made when missing (once the archive is found)"},
    {0, "exclude", "PATTERN", "pattern", OPT_EXCLUDE, -1,
     "leave out the entries PATTERN selects (repeatable)"},
    {'P', NULL, "PASSWORD", "password", OPT_PASSWORD, -1,
     "the password on the command line, where other users can see it\n"
     "(without either, it is asked on the terminal when needed)"},
    {0, "password-file", "FILE", "file", OPT_PASSWORD_FILE, -1,
     "the password of encrypted members: FILE's first line"},
    {0, "keep-broken", NULL, NULL, OPT_KEEP_BROKEN, -1,
     "keep the file of a member that failed (its CRC, its data or its\n"
     "write), with the time of the extraction; without it such a file\n"
     "is removed"},
    {0, "jobs", "N", "count of workers", OPT_JOBS, -1,
     "extract or test with N worker processes (1 to 64; 1: one process);\n"
     "without it, with as many as make the run faster, at most one per\n"
     "core it may run on and 16 (one process for small archives, -c, -p)"},
    {'h', "help", NULL, NULL, OPT_HELP, -1, "show this help"},
    {0, "version", NULL, NULL, OPT_VERSION, -1, "show the version"},
};
enum { OPTION_COUNT = sizeof options / sizeof options[0] };

/* ---- the table of exit statuses ----
 * Each status once, with its meaning; the help lists them from here, and
 * exit_status (texts.c) gives the mapping from library results. */
static const struct {
    const char *status;
    const char *meaning;
} statuses[] = {
    {"0", "success"},
    {"1", "warning: entries skipped, names or comment cut, extra bytes, files kept"},
    {"2", "error worked around, invalid compressed data, or not a ZIP archive"},
    {"3", "damaged archive (also a bus error or segmentation fault)"},
    {"5", "not enough memory for a decoder"},
    {"9", "the archive cannot be opened"},
    {"10", "bad usage"},
    {"11", "multi-disk archive"},
    {"51", "the archive ended early"},
    {"103", "CRC error"},
    {"130", "interrupted (SIGINT; 129 SIGHUP, 131 SIGQUIT, 143 SIGTERM)"},
    {"141", "the reader of standard output went away (-c, -p)"},
    {"152-158", "output failures (library results 502-508; 152 also a -d folder\n"
                "that cannot be made; 154 also a full disk or a file-size limit)"},
    {"201", "the archive does not exist, or is a folder"},
    {"202", "no memory for the buffers"},
    {"211", "a pattern matched nothing"},
    {"255", "any other result"},
};

/* ---- help, version ---- */

/* "-C, --ignore-case" and the like, with the value's name. */
static void option_label(char *buf, size_t cap, const Option *o)
{
    size_t n = 0;
    if (o->letter)
        n += (size_t)snprintf(buf + n, cap - n, "-%c%s", o->letter, o->name ? ", " : "");
    if (o->name)
        n += (size_t)snprintf(buf + n, cap - n, "--%s", o->name);
    if (o->value)
        snprintf(buf + n, cap - n, " %s", o->value);
}

/* The help line of o: the label in a column of 14, or on a line of its
 * own when longer; continuation lines indented to the column. */
static void put_help_line(const char *label, const char *help)
{
    if (strlen(label) <= 11)
        fprintf(out, "  %-12s", label);
    else
        fprintf(out, "  %s\n%14s", label, "");
    for (const char *p = help; *p; p++) {
        fputc(*p, out);
        if (*p == '\n')
            fprintf(out, "%14s", "");
    }
    fputc('\n', out);
}

static int help(void)
{
    fputs("Usage: ktunzip [-options[modifiers]] archive[.zip] [pattern ...] [-d DIR]\n"
          "               [--exclude PATTERN ...]\n"
          "Lists, tests and extracts the entries of a ZIP archive (every entry, or those\n"
          "the patterns select).  Without an action, extract; one action per run.\n",
          out);
    for (int actions = 1; actions >= 0; actions--) {
        fputs(actions ? "\nActions:\n" : "Modifiers:\n", out);
        for (int i = 0; i < OPTION_COUNT; i++) {
            if ((options[i].action >= 0) != actions)
                continue;
            char label[64];
            option_label(label, sizeof label, &options[i]);
            put_help_line(label, options[i].help);
        }
    }
    fputs("\n"
          "Members stored, shrunk, reduced (factors 1 to 4), imploded and deflated are\n"
          "extracted and tested, also under traditional or AES encryption.\n"
          "Patterns use *, ? and [set] (quote them for the shell); * and ? also match '/'.\n"
          "A pattern that names a folder selects everything in it.  Matching is\n"
          "case-sensitive, except for the lower-cased names of MS-DOS-era systems and\n"
          "under -C.  All patterns and excludes form one selection, applied in one pass.\n"
          "Options are also taken from the environment variable KTUNZIP; those of the\n"
          "command line win over them.\n"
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
          "Exit status:\n",
          out);
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; i++)
        put_help_line(statuses[i].status, statuses[i].meaning);
    return 0;
}

/* The version, as the library's usage text gives it too: "5.69a". */
static int version(void)
{
    /* The record comes from the library's allocation operator, which a C
     * program cannot release; it lives until the process ends. */
    static VersionRecord *v;
    v = GetVersionInfo();
    fprintf(out, "ktunzip %.1s.%.4s%c (libktunzip build %.5s of %.20s %.20s)\n", v->version_code,
            v->version_code + 1, v->version_letter, v->build_number, v->build_date, v->build_time);
    return 0;
}

/* ---- parsing ---- */

static int words_from_variable; /* argv[1] to this index came from KTUNZIP */

static int bad_usage(int at, const char *fmt, const char *what)
{
    fprintf(err, "ktunzip: ");
    if (at <= words_from_variable)
        fprintf(err, "in the environment variable KTUNZIP: ");
    fprintf(err, fmt, what);
    fprintf(err, "\nRun 'ktunzip -h' for the options.\n");
    return 10;
}

static void add_distinct(char **list, int *count, char *arg)
{
    for (int k = 0; k < *count; k++)
        if (strcmp(list[k], arg) == 0)
            return;
    list[(*count)++] = arg;
}

/* The action chosen on the command line and in the variable, with the
 * option that chose it: two different actions on the command line are
 * refused; the command line's wins over the variable's. */
static const Option *action_option;
static int action_from_variable;

static int choose_action(const Option *o, int at)
{
    int from_variable = at <= words_from_variable;
    if (action_option && action_option->action != o->action &&
        from_variable == action_from_variable) {
        char a[64], b[64], both[140];
        option_label(a, sizeof a, action_option);
        option_label(b, sizeof b, o);
        snprintf(both, sizeof both, "%s and %s", a, b);
        return bad_usage(at, "two actions given, %s: choose one", both);
    }
    action_option = o;
    action_from_variable = from_variable;
    action = (enum action)o->action;
    return -1;
}

/* Applies option o given at argv[at]; value is its value where it takes
 * one.  Returns -1 to go on, else the exit status. */
static int apply(const Option *o, const char *value, int at)
{
    if (o->action >= 0)
        return choose_action(o, at);
    switch (o->id) {
    case OPT_FRESHEN:
        freshen = 1;
        break;
    case OPT_UPDATE:
        update = 1;
        break;
    case OPT_NEVER: /* the later of -n and -o wins */
        never_overwrite = 1;
        overwrite = 0;
        break;
    case OPT_OVERWRITE:
        overwrite = 1;
        never_overwrite = 0;
        break;
    case OPT_JUNK:
        junk_paths = 1;
        break;
    case OPT_QUIET:
        quiet += quiet < 2;
        break;
    case OPT_TEXT:
        text_mode = 1;
        break;
    case OPT_VERSIONS:
        keep_versions = 1;
        break;
    case OPT_APPEND:
        append = 1;
        break;
    case OPT_IGNORE_CASE:
        ignore_case = 1;
        break;
    case OPT_FOLDER:
        folder = value;
        break;
    case OPT_EXCLUDE:
        add_distinct(excludes, &exclude_count, (char *)value);
        break;
    case OPT_KEEP_BROKEN:
        keep_broken = 1;
        break;
    case OPT_PASSWORD:
        password_arg = (char *)value;
        break;
    case OPT_PASSWORD_FILE:
        password_file = value;
        break;
    case OPT_JOBS: {
        char *end;
        long n = strtol(value, &end, 10);
        if (*value == '\0' || *end != '\0' || n < 1 || n > JOBS_MAX)
            return bad_usage(at, "option --jobs needs a count of workers from 1 to 64, not %s",
                             value);
        jobs = (int)n;
        break;
    }
    case OPT_HELP:
        exit(help());
    case OPT_VERSION:
        exit(version());
    default: /* -U */
        break;
    }
    return -1;
}

static const Option *by_letter(char c)
{
    for (int i = 0; i < OPTION_COUNT; i++)
        if (options[i].letter == c)
            return &options[i];
    return NULL;
}

/* Applies one cluster of option letters ("-ojq"); a letter that takes a
 * value takes the rest of the cluster or the next argument. */
static int take_options(const char *cluster, char **argv, int *i, int argc)
{
    for (const char *p = cluster + 1; *p; p++) {
        const Option *o = by_letter(*p);
        if (!o) {
            char letter[2] = {*p, '\0'};
            return bad_usage(*i, "unknown option -%s", letter);
        }
        if (!o->value) {
            int status = apply(o, NULL, *i);
            if (status >= 0)
                return status;
            continue;
        }
        int at = *i;
        const char *value = p[1] ? p + 1 : *i + 1 < argc ? argv[++*i] : NULL;
        if (!value) {
            char what[64];
            snprintf(what, sizeof what, "-%c needs a %s", o->letter, o->what);
            return bad_usage(at, "option %s", what);
        }
        return apply(o, value, at);
    }
    return -1;
}

/* "--name", "--name VALUE" and "--name=VALUE". */
static int take_long_option(char *arg, char **argv, int *i, int argc)
{
    const char *name = arg + 2;
    const char *equals = strchr(name, '=');
    size_t n = equals ? (size_t)(equals - name) : strlen(name);
    for (int k = 0; k < OPTION_COUNT; k++) {
        const Option *o = &options[k];
        if (!o->name || strlen(o->name) != n || strncmp(o->name, name, n) != 0)
            continue;
        if (!o->value) {
            if (equals)
                return bad_usage(*i, "option %s takes no value", arg);
            return apply(o, NULL, *i);
        }
        int at = *i;
        const char *value = equals ? equals + 1 : *i + 1 < argc ? argv[++*i] : NULL;
        if (!value) {
            char what[64];
            snprintf(what, sizeof what, "--%s needs a %s", o->name, o->what);
            return bad_usage(at, "option %s", what);
        }
        return apply(o, value, at);
    }
    return bad_usage(*i, "unknown option %s", arg);
}

/* Options may stand anywhere; "--" ends them.  The first other argument is
 * the archive, the rest are patterns (each distinct one kept once); empty
 * arguments are passed over.  The first `from_variable` arguments after
 * the program's name are the words of KTUNZIP. */
int parse(int argc, char **argv, int from_variable)
{
    words_from_variable = from_variable;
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
        return bad_usage(argc, "no archive given%s", "");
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
