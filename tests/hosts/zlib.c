/* zlib.c -- a C program that uses zlib itself and extracts deflated
 * members with the library, built twice: linked with zlib before the
 * library and after it.  zlib's inflate and the library's decoder share a
 * name, so either order once let one side reach the other's code.
 *
 * Checks: zlib round trips before and after the extraction; every member
 * comes back exactly; the decoder is found only by its version; a variable
 * of the library that the program sets (its copy, in a program built
 * position-independent) is the one the library reads. */
#define _GNU_SOURCE
#include <dlfcn.h>

#include <ktunzip.h>
#include <ktunzip_internals.h>

#include "host_zip.h"

int main(void)
{
    host_enter_folder();
    host_check_zlib();
    HOST_CHECK(KtUnzip("host.zip", "*", "qq", NULL) == 0, "KtUnzip does not return 0");
    host_check_extracted();
    host_check_zlib();

    void *plain = dlsym(RTLD_DEFAULT, "inflate");
    void *ours = dlvsym(RTLD_DEFAULT, "inflate", "KTUNZIP_INFLATE_5");
    HOST_CHECK(plain == (void *)&inflate, "the plain name inflate is not zlib's");
    HOST_CHECK(ours != NULL && ours != plain, "the library's decoder is not found by its version");

    /* The library's decoder, reached by its version, expands a block. */
    unsigned char block[6 + 16], out[5];
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = (unsigned char *)"hello";
    z.avail_in = 5;
    z.next_out = block + 6;
    z.avail_out = 16;
    deflate(&z, Z_FINISH);
    uint32_t crc = (uint32_t)crc32(0, (const unsigned char *)"hello", 5);
    block[0] = 8; block[1] = 0;
    for (int k = 0; k < 4; k++)
        block[2 + k] = (unsigned char)(crc >> (8 * k));
    HOST_CHECK(memextract(out, 5, block, (uint32_t)(6 + z.total_out)) == 0 &&
                   memcmp(out, "hello", 5) == 0,
               "memextract");
    deflateEnd(&z);

    /* Driving the steps: the program sets tflag, and the library tests the
     * archive instead of extracting it. */
    HOST_CHECK(dlsym(RTLD_DEFAULT, "tflag") == (void *)&tflag, "two copies of tflag");
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    tflag = 1;
    quietflg = 2;
    fnames[0] = (char *)"*";
    HOST_CHECK(process_zipfile() == 0, "testing through the steps");
    HOST_CHECK(access("m0.txt", F_OK) != 0, "the library did not see the program's tflag");
    return host_finish("zlib host");
}
