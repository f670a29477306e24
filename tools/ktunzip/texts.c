/* texts.c -- exit statuses, severity, allocation that ends the run when it
 * fails, and the small texts the listings and verdicts share. */
#include "command.h" /* first: it sets the feature macros */

#include <stdlib.h>
#include <string.h>

/* ---- exit statuses ---- */

int exit_status(int result)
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
 * any real finding. */
int worse(int so_far, int result)
{
    if (so_far == KTUNZIP_NO_MATCH)
        return result != 0 ? result : so_far;
    if (result == KTUNZIP_NO_MATCH)
        return so_far != 0 ? so_far : result;
    return result > so_far ? result : so_far;
}

void *need(void *p)
{
    if (!p) {
        fprintf(err, "ktunzip: not enough memory\n");
        exit(exit_status(KTUNZIP_NO_BUFFERS));
    }
    return p;
}

char *joined(const char *a, const char *b)
{
    char *s = need(malloc(strlen(a) + strlen(b) + 1));
    strcpy(s, a);
    strcat(s, b);
    return s;
}

/* ---- texts ---- */

/* Copies s into dst (of cap bytes, cap > 8) with every control byte (C0,
 * DEL, and both bytes of a C1 control in UTF-8, C2 80 to C2 9F) shown as
 * \xHH, so that nothing from an archive drives the terminal;
 * cut at cap.  Returns the length.  The form is that of the library's
 * visible_text, which leaves tab and line ends alone in texts; a listing
 * gives each entry one line and aligned columns, so it shows those too. */
size_t visible_copy(char *dst, size_t cap, const char *s)
{
    size_t n = 0;
    for (; *s && n + 9 < cap; s++) {
        unsigned char c = (unsigned char)*s;
        unsigned char next = (unsigned char)s[1];
        if (c < 0x20 || c == 0x7f) {
            n += (size_t)snprintf(dst + n, cap - n, "\\x%02x", c);
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            n += (size_t)snprintf(dst + n, cap - n, "\\x%02x\\x%02x", c, next);
            s++;
        } else {
            dst[n++] = (char)c;
        }
    }
    dst[n] = '\0';
    return n;
}

void put_visible(FILE *f, const char *s)
{
    char buf[4200];
    visible_copy(buf, sizeof buf, s);
    fputs(buf, f);
}

const char *plural(uint64_t n)
{
    return n == 1 ? "" : "s";
}

/* "3 files and 1 folder", "1 file", "2 folders", or "no files". */
void put_counts(FILE *f, long files, long folders)
{
    if (files == 0 && folders == 0) {
        fputs("no files", f);
        return;
    }
    if (files > 0)
        fprintf(f, "%ld file%s", files, plural((uint64_t)files));
    if (files > 0 && folders > 0)
        fputs(" and ", f);
    if (folders > 0)
        fprintf(f, "%ld folder%s", folders, plural((uint64_t)folders));
}

/* Every method the format names, for the long listings and the verdict. */
const char *method_name(unsigned method, char other[20])
{
    static const char *const names[] = {
        "Stored",   "Shrunk",   "Reduced1",  "Reduced2", "Reduced3",
        "Reduced4", "Imploded", "Tokenized", "Deflated", "Deflate64",
    };
    if (method < sizeof names / sizeof names[0])
        return names[method];
    switch (method) {
    case 12:
        return "BZip2";
    case 14:
        return "LZMA";
    case 93:
        return "Zstd";
    case 95:
        return "XZ";
    case 98:
        return "PPMd";
    case 99:
        return "AES";
    }
    snprintf(other, 20, "Method%u", method);
    return other;
}
