// bench_inflate.cpp -- raw inflate and CRC-32 throughput of this library
// against zlib and libdeflate, on one corpus, in one run.
//
// The corpus (built the same way on any Debian machine, from files sorted
// by path, so that the same machine always gets the same bytes):
//   man     the English manual pages under /usr/share/man/man*, unpacked, 16 MiB
//   include the files under /usr/include, 16 MiB
//   bin     the regular files in /usr/bin (at most 2 MiB of each), 16 MiB
//   text    synthetic text: words of a fixed list drawn from a seeded
//           generator with a skewed distribution, in lines, 8 MiB
//   binary  synthetic binary: little-endian records with counters, small
//           fields and noise, plus runs, 8 MiB
// A class that finds fewer bytes on the machine is topped up with synthetic
// text, so the corpus always has 64 MiB.  Every file (or 4 MiB piece of
// one) is one raw deflate stream, made by zlib at level 6, like a member.
//
// Each decoder inflates every stream into a buffer of the stream's size;
// ours runs through inflate() over the memory source, its output passing
// through the window and the output buffer into the memory sink, as
// memextract does.  Output is checked against the corpus once; then each
// decoder runs REPEAT passes and the best pass counts.  Prints MB/s of
// output (1 MB = 10^6 bytes) and the ratios.
//
//   bench_inflate [repeat]     (default 5)
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// zlib's inflate has the name of ours: its header is read under another
// name, and the library is loaded with its own symbols bound first.
#define inflate zlib_inflate
#include <zlib.h>
#undef inflate

#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "api/entry.h"
#include "codec/inflate.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"

namespace {

constexpr size_t MiB = 1 << 20;
constexpr size_t PIECE = 4 * MiB;   // largest stream

// zlib, loaded at run time.
struct Zlib {
    int (*deflateInit2_)(z_streamp, int, int, int, int, int, const char *, int);
    int (*deflate)(z_streamp, int);
    int (*deflateEnd)(z_streamp);
    uLong (*deflateBound)(z_streamp, uLong);
    int (*inflateInit2_)(z_streamp, int, const char *, int);
    int (*inflate)(z_streamp, int);
    int (*inflateReset)(z_streamp);
    int (*inflateEnd)(z_streamp);
    uLong (*crc32)(uLong, const Bytef *, uInt);
    const char *(*zlibVersion)(void);
};
Zlib z;

bool load_zlib()
{
    void *h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (h == nullptr)
        return false;
#define LOAD(name) z.name = reinterpret_cast<decltype(z.name)>(dlsym(h, #name)); if (!z.name) return false
    LOAD(deflateInit2_);
    LOAD(deflate);
    LOAD(deflateEnd);
    LOAD(deflateBound);
    LOAD(inflateInit2_);
    LOAD(inflate);
    LOAD(inflateReset);
    LOAD(inflateEnd);
    LOAD(crc32);
    LOAD(zlibVersion);
#undef LOAD
    return true;
}

struct Stream {
    std::string name;        // source class
    std::string data;        // uncompressed
    std::string deflated;    // raw deflate, zlib level 6
    uint32_t crc = 0;        // CRC-32 of data
    long offset = 0;         // where deflated starts in the member file
};

std::vector<std::string> files_under(const std::string &dir, bool recurse)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            out.push_back(p);
        else if (S_ISDIR(st.st_mode) && recurse)
            for (const std::string &q : files_under(p, true))
                out.push_back(q);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const std::string &path, size_t limit)
{
    std::string s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return s;
    if (static_cast<size_t>(st.st_size) < limit)
        limit = static_cast<size_t>(st.st_size);
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    s.resize(limit);
    s.resize(fread(&s[0], 1, limit, f));
    fclose(f);
    return s;
}

std::string gunzip(const std::string &gz)
{
    z_stream s = {};
    if (z.inflateInit2_(&s, 16 + 15, ZLIB_VERSION, sizeof s) != Z_OK)
        return "";
    std::string out;
    char buf[65536];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    s.avail_in = static_cast<uInt>(gz.size());
    int r;
    do {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        r = z.inflate(&s, Z_NO_FLUSH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (r == Z_OK);
    z.inflateEnd(&s);
    return r == Z_STREAM_END ? out : "";
}

std::string synthetic_text(size_t n, uint32_t seed)
{
    static const char *words[] = {
        "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "with", "be",
        "on", "not", "this", "by", "are", "or", "from", "file", "archive", "member", "window",
        "block", "length", "distance", "table", "entry", "header", "buffer", "output", "input",
        "option", "return", "value", "function", "record", "directory", "compressed", "data",
        "inflate", "decoder", "symbol", "code", "offset", "size", "pointer", "struct", "static"};
    const size_t nwords = sizeof words / sizeof words[0];
    std::mt19937 rng(seed);
    std::string s;
    size_t col = 0;
    while (s.size() < n) {
        // Skewed: low indexes far more often, as in real text.
        double u = std::generate_canonical<double, 32>(rng);
        size_t w = static_cast<size_t>(u * u * u * nwords);
        s += words[w];
        col += strlen(words[w]) + 1;
        if (col > 60 + rng() % 20) {
            s += (rng() % 4 == 0) ? ".\n" : "\n";
            col = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(n);
    return s;
}

std::string synthetic_binary(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s;
    uint32_t counter = 0;
    while (s.size() < n) {
        switch (rng() % 4) {
        case 0:   // a record: counter, small field, flags, noise
        case 1: {
            uint32_t fields[4] = {counter++, static_cast<uint32_t>(rng() % 100),
                                  static_cast<uint32_t>((rng() % 8) << 24), 0};
            fields[3] = rng() % 3 == 0 ? static_cast<uint32_t>(rng()) : 0;
            s.append(reinterpret_cast<const char *>(fields), sizeof fields);
            break;
        }
        case 2:   // a run
            s.append(1 + rng() % 40, static_cast<char>(rng() % 4 == 0 ? 0xff : 0));
            break;
        default:  // noise
            for (unsigned i = 0, k = 1 + rng() % 24; i < k; i++)
                s.push_back(static_cast<char>(rng()));
        }
    }
    s.resize(n);
    return s;
}

void add_pieces(std::vector<Stream> &streams, const std::string &name, const std::string &data)
{
    for (size_t at = 0; at < data.size(); at += PIECE)
        streams.push_back({name, data.substr(at, PIECE), ""});
}

// Files of one class, each read whole (up to per_file), until quota bytes.
size_t add_files(std::vector<Stream> &streams, const std::string &name,
                 const std::vector<std::string> &paths, size_t quota, size_t per_file, bool gz)
{
    size_t total = 0;
    for (const std::string &p : paths) {
        if (total >= quota)
            break;
        std::string s = read_file(p, gz ? 64 * MiB : per_file);
        if (gz && p.size() > 3 && p.compare(p.size() - 3, 3, ".gz") == 0)
            s = gunzip(s);
        if (s.empty())
            continue;
        if (s.size() > quota - total)
            s.resize(quota - total);
        total += s.size();
        add_pieces(streams, name, s);
    }
    return total;
}

std::vector<Stream> build_corpus()
{
    std::vector<Stream> streams;
    const size_t quota = 16 * MiB;
    std::vector<std::string> man;
    DIR *dir = opendir("/usr/share/man");
    std::vector<std::string> sections;
    if (dir) {
        while (dirent *e = readdir(dir))
            if (strncmp(e->d_name, "man", 3) == 0)
                sections.push_back(std::string("/usr/share/man/") + e->d_name);
        closedir(dir);
    }
    std::sort(sections.begin(), sections.end());
    for (const std::string &s : sections)
        for (const std::string &p : files_under(s, false))
            man.push_back(p);

    size_t short_by = 0;   // bytes the machine lacked, made up with synthetic text
    short_by += quota - add_files(streams, "man", man, quota, 0, true);
    short_by += quota - add_files(streams, "include", files_under("/usr/include", true), quota,
                                  quota, false);
    short_by += quota - add_files(streams, "bin", files_under("/usr/bin", false), quota,
                                  2 * MiB, false);
    for (uint32_t i = 0; i < 32; i++)
        streams.push_back({"text", synthetic_text(MiB / 4, 100 + i), ""});
    for (uint32_t i = 0; i < 32; i++)
        streams.push_back({"binary", synthetic_binary(MiB / 4, 200 + i), ""});
    for (uint32_t i = 0; short_by > 0; i++) {
        size_t n = std::min(short_by, MiB);
        streams.push_back({"text", synthetic_text(n, 300 + i), ""});
        short_by -= n;
    }
    return streams;
}

std::string deflate6(const std::string &in)
{
    z_stream s = {};
    z.deflateInit2_(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, sizeof s);
    std::string out(z.deflateBound(&s, in.size()), '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef *>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    z.deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    z.deflateEnd(&s);
    return out;
}

uint8_t out_buffer[OUTBUFSIZ + 1];   // the output buffer an entry point allocates

// Our inflate, as memextract runs it.  False on any failure.
bool ours(const Stream &s, uint8_t *dst)
{
    mem_mode = 1;
    set_memory_source(reinterpret_cast<const uint8_t *>(s.deflated.data()),
                      static_cast<uint32_t>(s.deflated.size()));
    set_memory_sink(dst, static_cast<uint32_t>(s.data.size()));
    outbuf = outout = out_buffer;
    output_start_member();
    int r = inflate();
    int f = FlushOutput();
    mem_mode = 0;
    return r == 0 && f == 0 && outpos == s.data.size();
}

// Our inflate over member data, as member unpacking runs it when testing:
// the streams stand one after another in a file read through the input
// buffer, and every output buffer goes through the CRC.
bool ours_member(const Stream &s, uint8_t *)
{
    if (reposition_input(s.offset) != 0)
        return false;
    csize = static_cast<int>(s.deflated.size());
    mem_mode = 0;
    tflag = 1;
    outbuf = outout = out_buffer;
    output_start_member();
    disk_full = 0;
    crc32val = 0xFFFFFFFFu;
    int r = inflate();
    FlushOutput();
    return r == 0 && outpos == s.data.size() && ~crc32val == s.crc;
}

z_stream zs;
bool zlib_crc_one(const Stream &s, uint8_t *dst);
bool zlib_one(const Stream &s, uint8_t *dst)
{
    z.inflateReset(&zs);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.deflated.data()));
    zs.avail_in = static_cast<uInt>(s.deflated.size());
    zs.next_out = dst;
    zs.avail_out = static_cast<uInt>(s.data.size());
    return z.inflate(&zs, Z_FINISH) == Z_STREAM_END && zs.avail_out == 0;
}

bool zlib_crc_one(const Stream &s, uint8_t *dst)
{
    return zlib_one(s, dst) &&
           z.crc32(0, dst, static_cast<uInt>(s.data.size())) == s.crc;
}

#ifdef HAVE_LIBDEFLATE
libdeflate_decompressor *ld;
bool libdeflate_one(const Stream &s, uint8_t *dst)
{
    size_t n = 0;
    return libdeflate_deflate_decompress(ld, s.deflated.data(), s.deflated.size(), dst,
                                         s.data.size(), &n) == LIBDEFLATE_SUCCESS &&
           n == s.data.size();
}
#endif

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best pass of `repeat` over all streams; -1 when a stream fails or its
// output (when it goes into dst) differs from the corpus.
double best_pass(bool (*decode)(const Stream &, uint8_t *), const std::vector<Stream> &streams,
                 std::vector<uint8_t> &dst, int repeat, bool into_dst = true)
{
    for (const Stream &s : streams) {
        memset(dst.data(), 0, s.data.size());
        if (!decode(s, dst.data()) ||
            (into_dst && memcmp(dst.data(), s.data.data(), s.data.size()) != 0)) {
            fprintf(stderr, "a %s stream of %zu bytes did not inflate correctly\n",
                    s.name.c_str(), s.data.size());
            return -1;
        }
    }
    double best = 1e30;
    for (int r = 0; r < repeat; r++) {
        auto t0 = std::chrono::steady_clock::now();
        for (const Stream &s : streams)
            decode(s, dst.data());
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char **argv)
{
    int repeat = argc > 1 ? atoi(argv[1]) : 5;
    if (repeat < 1)
        repeat = 1;
    if (!load_zlib()) {
        fprintf(stderr, "bench_inflate: zlib (libz.so.1) cannot be loaded\n");
        return 1;
    }

    auto t0 = std::chrono::steady_clock::now();
    std::vector<Stream> streams = build_corpus();
    size_t total = 0, packed = 0, largest = 0;
    std::string member_file;   // every stream, one after another
    for (Stream &s : streams) {
        s.deflated = deflate6(s.data);
        s.crc = static_cast<uint32_t>(
            z.crc32(0, reinterpret_cast<const Bytef *>(s.data.data()), static_cast<uInt>(s.data.size())));
        s.offset = static_cast<long>(member_file.size());
        member_file += s.deflated;
        total += s.data.size();
        packed += s.deflated.size();
        largest = std::max(largest, s.data.size());
    }
    printf("corpus: %zu streams, %.1f MiB, deflated to %.1f MiB (%.1f%%) by zlib %s level 6,"
           " built in %.1f s\n",
           streams.size(), total / double(MiB), packed / double(MiB), 100.0 * packed / total,
           z.zlibVersion(), seconds_since(t0));
    for (const char *cls : {"man", "include", "bin", "text", "binary"}) {
        size_t n = 0, c = 0, k = 0;
        for (const Stream &s : streams)
            if (s.name == cls) {
                n += s.data.size();
                c += s.deflated.size();
                k++;
            }
        printf("  %-8s %5zu streams %6.1f MiB  %5.1f%%\n", cls, k, n / double(MiB),
               n ? 100.0 * c / n : 0.0);
    }

    std::vector<uint8_t> dst(largest + 64);
    z.inflateInit2_(&zs, -15, ZLIB_VERSION, sizeof zs);

    struct Result {
        const char *name;
        double seconds;
    };
    std::vector<Result> results;
    results.push_back({"ktunzip inflate", best_pass(ours, streams, dst, repeat)});
    results.push_back({"zlib inflate", best_pass(zlib_one, streams, dst, repeat)});
#ifdef HAVE_LIBDEFLATE
    ld = libdeflate_alloc_decompressor();
    results.push_back({"libdeflate", best_pass(libdeflate_one, streams, dst, repeat)});
    libdeflate_free_decompressor(ld);
#endif

    // Per kind of data: each class alone, and incompressible bytes (which
    // the compressor writes as stored blocks), raw inflate as above.
    std::vector<Stream> noise;
    for (uint32_t i = 0; i < 4; i++) {
        std::mt19937 rng(400 + i);
        std::string bytes(4 * MiB, '\0');
        for (char &c : bytes)
            c = static_cast<char>(rng());
        noise.push_back({"noise", bytes, ""});
        noise.back().deflated = deflate6(noise.back().data);
        dst.resize(std::max(dst.size(), bytes.size() + 64));
    }
    struct KindResult {
        std::string kind;
        size_t bytes;
        double ours, zlib, libdeflate;
    };
    std::vector<KindResult> kinds;
    for (const char *cls : {"man", "include", "bin", "text", "binary", "noise"}) {
        std::vector<Stream> subset;
        for (const Stream &st : std::string(cls) == "noise" ? noise : streams)
            if (st.name == cls)
                subset.push_back(st);
        size_t n = 0;
        for (const Stream &st : subset)
            n += st.data.size();
        KindResult kr = {cls, n, best_pass(ours, subset, dst, repeat),
                         best_pass(zlib_one, subset, dst, repeat), -1};
#ifdef HAVE_LIBDEFLATE
        ld = libdeflate_alloc_decompressor();
        kr.libdeflate = best_pass(libdeflate_one, subset, dst, repeat);
        libdeflate_free_decompressor(ld);
#endif
        kinds.push_back(kr);
    }

    // Member data: the same streams from a file through the input buffer,
    // with the CRC of every output buffer, against zlib's inflate + crc32.
    char member_path[] = "/tmp/bench_inflate_XXXXXX";
    int fd = mkstemp(member_path);
    std::vector<Result> member_results;
    if (fd >= 0 && write(fd, member_file.data(), member_file.size()) ==
                       static_cast<ssize_t>(member_file.size())) {
        static uint8_t in[INBUFSIZ + INBUF_LOOKAHEAD];
        zipfd = fd;
        inbuf = in;
        hold = in + INBUFSIZ;
        inptr = inbuf;
        incnt = 0;
        cur_zipfile_bufstart = -INBUFSIZ;   // no block held
        member_results.push_back({"ktunzip inflate", best_pass(ours_member, streams, dst, repeat, false)});
        member_results.push_back({"zlib inflate", best_pass(zlib_crc_one, streams, dst, repeat)});
    }
    if (fd >= 0) {
        close(fd);
        unlink(member_path);
    }
    z.inflateEnd(&zs);

    printf("\nraw inflate, best of %d passes, MB/s of output:\n", repeat);
    bool failed = false;
    for (const Result &r : results) {
        if (r.seconds < 0) {
            printf("  %-18s FAILED\n", r.name);
            failed = true;
            continue;
        }
        printf("  %-18s %8.1f MB/s", r.name, total / r.seconds / 1e6);
        if (&r != &results[0] && results[0].seconds > 0)
            printf("   ktunzip / %s = %.2f", r.name, r.seconds / results[0].seconds);
        printf("\n");
    }

    printf("\nraw inflate per kind of data, MB/s of output (noise: 16 MiB of random bytes,"
           " stored blocks):\n");
    printf("  %-8s %9s %9s %9s %11s %14s\n", "kind", "ktunzip", "zlib", "libdefl.", "vs zlib",
           "vs libdeflate");
    for (const KindResult &kr : kinds) {
        if (kr.ours < 0 || kr.zlib < 0) {
            printf("  %-8s FAILED\n", kr.kind.c_str());
            failed = true;
            continue;
        }
        printf("  %-8s %9.1f %9.1f", kr.kind.c_str(), kr.bytes / kr.ours / 1e6,
               kr.bytes / kr.zlib / 1e6);
        if (kr.libdeflate > 0)
            printf(" %9.1f %10.2fx %13.2fx\n", kr.bytes / kr.libdeflate / 1e6, kr.zlib / kr.ours,
                   kr.libdeflate / kr.ours);
        else
            printf(" %9s %10.2fx %14s\n", "-", kr.zlib / kr.ours, "-");
    }

    printf("\nmember data from a file, inflate and CRC-32 of the output, MB/s of output:\n");
    for (const Result &r : member_results) {
        if (r.seconds < 0) {
            printf("  %-18s FAILED\n", r.name);
            failed = true;
            continue;
        }
        printf("  %-18s %8.1f MB/s", r.name, total / r.seconds / 1e6);
        if (&r != &member_results[0] && member_results[0].seconds > 0)
            printf("   ktunzip / %s = %.2f", r.name, r.seconds / member_results[0].seconds);
        printf("\n");
    }

    // CRC-32 of the whole corpus, the way the output sink feeds it.
    printf("\nCRC-32 of the corpus, best of %d passes, MB/s:\n", repeat);
    double crc_best[3] = {1e30, 1e30, 1e30};
    uint32_t crc_value[3] = {};
    for (int r = 0; r < repeat; r++) {
        auto c0 = std::chrono::steady_clock::now();
        crc32val = 0xFFFFFFFFu;
        for (const Stream &s : streams)
            UpdateCRC(reinterpret_cast<const uint8_t *>(s.data.data()),
                      static_cast<uint32_t>(s.data.size()));
        crc_value[0] = ~crc32val;
        crc_best[0] = std::min(crc_best[0], seconds_since(c0));

        c0 = std::chrono::steady_clock::now();
        uLong zc = 0;
        for (const Stream &s : streams)
            zc = z.crc32(zc, reinterpret_cast<const Bytef *>(s.data.data()),
                         static_cast<uInt>(s.data.size()));
        crc_value[1] = static_cast<uint32_t>(zc);
        crc_best[1] = std::min(crc_best[1], seconds_since(c0));
#ifdef HAVE_LIBDEFLATE
        c0 = std::chrono::steady_clock::now();
        uint32_t lc = 0;
        for (const Stream &s : streams)
            lc = libdeflate_crc32(lc, s.data.data(), s.data.size());
        crc_value[2] = lc;
        crc_best[2] = std::min(crc_best[2], seconds_since(c0));
#endif
    }
    const char *crc_names[3] = {"ktunzip UpdateCRC", "zlib crc32", "libdeflate_crc32"};
#ifdef HAVE_LIBDEFLATE
    const int crc_count = 3;
#else
    const int crc_count = 2;
#endif
    for (int i = 0; i < crc_count; i++) {
        printf("  %-18s %8.1f MB/s", crc_names[i], total / crc_best[i] / 1e6);
        if (i > 0)
            printf("   ktunzip / %s = %.2f", crc_names[i], crc_best[i] / crc_best[0]);
        if (crc_value[i] != crc_value[0]) {
            printf("   VALUE DIFFERS");
            failed = true;
        }
        printf("\n");
    }
    return failed ? 1 : 0;
}
