// methods.h -- the storage methods this build decodes, and the version of
// the format that reading them needs: admission and member unpacking ask
// the same questions here.
#ifndef KT_EXTRACT_METHODS_H
#define KT_EXTRACT_METHODS_H

#include "directory/headers.h"

// Our own decoders read stored (0), shrunk (1), reduced (2 to 5), imploded
// (6), deflated (8) and Deflate64 (9) data; the libraries found when the
// library was built read bzip2 (12), LZMA (14), zstd (93) and xz (95).
// Tokenizing (7), PPMd (98) and the rest have no decoder.
constexpr bool method_readable(unsigned method)
{
    switch (method) {
    case STORED:
    case SHRUNK:
    case 2:
    case 3:
    case 4:
    case REDUCED4:
    case IMPLODED:
    case DEFLATED:
    case DEFLATE64:
        return true;
#ifdef KTUNZIP_HAVE_BZIP2
    case BZIP2:
        return true;
#endif
#ifdef KTUNZIP_HAVE_LZMA
    case LZMA:
    case XZ:
        return true;
#endif
#ifdef KTUNZIP_HAVE_ZSTD
    case ZSTD:
        return true;
#endif
    default:
        return false;
    }
}

// The version an entry may need (times ten): 4.5, which brought ZIP64,
// and above that the version the methods read need: 4.6 for bzip2, 6.3
// for LZMA, zstd and xz (Deflate64 needs 2.1).
constexpr unsigned VERSION_ZIP64 = 45;
constexpr unsigned VERSION_BZIP2 = 46;
constexpr unsigned VERSION_LZMA = 63;   // also zstd and xz
constexpr unsigned VERSION_READ = method_readable(LZMA) || method_readable(ZSTD) ||
                                          method_readable(XZ)
                                      ? VERSION_LZMA
                                  : method_readable(BZIP2) ? VERSION_BZIP2
                                                           : VERSION_ZIP64;

#endif
