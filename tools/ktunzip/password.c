/* password.c -- the password of encrypted members: given with -P (other
 * users can see a command line, so a warning says so) or in the first line
 * of --password-file, or asked on the terminal without echo when the first
 * encrypted member comes.  The terminal is /dev/tty, not standard input,
 * which may carry the archive or the answers to the replace question.  The
 * command's copies are overwritten with zeros once the library has its
 * own, and the library's is cleared when the run ends. */
#include "command.h" /* first: it sets the feature macros */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

char *password_arg;        /* -P's argument, in argv (zeroed once taken) */
const char *password_file; /* --password-file's */

static const char PlainWarning[] =
    "ktunzip: warning: a password given with -P can be seen by other users of this system"
    " (--password-file or the prompt keep it private)\n";

enum { PASSWORD_TRIES = 3, LINE_SIZE = 1024 };

static void wipe(void *p, size_t n)
{
    volatile unsigned char *b = p; /* not optimised away */
    while (n-- > 0)
        *b++ = 0;
}

/* ---- the terminal ---- */

static int tty = -1;                   /* /dev/tty, opened when first asked */
static struct termios saved;           /* its settings before echo was switched off */
static volatile sig_atomic_t echo_off; /* echo is off: an interrupt puts it back */

void password_restore_terminal(void)
{
    if (echo_off) {
        tcsetattr(tty, TCSAFLUSH, &saved);
        echo_off = 0;
    }
}

static void say(const char *text)
{
    ssize_t ignored = write(tty, text, strlen(text));
    (void)ignored;
}

/* Switches the terminal's echo off, dropping what was typed before the
 * question: done before the prompt is shown, so that nothing typed after
 * it is lost.  0 done, -1 not a terminal that can. */
static int hide_echo(void)
{
    struct termios quiet_tty;
    if (tcgetattr(tty, &saved) != 0)
        return -1;
    quiet_tty = saved;
    quiet_tty.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    quiet_tty.c_lflag |= ICANON;
    echo_off = 1;
    if (tcsetattr(tty, TCSAFLUSH, &quiet_tty) != 0) {
        echo_off = 0;
        return -1;
    }
    return 0;
}

/* Reads one line from the terminal, its echo off, into buf (the line end
 * dropped).  Returns its length, or -1 at the end of input or an error. */
static ssize_t read_hidden(char *buf, size_t size)
{
    size_t n = 0;  /* bytes kept */
    int ended = 0; /* the line end came */
    for (;;) {
        char c;
        ssize_t got = read(tty, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (c == '\n' || c == '\r') {
            ended = 1;
            break;
        }
        if (n + 1 < size)
            buf[n++] = c;
    }
    buf[n] = '\0';
    password_restore_terminal();
    say("\n");
    return ended || n > 0 ? (ssize_t)n : -1;
}

/* The library's password callback: asks on the terminal for the member
 * `name`.  An empty answer, or the end of input, gives up on the member. */
static int ask_on_terminal(const char *name, int attempt, char *password, int size, void *context)
{
    (void)context;
    fflush(out); /* the lines of the members before come first */
    fflush(err);
    progress_stop();
    char shown[1100];
    visible_copy(shown, sizeof shown, name);
    if (hide_echo() != 0)
        return 1;
    if (attempt > 1)
        say("ktunzip: incorrect password\n");
    say("ktunzip: password for ");
    say(shown);
    say(" (empty to skip): ");
    ssize_t n = read_hidden(password, (size_t)size);
    return n > 0 ? 0 : 1;
}

/* ---- the run ---- */

/* The first line of the file, without its line end. */
static int read_password_file(char *buf, size_t size)
{
    int fd = open(password_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t n = 0;
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (got == 0 || c == '\n')
            break;
        if (n + 1 < size)
            buf[n++] = c;
    }
    close(fd);
    if (n > 0 && buf[n - 1] == '\r')
        n--;
    buf[n] = '\0';
    return 0;
}

int password_setup(void)
{
    if (password_arg) {
        fputs(PlainWarning, err);
        KtUnzipSetPassword(password_arg);
        wipe(password_arg, strlen(password_arg)); /* also what ps shows of it, where it can */
        return -1;
    }
    if (password_file) {
        char line[LINE_SIZE];
        if (read_password_file(line, sizeof line) != 0) {
            fprintf(err, "ktunzip: cannot read the password file ");
            put_visible(err, password_file);
            fprintf(err, ": %s\n", strerror(errno));
            return 10;
        }
        KtUnzipSetPassword(line);
        wipe(line, sizeof line);
        return -1;
    }
    /* Someone is there when standard error or input is the terminal (the
     * archive may come on standard input, messages to a log). */
    if (!isatty(2) && !isatty(0))
        return -1;
    tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty >= 0)
        KtUnzipSetPasswordCallBack(ask_on_terminal, PASSWORD_TRIES, NULL);
    return -1;
}

void password_done(void)
{
    KtUnzipSetPassword(NULL);
    KtUnzipSetPasswordCallBack(NULL, 0, NULL);
    if (tty >= 0)
        close(tty);
    tty = -1;
}
