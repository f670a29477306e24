// format.h -- the ZIP format's constants (record sizes, methods, hosts,
// flags, extra-field ids) and the little-endian byte readers.
//
// A leaf: it includes only the public header, so that the record readers
// (headers), the field readers (fields) and anything else can read bytes
// and name the format's values without depending on each other.
#ifndef KT_DIRECTORY_FORMAT_H
#define KT_DIRECTORY_FORMAT_H

#include <cstdint>
#include "ktunzip.h"

// Sizes of the fixed records as read, signatures excluded unless noted.
constexpr unsigned ECREC_SIZE = 22;  // end record, signature included
constexpr unsigned CREC_SIZE = 42;   // central header after its signature
constexpr unsigned LREC_SIZE = 26;   // local header after its signature
constexpr unsigned ZIP64_LOCATOR_SIZE = 20;  // ZIP64 end locator, signature included
constexpr unsigned ZIP64_ECREC_SIZE = 56;    // ZIP64 end record without its extensible data,
                                             // signature included
constexpr unsigned MIN_CENTRAL_ENTRY = 4 + CREC_SIZE;  // a central header with empty fields

// A 32-bit size or offset, or a 16-bit count or disk number, whose value
// is all ones says that the ZIP64 record or extra field holds it.
constexpr uint32_t ZIP64_MARK32 = 0xFFFFFFFFu;
constexpr uint16_t ZIP64_MARK16 = 0xFFFFu;

// Header ids of the extra-field blocks the library reads.
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;     // ZIP64 sizes and offset
constexpr uint16_t NTFS_EXTRA_ID = 0x000a;      // NTFS times, 100 ns since 1601
constexpr uint16_t EXT_TIME_EXTRA_ID = 0x5455;  // "UT": Unix times, UTC seconds
constexpr uint16_t UNIX_OLD_EXTRA_ID = 0x5855;  // "UX": access and modification, UID, GID
constexpr uint16_t UNICODE_PATH_EXTRA_ID = 0x7075;  // "up": the name in UTF-8

// Storage methods.
constexpr unsigned STORED = 0;
constexpr unsigned SHRUNK = 1;
constexpr unsigned REDUCED4 = 5;     // reduced 1 to 4 are methods 2 to 5
constexpr unsigned IMPLODED = 6;
constexpr unsigned TOKENIZED = 7;
constexpr unsigned DEFLATED = 8;
constexpr unsigned DEFLATE64 = 9;    // deflate with a 64 KiB history
constexpr unsigned BZIP2 = 12;
constexpr unsigned LZMA = 14;        // LZMA behind a 4-byte header and its properties
constexpr unsigned ZSTD = 93;
constexpr unsigned XZ = 95;
constexpr unsigned PPMD = 98;
constexpr unsigned AES_ENCRYPTED = 99;  // the real method is in the 0x9901 extra field

// Host-system codes of version_made_by[1].
constexpr int HOST_FAT = 0;    // MS-DOS, also OS/2 FAT
constexpr int HOST_VMS = 2;    // VAX/VMS
constexpr int HOST_UNIX = 3;
constexpr int HOST_VM_CMS = 4;
constexpr int HOST_HPFS = 6;   // OS/2 HPFS
constexpr int HOST_MAC = 7;    // Macintosh
constexpr int HOST_CPM = 9;
constexpr int HOST_OTHER = 10; // any code above 9 is recorded as this
constexpr int HOST_NTFS = 11;  // Windows NTFS: as stored, before the folding to HOST_OTHER
constexpr int HOST_VFAT = 14;  // Windows VFAT: as stored

// General-purpose flag bits.
constexpr unsigned FLAG_ENCRYPTED = 0x0001;
constexpr unsigned FLAG_IMPLODE_8K = 0x0002;      // 8 KiB dictionary
constexpr unsigned FLAG_IMPLODE_LITTREE = 0x0004; // literals coded with a tree
constexpr unsigned FLAG_DESCRIPTOR = 0x0008;      // sizes and CRC follow the data
constexpr unsigned FLAG_LZMA_END_MARKER = 0x0002; // LZMA: the stream ends with a marker
constexpr unsigned FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr unsigned FLAG_UTF8 = 0x0800;            // name and comment are UTF-8

extern "C" {

KT_EXPORT uint16_t makeword(const uint8_t *p);  // p[0] + 256 * p[1]
KT_EXPORT uint32_t makelong(const uint8_t *p);  // p[0..3], little-endian

}  // extern "C"

uint64_t make64(const uint8_t *p);  // p[0..7], little-endian

#endif
