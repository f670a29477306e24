/* names.c -- a C program with functions of its own named like the
 * library's: flush and match (global, exported to the loader as well) and
 * a static usage and handler.  It includes ktunzip.h, which declares none
 * of them, and extracts deflated members (which the library moves through
 * its flush) selected by "*" (which its match decides).
 *
 * Checks: the program compiles; the library's extraction gives every
 * member back; the program's functions are called only by the program. */
#include <ktunzip.h>

#include "host_zip.h"

int flush_calls;  /* calls of the program's flush */
int match_calls;  /* calls of the program's match */

void flush(void)
{
    flush_calls++;
    fflush(stdout);
}

int match(const char *a, const char *b)
{
    match_calls++;
    return strcmp(a, b) == 0;
}

static void usage(void)
{
    printf("host_names: no options\n");
}

static void handler(int signal)
{
    (void)signal;
}

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 1)
        usage();
    handler(0);
    host_enter_folder();
    HOST_CHECK(KtUnzip("host.zip", "*", "qq", NULL) == 0, "KtUnzip does not return 0");
    host_check_extracted();
    HOST_CHECK(flush_calls == 0 && match_calls == 0, "the library called the program's functions");
    flush();
    HOST_CHECK(match("x", "x") == 1 && flush_calls == 1 && match_calls == 1,
               "the program's own calls do not reach its functions");
    return host_finish("host with its own flush, match, usage and handler");
}
