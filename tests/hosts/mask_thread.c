/* mask_thread.c -- a host with a thread of its own that creates files
 * with mode 0666 while the library extracts members made on MS-DOS (whose
 * mode is 0666 less the process's creation mask).
 *
 * Checks: the creation mask is never changed under the host's thread: each
 * of its files has mode 0666 less the mask (022 here), none is group- or
 * world-writable; and the extracted members have mode 0644 and are exact. */
#include <ktunzip.h>

#include <pthread.h>
#include <sys/stat.h>

#include "host_zip.h"

static volatile int stop;     /* the extraction is done */
static int made, wrong;       /* files the thread made; of them with another mode */

static void *create_files(void *arg)
{
    (void)arg;
    while (!stop) {
        char name[32];
        snprintf(name, sizeof name, "thread-%d", made % 16);
        unlink(name);
        FILE *f = fopen(name, "w");   /* mode 0666 less the mask */
        if (!f)
            continue;
        fclose(f);
        struct stat st;
        if (stat(name, &st) == 0 && (st.st_mode & 0777) != 0644)
            wrong++;
        made++;
    }
    for (int i = 0; i < 16; i++) {
        char name[32];
        snprintf(name, sizeof name, "thread-%d", i);
        unlink(name);
    }
    return NULL;
}

int main(void)
{
    umask(022);
    host_enter_folder();
    if (host_write_zip_from("host.zip", 0) != 0) {
        fprintf(stderr, "cannot write host.zip\n");
        return 1;
    }
    pthread_t thread;
    HOST_CHECK(pthread_create(&thread, NULL, create_files, NULL) == 0, "pthread_create");
    for (int round = 0; round < 100 && host_failures == 0; round++) {
        HOST_CHECK(KtUnzip("host.zip", "*", "oqq", NULL) == 0, "KtUnzip does not return 0");
        HOST_CHECK(KtUnzip("host.zip", "*", "tqq", NULL) == 0, "testing does not return 0");
        struct stat st;
        HOST_CHECK(stat("m0.txt", &st) == 0 && (st.st_mode & 0777) == 0644,
                   "an MS-DOS member's mode is not 0666 less the mask");
        host_check_extracted();
    }
    stop = 1;
    pthread_join(thread, NULL);
    printf("the thread made %d files, %d with a mode other than 0644\n", made, wrong);
    HOST_CHECK(wrong == 0, "the creation mask changed under the host's thread");
    return host_finish("host creating files in a thread of its own");
}
