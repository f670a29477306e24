/* dlopen_cycles.c -- a plug-in host that loads the library, extracts and
 * expands with it, and unloads it, many times over.
 *
 *     host_dlopen_cycles CYCLES [RSS_BOUND_KB]
 *
 * Checks: every cycle's extraction is exact and its memextract gives the
 * block back; the library is really unloaded (dlclose; dlopen with
 * RTLD_NOLOAD finds it gone); and, with a bound given, the resident set
 * grows by less than RSS_BOUND_KB from the end of the tenth cycle to the
 * end of the last (what a cycle keeps and nothing frees accumulates:
 * 150 KB a cycle would be 300 MB over 2000).  Under valgrind a few cycles
 * show that nothing is lost at all. */
#include <ktunzip.h>

#include <dlfcn.h>

#include "host_zip.h"

#ifndef KT_LIBRARY_PATH
#error "KT_LIBRARY_PATH names the shared library to load"
#endif

typedef int (*KtUnzipFunction)(const char *, const char *, const char *,
                               KtUnzipProgressCallBack);
typedef int (*MemextractFunction)(uint8_t *, uint32_t, const uint8_t *, uint32_t);

/* Resident set in KiB, from /proc/self/statm. */
static long resident_kb(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = -1;
    fclose(f);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* A memextract block: method 8, the CRC, then a fixed-Huffman deflate
 * stream of "hello hello hello" (zlib level 9 makes a fixed block). */
static int make_block(uint8_t *block, size_t cap, const char *text)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_FIXED) != Z_OK)
        return -1;
    z.next_in = (Bytef *)text;
    z.avail_in = (uInt)strlen(text);
    z.next_out = block + 6;
    z.avail_out = (uInt)(cap - 6);
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        return -1;
    int n = (int)z.total_out;
    deflateEnd(&z);
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)text, (uInt)strlen(text));
    block[0] = 8;
    block[1] = 0;
    for (int i = 0; i < 4; i++)
        block[2 + i] = (uint8_t)(crc >> (8 * i));
    return n + 6;
}

int main(int argc, char **argv)
{
    int cycles = argc > 1 ? atoi(argv[1]) : 3;
    long bound_kb = argc > 2 ? atol(argv[2]) : 0;
    static const char text[] = "hello hello hello, a block of the fixed code";
    uint8_t block[256];
    int block_size = make_block(block, sizeof block, text);
    HOST_CHECK(block_size > 0, "cannot make the memextract block");
    host_enter_folder();

    long settled = -1;  /* resident set after the tenth cycle */
    for (int i = 0; i < cycles && host_failures == 0; i++) {
        void *lib = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        HOST_CHECK(lib != NULL, "dlopen fails");
        if (!lib)
            break;
        KtUnzipFunction unzip = (KtUnzipFunction)dlsym(lib, "KtUnzip");
        MemextractFunction expand = (MemextractFunction)dlsym(lib, "memextract");
        HOST_CHECK(unzip && expand, "dlsym fails");
        if (unzip && expand) {
            HOST_CHECK(unzip("host.zip", "*", "oqq", NULL) == 0, "KtUnzip does not return 0");
            host_check_extracted();
            uint8_t out[sizeof text] = {0};
            HOST_CHECK(expand(out, sizeof text - 1, block, (uint32_t)block_size) == 0 &&
                           memcmp(out, text, sizeof text - 1) == 0,
                       "memextract does not give the block back");
        }
        HOST_CHECK(dlclose(lib) == 0, "dlclose fails");
        HOST_CHECK(dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) == NULL,
                   "the library stays loaded after dlclose");
        if (i == 9)
            settled = resident_kb();
    }
    if (bound_kb > 0 && cycles > 10) {
        long end = resident_kb();
        printf("resident set: %ld KiB after 10 cycles, %ld KiB after %d\n", settled, end, cycles);
        HOST_CHECK(settled > 0 && end > 0 && end - settled < bound_kb,
                   "the resident set grows with the cycles");
    }
    return host_finish("plug-in host loading and unloading the library");
}
