// crc32.cpp -- the CRC-32 of the ZIP format.
//
// Format notes: the register is the reflected form of the polynomial of
// ISO 3309 and ITU-T V.42, 0xEDB88320.  Users start it at 0xFFFFFFFF and
// complement it after the last byte; UpdateCRC only folds bytes in, so a run
// fed in pieces gives the same register as the run fed whole.
#include "io/crc32.h"

#include <cstddef>
#include <cstring>

// Entry i is the register after eight steps from i, each a shift right by
// one with an XOR of the polynomial when the bit shifted out was 1.  The
// table is initialised data of the library; crc_entry() below recomputes it
// at compile time so that a mistyped value fails the build.
uint32_t crc32val;  // the running CRC register

// clang-format off
extern "C" constexpr uint32_t crc_32_tab[256] = {
    0x00000000, 0x77073096, 0xee0e612c, 0x990951ba,
    0x076dc419, 0x706af48f, 0xe963a535, 0x9e6495a3,
    0x0edb8832, 0x79dcb8a4, 0xe0d5e91e, 0x97d2d988,
    0x09b64c2b, 0x7eb17cbd, 0xe7b82d07, 0x90bf1d91,
    0x1db71064, 0x6ab020f2, 0xf3b97148, 0x84be41de,
    0x1adad47d, 0x6ddde4eb, 0xf4d4b551, 0x83d385c7,
    0x136c9856, 0x646ba8c0, 0xfd62f97a, 0x8a65c9ec,
    0x14015c4f, 0x63066cd9, 0xfa0f3d63, 0x8d080df5,
    0x3b6e20c8, 0x4c69105e, 0xd56041e4, 0xa2677172,
    0x3c03e4d1, 0x4b04d447, 0xd20d85fd, 0xa50ab56b,
    0x35b5a8fa, 0x42b2986c, 0xdbbbc9d6, 0xacbcf940,
    0x32d86ce3, 0x45df5c75, 0xdcd60dcf, 0xabd13d59,
    0x26d930ac, 0x51de003a, 0xc8d75180, 0xbfd06116,
    0x21b4f4b5, 0x56b3c423, 0xcfba9599, 0xb8bda50f,
    0x2802b89e, 0x5f058808, 0xc60cd9b2, 0xb10be924,
    0x2f6f7c87, 0x58684c11, 0xc1611dab, 0xb6662d3d,
    0x76dc4190, 0x01db7106, 0x98d220bc, 0xefd5102a,
    0x71b18589, 0x06b6b51f, 0x9fbfe4a5, 0xe8b8d433,
    0x7807c9a2, 0x0f00f934, 0x9609a88e, 0xe10e9818,
    0x7f6a0dbb, 0x086d3d2d, 0x91646c97, 0xe6635c01,
    0x6b6b51f4, 0x1c6c6162, 0x856530d8, 0xf262004e,
    0x6c0695ed, 0x1b01a57b, 0x8208f4c1, 0xf50fc457,
    0x65b0d9c6, 0x12b7e950, 0x8bbeb8ea, 0xfcb9887c,
    0x62dd1ddf, 0x15da2d49, 0x8cd37cf3, 0xfbd44c65,
    0x4db26158, 0x3ab551ce, 0xa3bc0074, 0xd4bb30e2,
    0x4adfa541, 0x3dd895d7, 0xa4d1c46d, 0xd3d6f4fb,
    0x4369e96a, 0x346ed9fc, 0xad678846, 0xda60b8d0,
    0x44042d73, 0x33031de5, 0xaa0a4c5f, 0xdd0d7cc9,
    0x5005713c, 0x270241aa, 0xbe0b1010, 0xc90c2086,
    0x5768b525, 0x206f85b3, 0xb966d409, 0xce61e49f,
    0x5edef90e, 0x29d9c998, 0xb0d09822, 0xc7d7a8b4,
    0x59b33d17, 0x2eb40d81, 0xb7bd5c3b, 0xc0ba6cad,
    0xedb88320, 0x9abfb3b6, 0x03b6e20c, 0x74b1d29a,
    0xead54739, 0x9dd277af, 0x04db2615, 0x73dc1683,
    0xe3630b12, 0x94643b84, 0x0d6d6a3e, 0x7a6a5aa8,
    0xe40ecf0b, 0x9309ff9d, 0x0a00ae27, 0x7d079eb1,
    0xf00f9344, 0x8708a3d2, 0x1e01f268, 0x6906c2fe,
    0xf762575d, 0x806567cb, 0x196c3671, 0x6e6b06e7,
    0xfed41b76, 0x89d32be0, 0x10da7a5a, 0x67dd4acc,
    0xf9b9df6f, 0x8ebeeff9, 0x17b7be43, 0x60b08ed5,
    0xd6d6a3e8, 0xa1d1937e, 0x38d8c2c4, 0x4fdff252,
    0xd1bb67f1, 0xa6bc5767, 0x3fb506dd, 0x48b2364b,
    0xd80d2bda, 0xaf0a1b4c, 0x36034af6, 0x41047a60,
    0xdf60efc3, 0xa867df55, 0x316e8eef, 0x4669be79,
    0xcb61b38c, 0xbc66831a, 0x256fd2a0, 0x5268e236,
    0xcc0c7795, 0xbb0b4703, 0x220216b9, 0x5505262f,
    0xc5ba3bbe, 0xb2bd0b28, 0x2bb45a92, 0x5cb36a04,
    0xc2d7ffa7, 0xb5d0cf31, 0x2cd99e8b, 0x5bdeae1d,
    0x9b64c2b0, 0xec63f226, 0x756aa39c, 0x026d930a,
    0x9c0906a9, 0xeb0e363f, 0x72076785, 0x05005713,
    0x95bf4a82, 0xe2b87a14, 0x7bb12bae, 0x0cb61b38,
    0x92d28e9b, 0xe5d5be0d, 0x7cdcefb7, 0x0bdbdf21,
    0x86d3d2d4, 0xf1d4e242, 0x68ddb3f8, 0x1fda836e,
    0x81be16cd, 0xf6b9265b, 0x6fb077e1, 0x18b74777,
    0x88085ae6, 0xff0f6a70, 0x66063bca, 0x11010b5c,
    0x8f659eff, 0xf862ae69, 0x616bffd3, 0x166ccf45,
    0xa00ae278, 0xd70dd2ee, 0x4e048354, 0x3903b3c2,
    0xa7672661, 0xd06016f7, 0x4969474d, 0x3e6e77db,
    0xaed16a4a, 0xd9d65adc, 0x40df0b66, 0x37d83bf0,
    0xa9bcae53, 0xdebb9ec5, 0x47b2cf7f, 0x30b5ffe9,
    0xbdbdf21c, 0xcabac28a, 0x53b39330, 0x24b4a3a6,
    0xbad03605, 0xcdd70693, 0x54de5729, 0x23d967bf,
    0xb3667a2e, 0xc4614ab8, 0x5d681b02, 0x2a6f2b94,
    0xb40bbe37, 0xc30c8ea1, 0x5a05df1b, 0x2d02ef8d,
};
// clang-format on

static constexpr uint32_t crc_entry(uint32_t i)
{
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
        c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    return c;
}

static constexpr bool table_is_sound()
{
    for (uint32_t i = 0; i < 256; i++)
        if (crc_32_tab[i] != crc_entry(i))
            return false;
    return true;
}

static_assert(table_is_sound(), "crc_32_tab differs from the polynomial's table");
static_assert(crc_32_tab[1] == 0x77073096u && crc_32_tab[255] == 0x2D02EF8Du,
              "known entries of the ZIP CRC-32 table");

// ---- fast paths ----
//
// The register after a run depends only on the run, so any equivalent
// method may fold it.  Three are used, the fastest the machine has:
//
// - carry-less multiplication (x86-64 with PCLMULQDQ and SSE4.1, checked at
//   run time): 64 bytes at a time in four 128-bit lanes, each lane
//   multiplied forward by x^(512+-32) modulo the polynomial and added to the
//   next 64 bytes; the lanes are folded into one, 16 bytes at a time, and
//   the remainder is reduced to 32 bits (Barrett).  The constants are
//   powers of x modulo the polynomial, bit-reflected like the register;
//   runs shorter than 64 bytes and the tail of a run go to
// - slicing by 8: eight bytes per step with eight tables, table j giving
//   the register of a byte followed by j zero bytes (table 0 is crc_32_tab);
// - the byte-at-a-time table for the last bytes, and wherever the host is
//   not little-endian.

static constexpr struct SliceTables {
    uint32_t t[8][256];
    constexpr SliceTables() : t()
    {
        for (uint32_t i = 0; i < 256; i++)
            t[0][i] = crc_entry(i);
        for (int j = 1; j < 8; j++)
            for (uint32_t i = 0; i < 256; i++)
                t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
    }
} slice;

static inline uint32_t bytewise(uint32_t c, const uint8_t *p, size_t n)
{
    while (n--)
        c = crc_32_tab[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

static uint32_t slice_by_8(uint32_t c, const uint8_t *p, size_t n)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo, hi;   // the next eight bytes, the register folded into the first four
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = slice.t[7][lo & 0xFF] ^ slice.t[6][(lo >> 8) & 0xFF] ^
            slice.t[5][(lo >> 16) & 0xFF] ^ slice.t[4][lo >> 24] ^ slice.t[3][hi & 0xFF] ^
            slice.t[2][(hi >> 8) & 0xFF] ^ slice.t[1][(hi >> 16) & 0xFF] ^ slice.t[0][hi >> 24];
    }
#endif
    return bytewise(c, p, n);
}

#if defined(__x86_64__)
#include <immintrin.h>

// Folds n bytes (n >= 64, a multiple of 16) into the register c.
__attribute__((target("pclmul,sse4.1"))) static uint32_t clmul_fold(uint32_t c, const uint8_t *p,
                                                                     size_t n)
{
    // x^(4*128+32), x^(4*128-32): a lane 64 bytes forward; x^(128+32),
    // x^(128-32): 16 bytes forward; x^64 for the last 64 bits; the
    // polynomial and its Barrett quotient x^64 / P.
    const __m128i k_64 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k_16 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k_8 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, k_64, 0x00);
        __m128i y2 = _mm_clmulepi64_si128(x2, k_64, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k_64, 0x00);
        __m128i y4 = _mm_clmulepi64_si128(x4, k_64, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k_64, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k_64, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k_64, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k_64, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, y1),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, y2),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, y3),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, y4),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)));
        p += 64;
        n -= 64;
    }

    // Four lanes into one, then the remaining 16-byte blocks.
    __m128i y = _mm_clmulepi64_si128(x1, k_16, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k_16, 0x11), x2), y);
    y = _mm_clmulepi64_si128(x1, k_16, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k_16, 0x11), x3), y);
    y = _mm_clmulepi64_si128(x1, k_16, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k_16, 0x11), x4), y);
    for (; n >= 16; n -= 16, p += 16) {
        y = _mm_clmulepi64_si128(x1, k_16, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k_16, 0x11),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                           y);
    }

    // 128 bits to 64, then to 32 with the Barrett reduction.
    __m128i t = _mm_clmulepi64_si128(x1, k_16, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k_8, 0x00), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

static int clmul_usable = -1;   // -1 not yet asked; 1 the CPU has PCLMULQDQ and SSE4.1
#endif

// Folds the run with the fastest method the machine has; the register is
// the same as one table lookup per byte would leave.
void UpdateCRC(const uint8_t *bytes, uint32_t length)
{
    uint32_t c = crc32val;  // local copy of the register
    size_t n = length;      // bytes left
#if defined(__x86_64__)
    if (n >= 64) {
        if (clmul_usable < 0)
            clmul_usable = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        if (clmul_usable) {
            size_t bulk = n & ~static_cast<size_t>(15);
            c = clmul_fold(c, bytes, bulk);
            bytes += bulk;
            n -= bulk;
        }
    }
#endif
    crc32val = slice_by_8(c, bytes, n);
}

// The reference: one lookup, one shift and two XORs per byte.  Kept for the
// tests, which compare every fast path with it.
uint32_t crc32_bytewise(uint32_t c, const uint8_t *bytes, uint32_t length)
{
    return bytewise(c, bytes, length);
}

// Switches the carry-less multiplication off (0) or back to the CPU's
// answer (1), for the tests.
void crc32_use_clmul(int on)
{
#if defined(__x86_64__)
    clmul_usable = on ? -1 : 0;
#else
    (void)on;
#endif
}
