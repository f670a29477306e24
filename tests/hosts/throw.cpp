// throw.cpp -- a C++ program whose callbacks throw, and which catches
// the exceptions outside the library's calls, 1000 times: a progress
// callback in the middle of writing a member, an enumeration callback in
// the middle of the walk.  Each throw abandons a call with the archive and
// an output file open; the next call must close them.
//
// Checks: every throw arrives; the count of open descriptors never grows
// past what one abandoned call leaves, and is what it was at the start once
// a call has run to its end; that call and memextract work as ever.
#include <dirent.h>

#include <stdexcept>
#include <string>

#include <ktunzip.h>

#include "host_zip.h"

namespace {

int open_descriptors()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d)
        closedir(d);
    return n - 1;  // the directory's own descriptor
}

int throwing_progress(int offset)
{
    throw std::runtime_error("progress " + std::to_string(offset));
}

int throwing_entry(const char *name, int, int32_t)
{
    throw std::runtime_error(name);
}

}  // namespace

int main()
{
    host_enter_folder();
    const int at_start = open_descriptors();
    int caught = 0, most = at_start;
    for (int i = 0; i < 1000; i++) {
        try {
            if (i % 2 == 0)
                KtUnzip("host.zip", "*", "oqq", throwing_progress);
            else
                KtUnzipEnumFiles("host.zip", "", throwing_entry, 0);
        } catch (const std::runtime_error &) {
            caught++;
        }
        int now = open_descriptors();
        if (now > most)
            most = now;
    }
    HOST_CHECK(caught == 1000, "a callback's exception did not arrive");
    /* An abandoned call leaves at most the archive, the output file, the
     * extraction folder and the member's folder open; the next call closes
     * them. */
    HOST_CHECK(most <= at_start + 4, "descriptors accumulate over abandoned calls");

    HOST_CHECK(KtUnzip("host.zip", "*", "oqq", nullptr) == 0, "KtUnzip after the throws");
    HOST_CHECK(open_descriptors() == at_start, "descriptors left open after a whole call");
    host_check_extracted();

    // An abandoned extraction leaves no bound on the output behind for
    // memextract: a block larger than the member of the last throw comes
    // back whole.
    try {
        KtUnzip("host.zip", "*", "oqq", throwing_progress);
    } catch (const std::runtime_error &) {
    }
    unsigned char *data = host_member(5);
    uLong bound = compressBound(HOST_MEMBER_SIZE * 2);
    unsigned char *block = (unsigned char *)malloc(6 + bound);
    unsigned char *twice = (unsigned char *)malloc(HOST_MEMBER_SIZE * 2);
    memcpy(twice, data, HOST_MEMBER_SIZE);
    memcpy(twice + HOST_MEMBER_SIZE, data, HOST_MEMBER_SIZE);
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = twice;
    z.avail_in = HOST_MEMBER_SIZE * 2;
    z.next_out = block + 6;
    z.avail_out = (uInt)bound;
    deflate(&z, Z_FINISH);
    uint32_t crc = (uint32_t)crc32(0, twice, HOST_MEMBER_SIZE * 2);
    block[0] = 8;
    block[1] = 0;
    for (int k = 0; k < 4; k++)
        block[2 + k] = (unsigned char)(crc >> (8 * k));
    unsigned char *out = (unsigned char *)malloc(HOST_MEMBER_SIZE * 2);
    HOST_CHECK(memextract(out, HOST_MEMBER_SIZE * 2, block, (uint32_t)(6 + z.total_out)) == 0,
               "memextract after an abandoned extraction");
    HOST_CHECK(memcmp(out, twice, HOST_MEMBER_SIZE * 2) == 0, "memextract's bytes");
    HOST_CHECK(open_descriptors() == at_start, "memextract closes what the last call left");
    deflateEnd(&z);
    free(out);
    free(block);
    free(twice);
    free(data);
    for (int i = 0; i < HOST_MEMBERS; i++) {
        char name[16];
        snprintf(name, sizeof name, "m%d.txt", i);
        unlink(name);
    }
    return host_finish("C++ host whose callbacks throw");
}
