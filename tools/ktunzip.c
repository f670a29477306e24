/* ktunzip.c -- the ktunzip command (first cut: lists an archive). */
#include <stdio.h>
#include <stdlib.h>
#include <ktunzip.h>

static long total_bytes;  /* uncompressed bytes listed so far */
static long total_files;  /* entries listed so far */

static int list_one(const char *name, int size, int32_t user_value)
{
    (void)user_value;
    printf(" %9d  %s\n", size, name);
    total_bytes += size;
    total_files++;
    return 0;
}

int main(int argc, char **argv)
{
    while (argc > 2 && argv[1][0] == '-') {
        argv++;
        argc--;
    }
    if (argc < 2) {
        return usage(1);
    }
    printf("    Length  Name\n ---------  ----\n");
    int result = KtUnzipEnumFiles(argv[1], argc > 2 ? argv[2] : NULL, list_one, 0);
    printf(" ---------  ----\n %9ld  %ld file%s\n", total_bytes, total_files,
           total_files == 1 ? "" : "s");
    return result == 0 ? 0 : 1;
}
