// method_encoders.h -- a member's compressed data made by the libraries'
// own encoders (bzip2, xz, LZMA, zstd), for the tests of those methods.
// Each returns "" when this build has not the library.
#ifndef KT_TEST_METHOD_ENCODERS_H
#define KT_TEST_METHOD_ENCODERS_H

#include <string>

namespace kt_test {

std::string bzip2_of(const std::string &data);  // one bzip2 stream, 900 KB blocks
std::string xz_of(const std::string &data);     // one xz stream, preset 6, CRC-64
// An LZMA member: the 4-byte header (encoder version 9.20, properties size
// 5), the properties, the raw stream with or without its end marker.
std::string lzma_of(const std::string &data, bool end_marker);
std::string zstd_of(const std::string &data, int level = 3);  // one frame

}  // namespace kt_test

#endif
