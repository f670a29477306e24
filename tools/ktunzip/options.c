/* options.c -- the command line: what it asks for, parsed from the
 * environment variable and the arguments; the help and the version. */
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
const char *folder;  /* -d DIR, or NULL */

const char *archive; /* as given */
char *shown_archive; /* as given, with ".zip" where the library appended it */

char **includes;      /* the distinct patterns */
char **include_trees; /* each one's folder form ("P/" and a star), or NULL */
char *include_seen;   /* an entry matched include i */
int include_count;
char **excludes; /* --exclude patterns */
char **exclude_trees;
int exclude_count;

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
          "  --password-file FILE  the password of encrypted members: FILE's first line\n"
          "  -P PASSWORD the password on the command line, where other users can see it\n"
          "              (without either, it is asked on the terminal when needed)\n"
          "  --exclude PATTERN  leave out the entries PATTERN selects (repeatable)\n"
          "  -h, --help  show this help;  --version  show the library's version\n"
          "\n"
          "Members stored, shrunk, reduced (factors 1 to 4), imploded and deflated are\n"
          "extracted and tested, also under traditional or AES encryption.\n"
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
        case 'P':
            if (p[1]) {
                password_arg = (char *)p + 1;
            } else if (*i + 1 < argc) {
                password_arg = argv[++*i];
            } else {
                return bad_usage("option -P needs a password%s", "");
            }
            return -1;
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
    } else if (strncmp(arg, "--password-file=", 16) == 0) {
        password_file = arg + 16;
    } else if (strcmp(arg, "--password-file") == 0) {
        if (*i + 1 >= argc)
            return bad_usage("option --password-file needs a file%s", "");
        password_file = argv[++*i];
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
int parse(int argc, char **argv)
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
