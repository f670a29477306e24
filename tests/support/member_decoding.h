// member_decoding.h -- runs one decoder on a member the way an extraction
// feeds it: from a file through the input buffer (ReadByte counting csize
// down), output through the window and the output buffer into a file.
//
//   open_member_input(bytes);                       // the file, input at 0
//   Decoded d = decode_member(unshrink, 1, 0, int(bytes.size()), 5000);
#ifndef KT_TEST_MEMBER_DECODING_H
#define KT_TEST_MEMBER_DECODING_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/entry.h"
#include "directory/headers.h"
#include "io/crc32.h"
#include "io/input.h"
#include "io/output.h"
#include "support/zipbuilder.h"

namespace kt_test {

// What one call of a decoder left behind.
struct Decoded {
    int result = -1;
    std::string output;  // every byte flushed
    int csize_left = 0;  // csize afterwards: < 0 read past the end, > 0 bytes left
    uint32_t crc = 0;    // CRC-32 of the output, as the sink computed it
};

// Makes `bytes` the archive file and positions the input at `offset`.
inline void open_member_input(const std::string &bytes, int64_t offset = 0)
{
    if (zipfd > 0)
        close(zipfd);
    write_file("input.bin", bytes);
    zipfd = open("input.bin", O_RDONLY);
    ASSERT_GE(zipfd, 0);
    ASSERT_EQ(setup_buffers(), 0);
    cur_zipfile_bufstart = -1;  // nothing of the file held yet
    if (bytes.empty()) {
        inptr = inbuf;  // an empty file: nothing to position in
        incnt = 0;
        return;
    }
    ASSERT_EQ(reposition_input(offset), 0);
}

// Decodes the member at the input position with `decoder`, the local header
// holding `method` and `flags`.
inline Decoded decode_member(int (*decoder)(void), uint16_t method, uint16_t flags,
                             int member_csize, int member_ucsize)
{
    lrec.compression_method = method;
    lrec.general_flags = flags;
    csize = member_csize;
    ucsize = member_ucsize;
    tflag = 0;
    mem_mode = 0;
    disk_full = 0;
    outfd = open("output.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(outfd, 0);
    output_start_member();
    crc32val = 0xFFFFFFFFu;
    Decoded d;
    d.result = decoder();
    d.csize_left = csize;
    output_drain();  // as member unpacking does after the decoder
    FlushOutput();
    close(outfd);
    d.output = read_file("output.bin");
    d.crc = ~crc32val;
    return d;
}

// One member alone in the file; csize is its size unless given.
inline Decoded decode_alone(int (*decoder)(void), uint16_t method, const std::string &data,
                            int member_ucsize, int member_csize = -1, uint16_t flags = 0)
{
    open_member_input(data);
    Decoded d = decode_member(decoder, method, flags,
                              member_csize < 0 ? int(data.size()) : member_csize, member_ucsize);
    close(zipfd);
    zipfd = 0;
    return d;
}

// An entry of an archive as its local header tells it.
struct LocalEntry {
    std::string name;
    uint16_t flags;
    uint16_t method;
    uint32_t crc;
    int csize;
    int ucsize;
    int64_t data_offset;  // of the member's data in the archive
};

// The n-byte little-endian value at `at` in s.
inline uint32_t read_le(const std::string &s, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n; i-- > 0;)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

// The entries of an archive from its local headers, one after another (for
// archives without data descriptors).
inline std::vector<LocalEntry> local_entries(const std::string &zip)
{
    std::vector<LocalEntry> entries;
    size_t at = 0;
    while (at + 30 <= zip.size() && read_le(zip, at, 4) == LOCAL_SIG) {
        LocalEntry e;
        e.flags = uint16_t(read_le(zip, at + 6, 2));
        e.method = uint16_t(read_le(zip, at + 8, 2));
        e.crc = read_le(zip, at + 14, 4);
        e.csize = int(read_le(zip, at + 18, 4));
        e.ucsize = int(read_le(zip, at + 22, 4));
        size_t name_length = read_le(zip, at + 26, 2), extra_length = read_le(zip, at + 28, 2);
        e.name = zip.substr(at + 30, name_length);
        e.data_offset = int64_t(at + 30 + name_length + extra_length);
        entries.push_back(e);
        at = size_t(e.data_offset) + size_t(e.csize);
    }
    return entries;
}

// `data` with one bit flipped: the i-th of the flips that `noise` (four
// bytes a flip, the first three little-endian) picks among its bits.
inline std::string bit_flipped(std::string data, const std::string &noise, int i)
{
    uint32_t at = (uint8_t(noise[4 * i]) | uint8_t(noise[4 * i + 1]) << 8 |
                   uint8_t(noise[4 * i + 2]) << 16) %
                  uint32_t(data.size() * 8);
    data[at / 8] = char(data[at / 8] ^ (1 << (at % 8)));
    return data;
}

// Text of words drawn from a small list, for data that compresses.
inline std::string word_text(size_t n, uint32_t seed)
{
    static const char *const words[] = {"member ", "window ", "code ",     "string ", "prefix ",
                                        "clear\n", "table ",  "follower ", "set ",    "byte "};
    std::string r = pseudo_random(n / 4 + 16, seed), s;
    for (size_t i = 0; s.size() < n; i++)
        s += words[uint8_t(r[i % r.size()]) % 10];
    s.resize(n);
    return s;
}

}  // namespace kt_test

#endif
