/* walk.c -- what the library says and does while extracting or testing:
 * status lines held or shown by their kind (message_kind), members counted
 * from the library's outcome record of each (member_outcome), a member that
 * failed removed, questions settled.  Nothing here reads the library's
 * words: a changed text changes what is shown, never a verdict. */
#include "command.h" /* first: it sets the feature macros */

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int walk_testing; /* the pass tests */
int walk_quiet;   /* the user's quietness, 0 to 2 */

/* The member being unpacked: its status line has come, its outcome not yet. */
static struct {
    int pending;
    int shown;       /* its status line went out */
    char held[1100]; /* -q: the status line held back */
    size_t held_len;
} member;

static int member_seen; /* a status line has come in this pass */

struct tally tally;

void tally_add(const struct tally *t)
{
    tally.files += t->files;
    tally.folders += t->folders;
    tally.bytes += t->bytes;
    tally.failed += t->failed;
    tally.removed += t->removed;
    tally.skipped += t->skipped;
    tally.skipped_method += t->skipped_method;
    tally.skipped_encrypted += t->skipped_encrypted;
    tally.skipped_version += t->skipped_version;
    tally.wrong_password += t->wrong_password;
    for (int k = 0; k < t->skipped_as_count; k++) {
        const struct skipped_as *a = &t->skipped_as[k];
        int i = 0;
        while (i < tally.skipped_as_count && tally.skipped_as[i].method != a->method)
            i++;
        if (i == tally.skipped_as_count) {
            if (i == (int)(sizeof tally.skipped_as / sizeof tally.skipped_as[0]))
                continue;
            tally.skipped_as[i] = (struct skipped_as){a->method, 0, a->first};
            tally.skipped_as_count++;
        }
        tally.skipped_as[i].count += a->count;
        if (a->first < tally.skipped_as[i].first)
            tally.skipped_as[i].first = a->first;
    }
    /* In the order met: by the entry where each was first met. */
    for (int i = 1; i < tally.skipped_as_count; i++)
        for (int j = i; j > 0 && tally.skipped_as[j].first < tally.skipped_as[j - 1].first; j--) {
            struct skipped_as swap = tally.skipped_as[j];
            tally.skipped_as[j] = tally.skipped_as[j - 1];
            tally.skipped_as[j - 1] = swap;
        }
}

/* Questions: the last one asked, and the files kept because input ended. */
enum prompt_kind { NO_PROMPT, REPLACE_PROMPT, NAME_PROMPT, OTHER_PROMPT };
static enum prompt_kind prompt_open;
static char prompt_file[1100]; /* the file the replace question was about */
static int input_noted;        /* the note on answers from a non-terminal is out */
long kept_count;               /* files kept at the end of input */
char kept_names[600];          /* the first of them, visible, ", "-separated */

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

static void member_starts(const char *text, size_t len)
{
    member_seen = 1;
    member.pending = 1;
    member.held_len = 0;
    member.shown = 0;
    if (walk_quiet == 0) {
        emit(1, text, len);
        member.shown = 1;
    } else {
        member_say(text, len);
    }
    progress_start(len, folder_name(filename));
}

/* Counts a file kept at the end of input; the first ten are named. */
void note_kept(const char *name)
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

/* Adds another process's files kept at the end of input: their count, and
 * their names (visible, ", "-separated) where there is room. */
void kept_add(long count, const char *names)
{
    size_t used = strlen(kept_names);
    if (count > 0 && names[0] != '\0' && used + 2 + strlen(names) < sizeof kept_names)
        snprintf(kept_names + used, sizeof kept_names - used, "%s%s", used > 0 ? ", " : "",
                 names);
    kept_count += count;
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

/* Before a question read from a standard input that is not a terminal:
 * once, what happens where it ends. */
static void note_answers_from_input(void)
{
    if (input_noted || isatty(0) || walk_quiet >= 2)
        return;
    static const char note[] =
        "ktunzip: answers are read from standard input, which is not a terminal;\n"
        "ktunzip: where it ends, existing files are kept (-o replaces them, -n keeps them"
        " without asking)\n";
    emit(2, note, sizeof note - 1);
    input_noted = 1;
}

static void ask(int fd, const char *text, size_t len, enum prompt_kind kind)
{
    progress_stop();
    emit(fd, text, len);
    prompt_open = kind;
}

void walk_text(int fd, const char *text, size_t len, int kind)
{
    selection_follows_walk();
    settle_prompt();
    switch (kind) {
    case KT_MSG_STATUS:
        member_starts(text, len);
        return;
    case KT_MSG_STATUS_BREAK: /* -c: the line ends before the data */
        if (member.pending)
            member_say(text, len);
        else
            emit(fd, text, len);
        return;
    case KT_MSG_MEMBER_OK:
        if (!member.pending || member.shown)
            emit(fd, text, len);
        progress_stop();
        member.pending = 0;
        return;
    case KT_MSG_CRC_NAME:
        /* Where the member's status line is held, it names the member. */
        if (member.pending)
            member_trouble();
        else
            emit(fd, text, len);
        return;
    case KT_MSG_FOLDER:
        return; /* a folder made is counted, not shown as an empty line */
    case KT_MSG_COMMENT:
        if (walk_testing && walk_quiet >= 1 && !member_seen)
            return; /* the test pass runs at quietness 0 to show its lines */
        emit(action == TO_PIPE ? 2 : fd, text, len);
        return;
    case KT_MSG_ASK_REPLACE:
        jobs_no_answers();
        note_answers_from_input();
        snprintf(prompt_file, sizeof prompt_file, "%s", filename);
        if (feof(stdin)) {
            note_kept(prompt_file); /* asked after the end: no answer can come */
            return;
        }
        ask(fd, text, len, REPLACE_PROMPT);
        return;
    case KT_MSG_ASK_NAME:
        jobs_no_answers();
        ask(fd, text, len, NAME_PROMPT);
        return;
    case KT_MSG_ASK_WRITE:
        /* The reader of a pipe went away (SIGPIPE is ignored here, or it
         * would have ended the process): end as a filter does, silently. */
        if (data_on_stdout && output_reader_gone())
            exit(STATUS_BROKEN_PIPE);
        member_trouble();
        if (jobs_question(fd, text, len))
            return; /* a worker: the parent asks */
        note_answers_from_input();
        ask(fd, text, len, OTHER_PROMPT);
        return;
    case KT_MSG_ASK_VMS:
        jobs_no_answers();
        note_answers_from_input();
        ask(fd, text, len, OTHER_PROMPT);
        return;
    case KT_MSG_WARNING:
    case KT_MSG_SKIP:
        if (kind == KT_MSG_WARNING)
            member_trouble();
        if (walk_quiet == 2)
            return;
        break;
    default:
        member_trouble();
        break;
    }
    if (member.pending && fd == 1)
        emit(1, text, len);
    else
        emit(fd == 1 && action == TO_PIPE ? 2 : fd, text, len);
}

/* A worker's write-error question, asked by the parent as one pass asks
 * it: the note on answers from a non-terminal, the question, one line of
 * at most 8 characters from standard input into answerbuf (as the library
 * reads it), and the answer shown or the line ended as settle_prompt does.
 * Returns 1 when an answer came, 0 at the end of input. */
int walk_ask_for_worker(int fd, const char *text, size_t len)
{
    note_answers_from_input();
    ask(fd, text, len, OTHER_PROMPT);
    fflush(err);
    char line[9];
    int got = fgets(line, sizeof line, stdin) != NULL;
    if (got)
        memcpy(answerbuf, line, strlen(line) + 1);
    settle_prompt();
    return got;
}

/* A member whose data, check or write failed does not stay looking whole:
 * its file is removed, or under --keep-broken given the time of now (the
 * library gave it the archive's).  A file appended to (y) existed before
 * and stays as it is. */
static void treat_broken(const MemberOutcome *o)
{
    if (!o->created || o->link || o->to_stdout || walk_testing)
        return;
    if (keep_broken) {
        utimensat(AT_FDCWD, o->name, NULL, AT_SYMLINK_NOFOLLOW);
        return;
    }
    if (unlink(o->name) == 0)
        tally.removed++;
}

/* One more entry skipped for its method, counted under the method. */
static void count_skipped_method(unsigned method)
{
    int i = 0;
    while (i < tally.skipped_as_count && tally.skipped_as[i].method != method)
        i++;
    if (i == tally.skipped_as_count) {
        if (i == (int)(sizeof tally.skipped_as / sizeof tally.skipped_as[0]))
            return;
        tally.skipped_as[i].method = method;
        tally.skipped_as[i].first = entry_index;
        tally.skipped_as_count++;
    }
    tally.skipped_as[i].count++;
}

/* The library's record of each settled entry: counted, and in a worker
 * told to the parent. */
static void count_outcome(const MemberOutcome *o);

static void on_outcome(const MemberOutcome *o)
{
    count_outcome(o);
    jobs_settled(o->central_index, walk_step == KT_STEP_MEMBER, o->state);
}

static void count_outcome(const MemberOutcome *o)
{
    settle_prompt();
    progress_stop();
    progress_settled(o->central_index);
    member.pending = 0;
    switch (o->state) {
    case KT_MEMBER_DONE:
        tally.files++;
        tally.bytes += o->bytes;
        break;
    case KT_MEMBER_FOLDER:
        if (walk_testing || o->created)
            tally.folders++;
        break;
    case KT_MEMBER_KEPT:
        break;
    case KT_MEMBER_SKIPPED:
        switch (o->skip_reason) {
        case KT_SKIP_METHOD:
            tally.skipped_method++;
            count_skipped_method(o->method);
            break;
        case KT_SKIP_ENCRYPTED:
            tally.skipped_encrypted++;
            break;
        case KT_SKIP_VERSION:
        case KT_SKIP_DECLINED:
            tally.skipped_version++;
            break;
        case KT_SKIP_PASSWORD: /* nothing was made for the member */
            tally.wrong_password++;
            return;
        default: /* a damaged header, a name that cannot be written, a wrong password */
            tally.failed++;
            return;
        }
        tally.skipped++;
        break;
    default: /* KT_MEMBER_FAILED */
        tally.failed++;
        treat_broken(o);
        break;
    }
}

void walk_start(void)
{
    fflush(out); /* what went before the pass comes first */
    pOutcomeCallBack = on_outcome;
}

void walk_finish(void)
{
    hold_timer();
    settle_prompt();
    member.pending = 0;
    progress_stop(); /* the timer is off from here on */
    release_timer();
    pOutcomeCallBack = NULL;
    write_pending_output();
    fflush(out);
}
