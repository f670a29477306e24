/* set_flags.c -- a host that drives the library's steps through
 * ktunzip_internals.h: it sets run-state flags itself and reads what the
 * library leaves there, as the header's recipe shows.
 *
 * Built as a position-independent executable (the default) and with
 * -rdynamic (its symbols in the dynamic symbol table).
 *
 * Checks: quietflg 2 set by the host silences the test pass (nothing on
 * standard output), quietflg 0 lets its status lines through; matched, set
 * by the library, reads 1 in the host; aflag set by the host converts the
 * text member's CR LF. */
#include <ktunzip.h>
#include <ktunzip_internals.h>

#include <fcntl.h>

#include "host_zip.h"

/* Runs the test pass of the recipe with the given quietness, standard
 * output in `path`; returns the driver's result. */
static int test_pass(int quiet, const char *path)
{
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    tflag = 1;
    quietflg = quiet;
    fnames[0] = (char *)"*";
    matched = 0;
    int r = process_zipfile();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return r;
}

/* An archive of one stored text with CR LF line ends. */
static void write_text_zip(const char *path)
{
    static const char text[] = "one\r\ntwo\r\n";
    FILE *f = fopen(path, "wb");
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)text, sizeof text - 1);
    put32(f, 0x04034b50);
    put16(f, 10); put16(f, 0); put16(f, 0); put16(f, 0); put16(f, 0x21);
    put32(f, crc); put32(f, sizeof text - 1); put32(f, sizeof text - 1);
    put16(f, 5); put16(f, 0);
    fputs("t.txt", f);
    fwrite(text, 1, sizeof text - 1, f);
    long central = ftell(f);
    put32(f, 0x02014b50);
    put16(f, 3 << 8 | 10); put16(f, 10); put16(f, 0); put16(f, 0); put16(f, 0); put16(f, 0x21);
    put32(f, crc); put32(f, sizeof text - 1); put32(f, sizeof text - 1);
    put16(f, 5); put16(f, 0); put16(f, 0); put16(f, 0); put16(f, 0);
    put32(f, (uint32_t)0100644 << 16); put32(f, 0);
    fputs("t.txt", f);
    long end = ftell(f);
    put32(f, 0x06054b50);
    put16(f, 0); put16(f, 0); put16(f, 1); put16(f, 1);
    put32(f, (uint32_t)(end - central)); put32(f, (uint32_t)central); put16(f, 0);
    fclose(f);
}

int main(void)
{
    host_enter_folder();
    /* One entry-point call sets up the archive's path and the buffers. */
    HOST_CHECK(KtUnzip("host.zip", "", "tqq", NULL) == 0, "KtUnzip does not return 0");

    HOST_CHECK(test_pass(2, "quiet.txt") == 0, "the quiet test pass fails");
    HOST_CHECK(matched == 1, "the host does not see matched set by the library");
    size_t n = 0;
    unsigned char *out = host_read_file("quiet.txt", &n);
    HOST_CHECK(out && n == 0, "quietflg 2 set by the host did not reach the library");
    free(out);

    HOST_CHECK(test_pass(0, "loud.txt") == 0, "the test pass fails");
    out = host_read_file("loud.txt", &n);
    HOST_CHECK(out && n > 0 && strstr((char *)out, "  Testing: m0.txt") != NULL,
               "quietflg 0 set by the host did not reach the library");
    free(out);
    unlink("quiet.txt");
    unlink("loud.txt");

    write_text_zip("text.zip");
    HOST_CHECK(KtUnzip("text.zip", "", "qq", NULL) == 0, "KtUnzip on text.zip");
    Kt_Init_extract();
    Kt_Init_file_io();
    Kt_Init_unzip();
    aflag = 1;
    quietflg = 2;
    overwrite_all = 1;
    fnames[0] = (char *)"*";
    matched = 0;
    HOST_CHECK(process_zipfile() == 0, "the converting pass fails");
    out = host_read_file("t.txt", &n);
    HOST_CHECK(out && n == 8 && memcmp(out, "one\ntwo\n", 8) == 0,
               "aflag set by the host did not reach the library");
    free(out);
    unlink("t.txt");
    unlink("text.zip");
    return host_finish("host setting the library's flags through ktunzip_internals.h");
}
