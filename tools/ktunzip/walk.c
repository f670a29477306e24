/* walk.c -- what the library says while extracting or testing: status
 * lines held or shown, members counted for the verdict, questions settled. */
#include "command.h" /* first: it sets the feature macros */

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* ---- the walk: what the library says while extracting or testing ---- */

int walk_testing; /* the pass tests */
int walk_quiet;   /* the user's quietness, 0 to 2 */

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

struct tally tally;

/* Questions: the last one asked, and the files kept because input ended. */
enum prompt_kind { NO_PROMPT, REPLACE_PROMPT, NAME_PROMPT, OTHER_PROMPT };
static enum prompt_kind prompt_open;
static char prompt_file[1100]; /* the file the replace question was about */
static int input_noted;        /* the note on answers from a non-terminal is out */
long kept_count;               /* files kept at the end of input */
char kept_names[600];          /* the first of them, visible, ", "-separated */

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
    member.folder = folder_name(filename);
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
    else if (ends_with(text, len, ":  incorrect password\n"))
        tally.wrong_password++; /* nothing was made for the member */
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

void walk_text(int fd, const char *text, size_t len)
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

void walk_finish(void)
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
