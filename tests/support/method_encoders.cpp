// method_encoders.cpp -- members' data made by the libraries' own
// encoders (see method_encoders.h).
#include "support/method_encoders.h"

#include <vector>

#ifdef KTUNZIP_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef KTUNZIP_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef KTUNZIP_HAVE_ZSTD
#include <zstd.h>
#endif

namespace kt_test {


// Compresses a whole string in memory with one library call for each format and returns the output
// cut to the length the encoder reported. The availability macros pick a body at compile time:
// with the library the real encoder, without it a stub that returns "". An encoder error gives ""
// as well, so the result alone does not tell the two apart. The functions share no state. The LZMA
// one has to put its header and properties in front of a raw stream by hand, while the others
// return what the encoder wrote.
std::string bzip2_of(const std::string &data)
{
#ifdef KTUNZIP_HAVE_BZIP2
    // Room for data that grows: 100,000 bytes get 100,000 + 1,000 + 1,024 = 102,024.
    std::vector<char> out(data.size() + data.size() / 100 + 1024);
    // Goes in as the capacity of out and comes back as the number of bytes written.
    unsigned n = static_cast<unsigned>(out.size());
    int r = BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char *>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0);
    return r == BZ_OK ? std::string(out.data(), n) : "";
#else
    (void)data;
    return "";
#endif
}

std::string xz_of(const std::string &data)
{
#ifdef KTUNZIP_HAVE_LZMA
    std::vector<uint8_t> out(lzma_stream_buffer_bound(data.size()));
    // The encoder writes at out + n and advances n, so it must start at 0 to end as the length.
    size_t n = 0;
    lzma_ret r = lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                         reinterpret_cast<const uint8_t *>(data.data()),
                                         data.size(), out.data(), &n, out.size());
    return r == LZMA_OK ? std::string(reinterpret_cast<char *>(out.data()), n) : "";
#else
    (void)data;
    return "";
#endif
}

// An LZMA member: the 4-byte header (encoder version 9.20, properties size
// 5), the properties, the raw stream with or without its end marker.
std::string lzma_of(const std::string &data, bool end_marker)
{
#ifdef KTUNZIP_HAVE_LZMA
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // Must follow the preset, which fills the whole struct and would overwrite it.
    opt.dict_size = 1u << 20;
    lzma_filter filters[2] = {
        {end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
        {LZMA_VLI_UNKNOWN, nullptr}};
    // Takes effect although filters is already built, since the filter holds a pointer to opt.
    opt.ext_flags = 0;   // LZMA1EXT: no end marker
    uint8_t props[5];
    // Plain LZMA1 whichever stream is asked for, so both forms carry the same five bytes: one for
    // the literal and position settings, then the dictionary size, little-endian (00 00 10 00 for
    // 1 << 20).
    lzma_filter pf = {LZMA_FILTER_LZMA1, &opt};
    if (lzma_properties_encode(&pf, props) != LZMA_OK)
        return "";
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 1024);
    size_t n = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t *>(data.data()),
                               data.size(), out.data(), &n, out.size()) != LZMA_OK)
        return "";
    // A list of chars keeps the final zero byte, at which a string literal would end.
    std::string head = {9, 20, 5, 0};
    return head + std::string(reinterpret_cast<char *>(props), 5) +
           std::string(reinterpret_cast<char *>(out.data()), n);
#else
    (void)data;
    (void)end_marker;
    return "";
#endif
}

std::string zstd_of(const std::string &data, int level)
{
#ifdef KTUNZIP_HAVE_ZSTD
    std::string out(ZSTD_compressBound(data.size()), '\0');
    // The result is either a length or an error code, so it is tested before it is used as a size.
    size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(n))
        return "";
    out.resize(n);
    return out;
#else
    (void)data;
    (void)level;
    return "";
#endif
}

}  // namespace kt_test
