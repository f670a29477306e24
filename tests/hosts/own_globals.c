/* own_globals.c -- a host with global variables of its own named like the
 * library's variables, of other types and sizes, as any program may have:
 * it does not include ktunzip_internals.h, and its globals are its own.
 *
 * Built twice: linked against the library as a position-independent
 * executable, and (KT_DLOPEN) as a plug-in host that loads it with dlopen
 * and puts its own symbols in its dynamic symbol table (-rdynamic), where
 * the loader would offer them to the library if it looked.
 *
 * Checks: the extraction and the test give every member back exactly and
 * return 0 (the library decodes with its own tables, into its own window
 * and buffers); each of the host's globals still holds its own value. */
#include <ktunzip.h>

#include "host_zip.h"

#ifdef KT_DLOPEN
#include <dlfcn.h>
#endif

/* The names of the library's variables, as this program's own. */
char *area = (char *)"the host's area";
int mask_bits = 1001;
int crc_32_tab = 1002;
char *filename = (char *)"the host's filename";
long hold = 1003;
int inbuf = 1004;
int matched = 1005;
short sig = 1006;
double statbuf = 10.07;
int quietflg = 1008;

typedef int (*KtUnzipFunction)(const char *, const char *, const char *,
                               KtUnzipProgressCallBack);

int main(void)
{
    host_enter_folder();
#ifdef KT_DLOPEN
    void *lib = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    KtUnzipFunction unzip = (KtUnzipFunction)dlsym(lib, "KtUnzip");
#else
    KtUnzipFunction unzip = KtUnzip;
#endif
    HOST_CHECK(unzip("host.zip", "*", "oqq", NULL) == 0, "KtUnzip does not return 0");
    host_check_extracted();
    HOST_CHECK(unzip("host.zip", "*", "tqq", NULL) == 0, "testing does not return 0");

    HOST_CHECK(strcmp(area, "the host's area") == 0, "the host's area changed");
    HOST_CHECK(mask_bits == 1001, "the host's mask_bits changed");
    HOST_CHECK(crc_32_tab == 1002, "the host's crc_32_tab changed");
    HOST_CHECK(strcmp(filename, "the host's filename") == 0, "the host's filename changed");
    HOST_CHECK(hold == 1003, "the host's hold changed");
    HOST_CHECK(inbuf == 1004, "the host's inbuf changed");
    HOST_CHECK(matched == 1005, "the host's matched changed");
    HOST_CHECK(sig == 1006, "the host's sig changed");
    HOST_CHECK(statbuf == 10.07, "the host's statbuf changed");
    HOST_CHECK(quietflg == 1008, "the host's quietflg changed");
#ifdef KT_DLOPEN
    dlclose(lib);
#endif
    return host_finish("host with globals named like the library's variables");
}
