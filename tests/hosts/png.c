/* png.c -- a libpng program that writes a PNG, reads it back, and
 * extracts an archive of deflated members, built three ways: linked with
 * the library before libpng (and zlib), after them, and loading the
 * library with dlopen as a plug-in (KT_DLOPEN).  libpng inflates through
 * zlib, whose decoder's name the library's decoder shares.
 *
 * Checks: both PNG round trips give every pixel back; every member comes
 * back exactly. */
#ifdef KT_DLOPEN
#include <dlfcn.h>
#endif
#include <png.h>

#include <ktunzip.h>

#include "host_zip.h"

#define SIDE 96  /* the image is SIDE x SIDE, RGB */

struct memfile {
    unsigned char *data;
    size_t size, cap, pos;
};

static void mem_write(png_structp png, png_bytep p, png_size_t n)
{
    struct memfile *m = png_get_io_ptr(png);
    if (m->size + n > m->cap) {
        m->cap = (m->size + n) * 2;
        m->data = realloc(m->data, m->cap);
    }
    memcpy(m->data + m->size, p, n);
    m->size += n;
}

static void mem_flush(png_structp png) { (void)png; }

static void mem_read(png_structp png, png_bytep p, png_size_t n)
{
    struct memfile *m = png_get_io_ptr(png);
    if (m->pos + n > m->size)
        png_error(png, "read past the end");
    memcpy(p, m->data + m->pos, n);
    m->pos += n;
}

static unsigned char pixel(int x, int y, int c) { return (unsigned char)(x * 7 + y * 13 + c * 101 + (x ^ y)); }

/* Writes the image with libpng into memory and reads it back: every
 * pixel must come back. */
static void png_round_trip(void)
{
    struct memfile m = {0};
    png_bytep row = malloc(SIDE * 3);
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop wi = png_create_info_struct(w);
    if (setjmp(png_jmpbuf(w))) {
        HOST_CHECK(0, "libpng failed to write");
        return;
    }
    png_set_write_fn(w, &m, mem_write, mem_flush);
    png_set_IHDR(w, wi, SIDE, SIDE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w, wi);
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++)
            for (int c = 0; c < 3; c++)
                row[x * 3 + c] = pixel(x, y, c);
        png_write_row(w, row);
    }
    png_write_end(w, NULL);
    png_destroy_write_struct(&w, &wi);

    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop ri = png_create_info_struct(r);
    if (setjmp(png_jmpbuf(r))) {
        HOST_CHECK(0, "libpng failed to read the PNG it wrote");
        png_destroy_read_struct(&r, &ri, NULL);
        free(row);
        free(m.data);
        return;
    }
    png_set_read_fn(r, &m, mem_read);
    png_read_info(r, ri);
    HOST_CHECK(png_get_image_width(r, ri) == SIDE && png_get_image_height(r, ri) == SIDE,
               "the PNG read back has another size");
    int differ = 0;
    for (int y = 0; y < SIDE; y++) {
        png_read_row(r, row, NULL);
        for (int x = 0; x < SIDE; x++)
            for (int c = 0; c < 3; c++)
                differ += row[x * 3 + c] != pixel(x, y, c);
    }
    png_read_end(r, NULL);
    HOST_CHECK(differ == 0, "pixels read back differ");
    png_destroy_read_struct(&r, &ri, NULL);
    free(row);
    free(m.data);
}

typedef int (*extract_fn)(const char *, const char *, const char *, KtUnzipProgressCallBack);

/* KtUnzip: linked, or looked up in the library loaded now, after libpng
 * and zlib are in the process. */
static extract_fn find_extract(void)
{
#ifdef KT_DLOPEN
    void *lib = dlopen(KT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        exit(1);
    }
    return (extract_fn)dlsym(lib, "KtUnzip");
#else
    return KtUnzip;
#endif
}

int main(void)
{
    png_round_trip();  /* libpng and zlib at work before the library is used */
    extract_fn extract = find_extract();
    HOST_CHECK(extract != NULL, "KtUnzip not found");
    if (!extract)
        return 1;
    host_enter_folder();
    png_round_trip();
    HOST_CHECK(extract("host.zip", "*", "qq", NULL) == 0, "KtUnzip does not return 0");
    host_check_extracted();
    png_round_trip();
    return host_finish("libpng host");
}
