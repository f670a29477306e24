/* host_zip.h -- what the host programs share: a working folder of their
 * own, an archive of deflated members written with zlib, and the check of
 * what the library extracted from it, byte for byte.
 *
 * Written in the common subset of C and C++.  Each host is a program of its own, built against the shared library the
 * way a calling program is (tests/CMakeLists.txt), and exits 0 when every
 * check held; otherwise it prints what failed and exits 1.
 */
#ifndef KT_HOST_ZIP_H
#define KT_HOST_ZIP_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#define HOST_MEMBERS 3                /* members of the archive */
#define HOST_MEMBER_SIZE (150 * 1024) /* bytes of each: several windows */

static int host_failures;

#define HOST_CHECK(cond, what)                                        \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, what); \
            host_failures++;                                          \
        }                                                             \
    } while (0)

/* Member i's content: lines of text that vary enough to give deflate
 * matches and literals of every kind. */
static inline unsigned char *host_member(int i)
{
    unsigned char *p = (unsigned char *)malloc(HOST_MEMBER_SIZE);
    uint32_t x = 2463534242u + (uint32_t)i;
    for (size_t k = 0; k < HOST_MEMBER_SIZE; k++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[k] = (k % 61 == 60) ? '\n' : (unsigned char)("etaoin shrdlu"[x % 13] + (k / 4096) % 3);
    }
    return p;
}

static inline void put16(FILE *f, unsigned v) { fputc(v & 255, f); fputc(v >> 8 & 255, f); }
static inline void put32(FILE *f, uint32_t v) { put16(f, v & 0xFFFF); put16(f, v >> 16); }

/* Writes HOST_MEMBERS members m0.txt, m1.txt, ... deflated (raw deflate of
 * zlib, level 6) into the archive at path, made on host system `made_on`
 * (3 Unix, mode 0644; 0 MS-DOS, attributes 0x20).  0, or -1. */
static inline int host_write_zip_from(const char *path, int made_on)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return -1;
    uint32_t offsets[HOST_MEMBERS], crcs[HOST_MEMBERS], csizes[HOST_MEMBERS];
    for (int i = 0; i < HOST_MEMBERS; i++) {
        unsigned char *data = host_member(i);
        uLong bound = compressBound(HOST_MEMBER_SIZE) + 64;
        unsigned char *packed = (unsigned char *)malloc(bound);
        z_stream z;
        memset(&z, 0, sizeof z);
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return -1;
        z.next_in = data;
        z.avail_in = HOST_MEMBER_SIZE;
        z.next_out = packed;
        z.avail_out = (uInt)bound;
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            return -1;
        csizes[i] = (uint32_t)z.total_out;
        deflateEnd(&z);
        crcs[i] = (uint32_t)crc32(0, data, HOST_MEMBER_SIZE);
        offsets[i] = (uint32_t)ftell(f);
        put32(f, 0x04034b50);
        put16(f, 20); put16(f, 0); put16(f, 8);   /* version, flags, deflated */
        put16(f, 0); put16(f, 0x21);              /* 1980-01-01 00:00 */
        put32(f, crcs[i]); put32(f, csizes[i]); put32(f, HOST_MEMBER_SIZE);
        put16(f, 6); put16(f, 0);
        fprintf(f, "m%d.txt", i);
        fwrite(packed, 1, csizes[i], f);
        free(packed);
        free(data);
    }
    uint32_t central = (uint32_t)ftell(f);
    for (int i = 0; i < HOST_MEMBERS; i++) {
        put32(f, 0x02014b50);
        put16(f, (unsigned)made_on << 8 | 20); put16(f, 20); put16(f, 0); put16(f, 8);
        put16(f, 0); put16(f, 0x21);
        put32(f, crcs[i]); put32(f, csizes[i]); put32(f, HOST_MEMBER_SIZE);
        put16(f, 6); put16(f, 0); put16(f, 0); put16(f, 0); put16(f, 0);
        put32(f, made_on == 3 ? (uint32_t)0100644 << 16 : 0x20);
        put32(f, offsets[i]);
        fprintf(f, "m%d.txt", i);
    }
    uint32_t end = (uint32_t)ftell(f);
    put32(f, 0x06054b50);
    put16(f, 0); put16(f, 0); put16(f, HOST_MEMBERS); put16(f, HOST_MEMBERS);
    put32(f, end - central); put32(f, central); put16(f, 0);
    return fclose(f) == 0 ? 0 : -1;
}

static inline int host_write_zip(const char *path)
{
    return host_write_zip_from(path, 3);
}

/* Reads the whole file at path into a new buffer; *size its length. */
static inline unsigned char *host_read_file(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return NULL;
    size_t cap = 1 << 16, n = 0;
    unsigned char *p = (unsigned char *)malloc(cap);
    size_t k;
    while ((k = fread(p + n, 1, cap - n, f)) > 0) {
        n += k;
        if (n == cap)
            p = (unsigned char *)realloc(p, cap *= 2);
    }
    fclose(f);
    *size = n;
    return p;
}

/* The members extracted into the current folder are the archive's, byte
 * for byte.  Removes them afterwards, so the next extraction starts clean. */
static inline void host_check_extracted(void)
{
    for (int i = 0; i < HOST_MEMBERS; i++) {
        char name[16];
        snprintf(name, sizeof name, "m%d.txt", i);
        size_t size = 0;
        unsigned char *got = host_read_file(name, &size);
        unsigned char *want = host_member(i);
        HOST_CHECK(got != NULL, "a member was not extracted");
        HOST_CHECK(got && size == HOST_MEMBER_SIZE && memcmp(got, want, size) == 0,
                   "an extracted member differs from its data");
        free(got);
        free(want);
        unlink(name);
    }
}

/* zlib's own callers get zlib's decoder: compress and uncompress, and a
 * streamed inflate of a zlib stream, give the data back exactly. */
static inline void host_check_zlib(void)
{
    unsigned char *data = host_member(7);
    uLongf packed_len = compressBound(HOST_MEMBER_SIZE);
    unsigned char *packed = (unsigned char *)malloc(packed_len);
    HOST_CHECK(compress2(packed, &packed_len, data, HOST_MEMBER_SIZE, 9) == Z_OK, "compress2");

    unsigned char *back = (unsigned char *)malloc(HOST_MEMBER_SIZE);
    uLongf back_len = HOST_MEMBER_SIZE;
    HOST_CHECK(uncompress(back, &back_len, packed, packed_len) == Z_OK, "uncompress fails");
    HOST_CHECK(back_len == HOST_MEMBER_SIZE && memcmp(back, data, HOST_MEMBER_SIZE) == 0,
               "uncompress gives other bytes");

    z_stream z;
    memset(&z, 0, sizeof z);
    memset(back, 0, HOST_MEMBER_SIZE);
    HOST_CHECK(inflateInit(&z) == Z_OK, "inflateInit");
    z.next_in = packed;
    z.avail_in = (uInt)packed_len;
    z.next_out = back;
    z.avail_out = HOST_MEMBER_SIZE;
    HOST_CHECK(inflate(&z, Z_FINISH) == Z_STREAM_END, "zlib's inflate does not end the stream");
    HOST_CHECK(z.total_out == HOST_MEMBER_SIZE && memcmp(back, data, HOST_MEMBER_SIZE) == 0,
               "zlib's inflate gives other bytes");
    inflateEnd(&z);
    free(back);
    free(packed);
    free(data);
}

/* A new folder of the host's own under /tmp, entered;
 * it holds the archive at "host.zip". */
static inline void host_enter_folder(void)
{
    char dir[] = "/tmp/kt-host-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) {
        perror("host folder");
        exit(1);
    }
    if (host_write_zip("host.zip") != 0) {
        fprintf(stderr, "cannot write host.zip\n");
        exit(1);
    }
}

/* Removes the archive and the folder (nothing else is left in it). */
static inline int host_finish(const char *what)
{
    char dir[4096];
    unlink("host.zip");
    if (getcwd(dir, sizeof dir) && chdir("/") == 0)
        rmdir(dir);
    if (host_failures == 0)
        printf("%s: every check held\n", what);
    return host_failures == 0 ? 0 : 1;
}

#endif
