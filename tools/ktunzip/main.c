/* main.c -- the ktunzip command: lists, tests and extracts ZIP archives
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
 * While the library runs, its texts come to the command's message sink
 * (route.c) with their kinds, and what became of each member comes as the
 * library's outcome record (walk.c).  The library's texts are never changed
 * or read for their words; the router only decides where each one goes: it
 * holds a member's status line back under -q and lets it out only when
 * something goes wrong with the member, drops what -qq does not want and
 * the empty line of a folder made, settles questions asked at the end of
 * input, and keeps the progress line clear of the library's lines.  The
 * verdict counts the outcomes; a member that failed loses its file.
 *
 * The exit statuses stand in one table with the options (options.c); a
 * library result below 256 is its own status (texts.c, exit_status).
 */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* One pass over the archive for an extraction, a test or the comment: the
 * run state reset, the flags that the option letters would set and those
 * without a letter, the selection, then the archive driver. */
int survey_result_seen;
const uint8_t *pass_map;
int32_t *pass_outcomes;
int pass_share;

int run_pass(int stream)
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
    /* Read front to back there is no survey: each member is selected as the
     * survey would select it, when the walk reaches it. */
    if (stream >= 0)
        pSelectCallBack = selects;
    if (pass_map) {
        share_map = pass_map;
        share_map_length = entry_count;
        share_outcomes = pass_outcomes;
        share_pass = pass_share;
    }
    pCallBack = NULL; /* set member by member (progress_start) */
    walk_start();

    walk_testing = tflag;
    walk_quiet = action == TO_PIPE ? 2 : quiet;
    data_on_stdout = cflag;
    out_policy = err_policy = action == COMMENT ? PASS : WALK;
    int result = stream >= 0 ? process_stream(stream) : process_zipfile();
    walk_finish();
    out_policy = err_policy = PASS;
    return result;
}

/* "; 3 skipped (1 PPMd, 2 encrypted)": the entries refused, by reason, and
 * those refused for their method by the method's name ("; 2 skipped
 * (PPMd)"). */
static void put_skipped(const char *before)
{
    if (tally.skipped == 0)
        return;
    struct {
        long count;
        const char *reason;
    } reasons[SKIPPED_NAMED + 3];
    char names[SKIPPED_NAMED][20];
    size_t n = 0;
    long named = 0; /* skipped for a method counted by its name */
    for (int i = 0; i < tally.skipped_as_count && i < SKIPPED_NAMED; i++) {
        reasons[n].count = tally.skipped_as[i].count;
        reasons[n++].reason = method_name(tally.skipped_as[i].method, names[i]);
        named += tally.skipped_as[i].count;
    }
    reasons[n].count = tally.skipped_method - named;
    reasons[n++].reason = "method";
    reasons[n].count = tally.skipped_encrypted;
    reasons[n++].reason = "encrypted";
    reasons[n].count = tally.skipped_version;
    reasons[n++].reason = "version";
    int kinds = 0;
    for (size_t i = 0; i < n; i++)
        kinds += reasons[i].count > 0;
    fprintf(out, "%s%ld skipped (", before, tally.skipped);
    const char *between = "";
    for (size_t i = 0; i < n; i++) {
        if (reasons[i].count == 0)
            continue;
        if (kinds > 1)
            fprintf(out, "%s%ld %s", between, reasons[i].count, reasons[i].reason);
        else
            fprintf(out, "%s", reasons[i].reason);
        between = ", ";
    }
    fputs(")", out);
}

/* "; 1 failed, removed": members that failed, and whether their files went. */
static void put_failed(long failed)
{
    if (failed <= 0)
        return;
    fprintf(out, "; %ld failed", failed);
    if (tally.removed > 0 && tally.removed == failed)
        fputs(", removed", out);
    else if (tally.removed > 0)
        fprintf(out, ", %ld removed", tally.removed);
}

/* The last line of an extraction or a test.  Nothing tested or extracted
 * is said as such, never as a success. */
static void print_verdict(int result)
{
    fflush(out);
    long done = tally.files + tally.folders;
    if (action == TEST) {
        long untested = chosen.entries - tally.files - tally.folders - tally.failed -
                        tally.skipped - tally.wrong_password;
        long failed = tally.failed + (untested > 0 ? untested : 0);
        int clean = failed == 0 && tally.wrong_password == 0 && result <= KTUNZIP_WARNING;
        if (done == 0 && failed == 0 && tally.wrong_password == 0) {
            fprintf(out, "Nothing tested in %s", shown_archive);
            if (tally.skipped == 0)
                fputs(": no files", out);
            put_skipped(": ");
            fputs(".\n", out);
            return;
        } else {
            fprintf(out, "%s %s: ", clean ? "No errors detected in" : "Errors detected in",
                    shown_archive);
            put_counts(out, tally.files, tally.folders);
            fputs(" tested", out);
        }
        if (done > 0)
            fprintf(out, ", %llu byte%s", (unsigned long long)tally.bytes, plural(tally.bytes));
        put_failed(failed);
    } else {
        long rest =
            chosen.files - tally.files - tally.failed - tally.skipped - tally.wrong_password;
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
        put_failed(tally.failed);
    }
    if (tally.wrong_password > 0)
        fprintf(out, "; %ld with an incorrect password", tally.wrong_password);
    put_skipped("; ");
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

/* ---- archives read front to back ---- */

/* Extracts, tests or lists the archive read from fd front to back, shown
 * as `shown`: standard input ("-"), or a file whose central directory is
 * lost (damaged: the status then says the archive was damaged, whatever
 * the members gave).  The comment comes last, after the members. */
static int read_front_to_back(int fd, const char *shown, int damaged)
{
    if (action == COMMENT) {
        fprintf(err,
                "ktunzip: the comment of %s cannot be shown: it comes after the members, and %s "
                "is read front to back\n",
                shown, shown);
        return exit_status(KTUNZIP_ERROR);
    }
    shown_archive = (char *)shown;
    if (action == LIST || action == LIST_LONG || action == LIST_JSON) {
        snprintf(zipfn, sizeof zipfn, "%s", shown);
        int result = survey_stream(fd);
        if (damaged)
            result = worse(result, KTUNZIP_BAD_ARCHIVE);
        return exit_status(list_archive(result));
    }
    int status = password_setup();
    if (status >= 0)
        return status;
    if (folder && action == EXTRACT && (status = enter_folder()) >= 0)
        return status;
    snprintf(zipfn, sizeof zipfn, "%s", shown);
    int result = run_pass(fd);
    password_done();
    report_unmatched();
    result = unmatched_result(result);
    report_kept_at_end();
    if (quiet < 2)
        print_verdict(result);
    fflush(out);
    if (kept_count > 0)
        result = worse(result, KTUNZIP_WARNING);
    if (damaged)
        result = worse(result, KTUNZIP_BAD_ARCHIVE);
    return exit_status(result);
}

/* An archive whose end record is missing, or whose central directory
 * cannot be read, is read from its first local header on when it starts
 * with one: the survey's paragraph about it is replaced by one line. */
static int salvage(int result)
{
    static const char local_sig[4] = {'P', 'K', 3, 4};
    int lost = (result == KTUNZIP_ERROR && (captured_kinds & KIND_BIT(KT_MSG_NOT_ZIP))) ||
               (result == KTUNZIP_BAD_ARCHIVE && (captured_kinds & KIND_BIT(KT_MSG_NO_CENTRAL)));
    if (!lost || action == COMMENT)
        return -1;
    int fd = open(zipfn, O_RDONLY);
    char head[4];
    if (fd < 0 || read(fd, head, 4) != 4 || memcmp(head, local_sig, 4) != 0 ||
        lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    char *shown = strcmp(zipfn, archive) != 0 ? joined(archive, ".zip") : (char *)archive;
    fprintf(err,
            "ktunzip: %s has no readable central directory: reading its members from the "
            "start\n",
            shown);
    int status = read_front_to_back(fd, shown, 1);
    close(fd);
    return status;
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

/* SIGINT, SIGTERM, SIGHUP and SIGQUIT: the file this run was creating for
 * the member being written is removed (a file it was appending to stays),
 * what the command has reported so far goes out (a redirected log keeps
 * its lines), "interrupted" is said, and the command ends with status 128 +
 * the signal number, so that an interrupted run never looks successful.
 * Only async-signal-safe calls: write(2) of the pass's pending output. */
static void interrupted(int sig)
{
    password_restore_terminal();
    jobs_forward_signal(sig);
    remove_unfinished_output();
    write_pending_output();
    static const char said[] = "\nktunzip: interrupted\n";
    ssize_t ignored = write(STDERR_FILENO, said, sizeof said - 1);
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
    /* The characters of names (-C folds case in UTF-8 names); numbers,
     * times and messages stay in the C locale's forms. */
    setlocale(LC_CTYPE, "");
    catch_signal(SIGINT, interrupted);
    catch_signal(SIGTERM, interrupted);
    catch_signal(SIGHUP, interrupted);
    catch_signal(SIGQUIT, interrupted);
    /* A file-size limit makes a write fail (EFBIG), handled like a full
     * disk, instead of ending the process with a partial file. */
    signal(SIGXFSZ, SIG_IGN);
    catch_signal(SIGBUS, handler);
    catch_signal(SIGSEGV, handler);

    out = stdout;
    err = stderr;
    int given = argc; /* the arguments; envargs puts the variable's words first */
    envargs(&argc, &argv, "KTUNZIP");
    int status = parse(argc, argv, argc - given);
    if (status >= 0)
        return status;
    int from_input = strcmp(archive, "-") == 0; /* the archive is standard input */
    if (!from_input && (status = check_not_a_folder()) >= 0)
        return status;

    out_is_terminal = isatty(1);
    progress_setup();
    route_library_streams();
    if (from_input)
        return read_front_to_back(STDIN_FILENO, "standard input", 0);

    int result = survey();
    if ((status = salvage(result)) >= 0)
        return status;
    survey_result_seen = result;
    if ((status = report_first_contact(result)) >= 0)
        return status;
    if (action == LIST || action == LIST_LONG || action == LIST_JSON) {
        if (captured_len > 0)
            fwrite(captured, 1, captured_len, err); /* the listing's own findings */
        return exit_status(list_archive(result));
    }

    /* Before -d's folder is entered: a password file's path is relative to here. */
    if (action != COMMENT && (status = password_setup()) >= 0)
        return status;
    if (folder && action == EXTRACT && (status = enter_folder()) >= 0)
        return status;
    if (action != COMMENT)
        report_unmatched();
    result = run_jobs();
    password_done();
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
