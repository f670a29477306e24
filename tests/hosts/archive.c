/* archive.c -- a libarchive program beside the library: it writes a
 * .tar.gz and reads it back, reads the ZIP of deflated members with
 * libarchive, and extracts the same ZIP with the library.  libarchive
 * inflates both through zlib.
 *
 * Checks: libarchive finds every entry of both archives with its bytes;
 * the library's extraction gives every member back exactly. */
#include <archive.h>
#include <archive_entry.h>

#include <ktunzip.h>

#include "host_zip.h"

/* Reads every entry of the archive at path with libarchive; each must be
 * m<i>.txt with member i's bytes, and all HOST_MEMBERS must be there. */
static void read_with_libarchive(const char *path, const char *what)
{
    struct archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    int opened = archive_read_open_filename(a, path, 10240) == ARCHIVE_OK;
    HOST_CHECK(opened, what);
    int seen = 0;
    struct archive_entry *e;
    while (opened && archive_read_next_header(a, &e) == ARCHIVE_OK) {
        int i = -1;
        sscanf(archive_entry_pathname(e), "m%d.txt", &i);
        HOST_CHECK(i >= 0 && i < HOST_MEMBERS, "libarchive reads an unknown entry");
        if (i < 0 || i >= HOST_MEMBERS)
            continue;
        unsigned char *want = host_member(i);
        unsigned char *got = malloc(HOST_MEMBER_SIZE + 1);
        la_ssize_t n, total = 0;
        while ((n = archive_read_data(a, got + total, (size_t)(HOST_MEMBER_SIZE + 1 - total))) > 0)
            total += n;
        HOST_CHECK(total == HOST_MEMBER_SIZE && memcmp(got, want, HOST_MEMBER_SIZE) == 0, what);
        free(got);
        free(want);
        seen++;
    }
    HOST_CHECK(seen == HOST_MEMBERS, what);
    archive_read_free(a);
}

static void write_tar_gz(const char *path)
{
    struct archive *a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    HOST_CHECK(archive_write_open_filename(a, path) == ARCHIVE_OK, "cannot write the .tar.gz");
    for (int i = 0; i < HOST_MEMBERS; i++) {
        char name[16];
        snprintf(name, sizeof name, "m%d.txt", i);
        unsigned char *data = host_member(i);
        struct archive_entry *e = archive_entry_new();
        archive_entry_set_pathname(e, name);
        archive_entry_set_size(e, HOST_MEMBER_SIZE);
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data, HOST_MEMBER_SIZE);
        archive_entry_free(e);
        free(data);
    }
    archive_write_close(a);
    archive_write_free(a);
}

int main(void)
{
    host_enter_folder();
    write_tar_gz("host.tar.gz");
    read_with_libarchive("host.tar.gz", "libarchive reading the .tar.gz");
    read_with_libarchive("host.zip", "libarchive reading the ZIP");
    HOST_CHECK(KtUnzip("host.zip", "*", "qq", NULL) == 0, "KtUnzip does not return 0");
    host_check_extracted();
    read_with_libarchive("host.tar.gz", "libarchive reading the .tar.gz after the library");
    read_with_libarchive("host.zip", "libarchive reading the ZIP after the library");
    unlink("host.tar.gz");
    return host_finish("libarchive host");
}
