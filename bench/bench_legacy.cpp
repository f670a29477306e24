// bench_legacy.cpp -- throughput of unshrink and unreduce on the shrunk
// and reduced archives of the shared legacy fixtures (made by another
// encoder), members read as testing reads them.
//
// For each decoder (unshrink; unreduce at compression factors 1 to 4) the
// members are the fixtures of the large inputs: hamlet.txt (205 KB of
// English), python_700k.txt (700 KB of program source), program_300k.bin
// (300 KB of an executable) and, for unreduce, mixed_300k.bin.  Each member
// is read from its archive file through the 2048-byte input buffer
// (ReadByte), decoded through the window and the output buffer with the
// CRC-32 of every buffer and nothing written, as `ktunzip -t` runs it.  The
// CRC is checked once; then REPEAT passes over all members of the decoder
// run and the best counts.  Prints MB/s of output (1 MB = 10^6 bytes).
//
//   bench_legacy [repeat] [fixtures]   (default 20, and ../shared/fixtures
//                                       beside the project)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/entry.h"
#include "codec/unreduce.h"
#include "codec/unshrink.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"

namespace {

// One member of a fixture archive, from its first local header.
struct Member {
    std::string path;
    int fd = -1;
    uint16_t method = 0;
    uint32_t crc = 0;
    int csize = 0;
    int ucsize = 0;
    int64_t data_offset = 0;
};

uint32_t le(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

bool open_member(const std::string &path, Member *m)
{
    m->path = path;
    m->fd = open(path.c_str(), O_RDONLY);
    uint8_t h[30];
    if (m->fd < 0 || pread(m->fd, h, sizeof h, 0) != ssize_t(sizeof h) || le(h, 4) != 0x04034b50)
        return false;
    m->method = uint16_t(le(h + 8, 2));
    m->crc = le(h + 14, 4);
    m->csize = int(le(h + 18, 4));
    m->ucsize = int(le(h + 22, 4));
    m->data_offset = 30 + le(h + 26, 2) + le(h + 28, 2);
    return true;
}

// Decodes one member as testing does; returns the decoder's result, or -1
// when the CRC differs.
int decode(const Member &m)
{
    zipfd = m.fd;
    cur_zipfile_bufstart = -1;  // the buffer holds another file's block
    reposition_input(m.data_offset);
    lrec.compression_method = m.method;
    lrec.general_flags = 0;
    csize = m.csize;
    ucsize = m.ucsize;
    output_start_member();
    crc32val = 0xFFFFFFFFu;
    int r = m.method == SHRUNK ? unshrink() : unreduce();
    output_drain();  // as member unpacking does after the decoder
    FlushOutput();
    if (r == 0 && ~crc32val != m.crc)
        return -1;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    int repeat = argc > 1 ? atoi(argv[1]) : 20;
    std::string root = argc > 2 ? argv[2] : KT_SHARED_DIR "/fixtures";
    if (repeat < 1)
        repeat = 1;
    if (setup_buffers() != 0)
        return 2;
    tflag = 1;
    mem_mode = 0;

    struct Decoder {
        const char *name;
        const char *folder;
        std::vector<const char *> stems;
    } decoders[] = {
        {"unshrink", "shrink", {"hamlet", "python_700k", "program_300k"}},
        {"unreduce, factor 1", "reduce1", {"hamlet", "python_700k", "program_300k", "mixed_300k"}},
        {"unreduce, factor 2", "reduce2", {"hamlet", "python_700k", "program_300k", "mixed_300k"}},
        {"unreduce, factor 3", "reduce3", {"hamlet", "python_700k", "program_300k", "mixed_300k"}},
        {"unreduce, factor 4", "reduce4", {"hamlet", "python_700k", "program_300k", "mixed_300k"}},
    };
    printf("legacy fixtures under %s, best of %d passes, MB/s of output:\n", root.c_str(), repeat);
    for (const Decoder &d : decoders) {
        std::vector<Member> members;
        double bytes = 0, packed = 0;
        for (const char *stem : d.stems) {
            Member m;
            std::string path = root + "/legacy/" + d.folder + "/" + stem + ".zip";
            if (!open_member(path, &m)) {
                fprintf(stderr, "cannot read %s\n", path.c_str());
                return 2;
            }
            if (decode(m) != 0) {
                fprintf(stderr, "%s does not decode to its CRC\n", path.c_str());
                return 1;
            }
            bytes += m.ucsize;
            packed += m.csize;
            members.push_back(m);
        }
        double best = 1e30;
        for (int pass = 0; pass < repeat; pass++) {
            auto start = std::chrono::steady_clock::now();
            for (const Member &m : members)
                decode(m);
            std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
            if (t.count() < best)
                best = t.count();
        }
        printf("  %-20s %7.1f MB/s   %zu members, %.2f MB from %.2f MB\n", d.name,
               bytes / best / 1e6, members.size(), bytes / 1e6, packed / 1e6);
        for (Member &m : members)
            close(m.fd);
    }
    return 0;
}
