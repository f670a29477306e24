// cli_routines.cpp -- routines for a command-line front end: options from
// the environment (envargs), the usage text, a fatal-signal handler and the
// date-format query.  Nothing in the library calls them.
#include "api/cli_routines.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include "build_stamp.h"
#include "io/messages.h"

// Words are separated by runs of the space character only; a tab belongs
// to its word.  Spaces at the start make one empty word, spaces at the end
// none, so any non-empty text has at least one word.
int count_env_words(const char *s)
{
    if (s == nullptr || *s == '\0') {
        return 0;
    }
    int words = 0;
    for (;;) {
        words++;  // a word starts here, perhaps an empty one
        while (*s != '\0' && *s != ' ') {
            s++;
        }
        while (*s == ' ') {
            s++;
        }
        if (*s == '\0') {
            return words;
        }
    }
}

void envargs_no_memory(void)
{
    say_errno(KT_MSG_ERROR, "Can't get memory for arguments");
    exit(2);
}

// The last vector envargs made: held here so that it stays reachable for
// the process's life, as the arguments that point into it are in use (a
// leak checker sees it so, whatever the program keeps of argv).
static char **envargs_vector = nullptr;

// The new vector: the program name, the variable's words, the old arguments
// after the name, and a terminating null, followed in the same block by the
// copy of the value that the words point into.  It is never freed: the
// arguments point into it for the life of the process.  A vector without a
// program name (count 0) is left alone, since there is no place to insert
// behind.
void envargs(int *argc, char ***argv, const char *variable)
{
    const char *value = getenv(variable);
    if (value == nullptr || *value == '\0' || *argc < 1) {
        return;
    }
    int words = count_env_words(value);
    size_t length = strlen(value);
    size_t slots = size_t(*argc) + size_t(words) + 1;  // pointers before the copy
    char **vector = static_cast<char **>(malloc(slots * sizeof(char *) + length + 1));
    if (vector == nullptr) {
        envargs_no_memory();
    }
    envargs_vector = vector;
    char *copy = reinterpret_cast<char *>(vector + slots);
    memcpy(copy, value, length + 1);

    char **out = vector;
    *out++ = (*argv)[0];
    char *p = copy;
    for (int i = 0; i < words; i++) {
        *out++ = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
        if (*p == ' ') {
            *p++ = '\0';  // ends the word in place
            while (*p == ' ') {
                p++;
            }
        }
    }
    for (int i = 1; i < *argc; i++) {
        *out++ = (*argv)[i];
    }
    *out = nullptr;
    *argv = vector;
    *argc += words;
}

// The usage text comes in three parts: the banner, the synopsis with the
// actions and the first modifier, then the other modifiers and examples.
// Actions and modifiers stand in two columns; the right column of the
// "-n" row is empty and that of the "-o" row names the text conversion.
int usage(int error)
{
    int stream = error ? MSG_ERR : MSG_OUT;
    say(stream, KT_MSG_USAGE,
            "ktunzip 5.69a (build %s of %s), a reader of ZIP archives.\n"
            "Report problems to the ktunzip developers, with the archive if you can.\n"
            "\n",
            KTUNZIP_BUILD_NUMBER, KTUNZIP_BUILD_DATE);
    say(stream, KT_MSG_USAGE,
            "Usage: ktunzip [-options[modifiers]] archive[.zip] [names]\n"
            "  The \".zip\" of the archive's name may be left out; names are entries or\n"
            "  wildcard patterns (none: every entry).  Without an action, extract.\n"
            "\n"
            "  -x  extract (the default)                 -l  list names and sizes\n"
            "  -c  extract to standard output            -v  list in long form\n"
            "  -f  freshen existing files, create none   -p  extract to a pipe, no messages\n"
            "  -u  update files, create where needed     -t  test the archive's integrity\n"
            "                                            -z  show the archive comment\n"
            "Modifiers:\n"
            "  -n  never overwrite existing files%s\n",
            "");
    say(stream, KT_MSG_USAGE,
            "  -o  overwrite files without asking        %s\n"
            "  -j  junk paths, make no directories       -U  do not lower-case names\n"
            "  -q  quiet (-qq: quieter)                  -V  keep VMS version numbers\n"
            "  -y  append to existing files\n"
            "\n"
            "Examples (the ktunzip(1) manual has more):\n"
            "  ktunzip docs readme.txt  extract readme.txt from docs.zip\n"
            "  ktunzip -p docs | more   read every entry of docs.zip in a pager\n"
            "  ktunzip -fo docs         replace existing files by newer entries, without asking\n",
            "-a  convert text (CR LF => LF)");
    return error ? 10 : 0;
}

// Runs as a signal handler, so it uses only write and _exit, which are safe
// there (stdio could be in the middle of a call the signal interrupted).
void handler(int signal)
{
    static const char newline[] = "\n";
    static const char corrupt[] = "error:  zipfile probably corrupt\n";
    ssize_t ignored = write(STDERR_FILENO, newline, sizeof newline - 1);
    if (signal == SIGBUS || signal == SIGSEGV) {
        ignored = write(STDERR_FILENO, corrupt, sizeof corrupt - 1);
        (void)ignored;
        _exit(3);
    }
    (void)ignored;
    _exit(0);
}

int dateformat(void)
{
    return 0;
}
